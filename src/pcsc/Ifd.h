#ifndef QK_PCSC_IFD_H
#define QK_PCSC_IFD_H

// pcsc-lite's handler header declares C functions without saying so.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#endif

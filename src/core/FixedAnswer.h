#ifndef QK_CORE_FIXEDANSWER_H
#define QK_CORE_FIXEDANSWER_H

// The operations of the reader classes that answer one code at once,
// whatever their arguments and whether a port is open: the plain Reader's
// "device not connected" (-4) for every device operation until a generation
// takes over, and a generation's "command not supported" (-23) for what its
// firmware does not offer. Each such operation stays an out-of-line virtual
// function of its class, so the classes keep their symbols and tables of
// slots; only its body is written here, once.
//
//   QK_NOT_CONNECTED(Reader, lcdClear, (unsigned char))
//   QK_NOT_SUPPORTED(ReaderDP, haltTypeB, ())
//
// The parameters are listed in parentheses, as types only.

#include "util/ErrorCodes.h"

#define QK_FIXED_ANSWER(code, Class, operation, parameters) \
    int Class::operation parameters {                       \
        return code;                                        \
    }

#define QK_NOT_CONNECTED(Class, operation, parameters) \
    QK_FIXED_ANSWER(::qk::util::kNotConnected, Class, operation, parameters)

#define QK_NOT_SUPPORTED(Class, operation, parameters) \
    QK_FIXED_ANSWER(::qk::util::kNotSupported, Class, operation, parameters)

#endif

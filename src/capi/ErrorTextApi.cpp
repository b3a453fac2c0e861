// English error texts for people: logs, tools, scripting languages.

#include <qkreader.h>

#include "util/ErrorTableEnglish.h"

extern "C" {

const char* QK_CALL qkGetErrEnglish(int code) {
    return qk::util::englishErrorText(code);
}

}  // extern "C"

// The text conversions every system shares, over each system's own
// converter (platformtext::convert).

#include <cstdlib>
#include <cstring>

#include "TerminalText.h"

namespace qktool {

bool convertText(const std::string& in, const char* from, const char* to, std::string& out) {
    return platformtext::convert(in, from, to, nullptr, out);
}

bool chineseMessages() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return std::strncmp(value, "zh", 2) == 0;
        }
    }
    return platformtext::displayLanguageIsChinese();
}

std::string gbkForTerminal(const std::string& gbk) {
    std::string out;
    const std::string codeset = terminalCodeset();
    return platformtext::convert(gbk, "GBK", codeset.c_str(), "?", out) ? out : std::string("?");
}

std::string gbkToUtf8(const std::string& gbk) {
    std::string out;
    return platformtext::convert(gbk, "GBK", "UTF-8", "\xEF\xBF\xBD", out) ? out : std::string();
}

std::string utf8ForTerminal(const std::string& utf8) {
    if (terminalIsUtf8()) {
        return utf8;
    }
    std::string out;
    const std::string codeset = terminalCodeset();
    return platformtext::convert(utf8, "UTF-8", codeset.c_str(), "?", out) ? out : utf8;
}

std::string trimRight(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace qktool

#include "TerminalText.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qktool {

namespace {

constexpr size_t kIconvError = static_cast<size_t>(-1);

// Owns one iconv descriptor for one conversion. Copying is disabled because two owners would close
// the same descriptor twice.
class Iconv {
  public:
    // iconv_open takes the target encoding first, the reverse of the order of run's parameters.
    Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) {
            ::iconv_close(cd_);
        }
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// Converts as much as it can; with `replacement` set, an unconvertible or
// malformed input character is replaced and skipped (the lead byte only, so a
// broken pair does not swallow the next character).
bool convertHere(const std::string& in, const char* from, const char* to, const char* replacement,
                 std::string& out) {
    Iconv cd(to, from);
    if (!cd.ok()) {
        return false;
    }
    out.clear();
    char* input = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char buffer[256];
    while (inLeft > 0) {
        char* output = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = ::iconv(cd.get(), &input, &inLeft, &output, &outLeft);
        out.append(buffer, static_cast<size_t>(output - buffer));
        if (rc != kIconvError) {
            continue;
        }
        if (errno == E2BIG) {
            continue;
        }
        if (replacement == nullptr) {
            return false;
        }
        out += replacement;
        ++input;
        --inLeft;
    }
    return true;
}

}  // namespace

std::string terminalCodeset() {
    std::string codeset;
    // Reads the user's locale from the environment without setlocale, so the locale of the process
    // stays as it was.
    const locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        // The name belongs to the locale object and has to be copied before freelocale.
        codeset = ::nl_langinfo_l(CODESET, loc);
        ::freelocale(loc);
    }
    // An empty name means that the locale could not be loaded; it is treated like the C locale,
    // whose codeset glibc calls ANSI_X3.4-1968.
    if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
        codeset == "US-ASCII") {
        return "UTF-8";
    }
    return codeset;
}

bool terminalIsUtf8() {
    const std::string codeset = terminalCodeset();
    return codeset == "UTF-8" || codeset == "utf8" || codeset == "UTF8";
}

// Each wchar_t is taken as one whole code point. U+4E2D falls in the three-byte range and becomes
// E4 B8 AD.
std::string wideToUtf8(const std::wstring& wide) {
    std::string out;
    for (const wchar_t ch : wide) {
        const unsigned long c = static_cast<unsigned long>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Beyond U+10FFFF there is no character, so U+FFFD is written. A negative wchar_t
            // lands here too, since the cast makes it very large.
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

namespace platformtext {

bool convert(const std::string& in, const char* from, const char* to, const char* replacement,
             std::string& out) {
    return convertHere(in, from, to, replacement, out);
}

bool displayLanguageIsChinese() {
    // A POSIX system says the language through the locale variables alone.
    return false;
}

}  // namespace platformtext

}  // namespace qktool

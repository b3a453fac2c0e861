#include "platform/Charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qk {
namespace platform {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kUtf16 = "UTF-16BE";
#else
constexpr const char* kUtf16 = "UTF-16LE";
#endif
constexpr const char* kUtf8 = "UTF-8";
// The strict national set: characters that only GBK has must fail here,
// because the reader's font holds GB2312 glyphs only.
constexpr const char* kGb2312 = "GB2312";
constexpr const char* kGbk = "GBK";

// The codeset named in a locale text such as "zh_CN.GBK@modifier", for
// locales the system has not generated.
std::string codesetOfName(const char* name) {
    const char* const dot = std::strchr(name, '.');
    if (dot == nullptr) {
        return std::string();
    }
    const char* const end = std::strchr(dot, '@');
    return end != nullptr ? std::string(dot + 1, end) : std::string(dot + 1);
}

const char* localeNameFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* const value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    return "";
}

bool isAsciiCodeset(const std::string& codeset) {
    return codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
           codeset == "US-ASCII";
}

// The host's multibyte encoding, from the environment the way setlocale(LC_CTYPE,
// "") would read it, but without touching the process's locale, which belongs
// to the host program. The C locale counts as UTF-8: ASCII is a subset of it,
// and services and containers often run without any locale set.
std::string hostEncoding() {
    std::string codeset;
    const locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        codeset = ::nl_langinfo_l(CODESET, loc);
        ::freelocale(loc);
    } else {
        codeset = codesetOfName(localeNameFromEnvironment());
    }
    return isAsciiCodeset(codeset) ? kUtf8 : codeset;
}

constexpr size_t kIconvError = static_cast<size_t>(-1);

class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) {
            ::iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; false on a character the target lacks or a
    // truncated sequence.
    bool run(const char* in, size_t inBytes, std::string& out) {
        out.clear();
        if (!ok()) {
            return false;
        }
        char* src = const_cast<char*>(in);  // iconv's signature, not a write
        size_t left = inBytes;
        char buffer[256];
        while (left > 0) {
            char* dst = buffer;
            size_t room = sizeof buffer;
            const size_t result = ::iconv(cd_, &src, &left, &dst, &room);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (result == kIconvError && errno != E2BIG) {
                return false;
            }
        }
        // Stateful targets may still owe a shift back to the initial state.
        for (;;) {
            char* dst = buffer;
            size_t room = sizeof buffer;
            const size_t result = ::iconv(cd_, nullptr, nullptr, &dst, &room);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (result != kIconvError) {
                return true;
            }
            if (errno != E2BIG) {
                return false;
            }
        }
    }

  private:
    iconv_t cd_;
};

bool convert(const char* to, const char* from, const std::string& in, std::string& out) {
    Converter converter(to, from);
    return converter.run(in.data(), in.size(), out);
}

bool toUtf16(const char* from, const std::string& in, std::u16string& out) {
    std::string bytes;
    if (!convert(kUtf16, from, in, bytes) || bytes.size() % 2 != 0) {
        return false;
    }
    out.assign(bytes.size() / 2, u'\0');
    std::memcpy(&out[0], bytes.data(), bytes.size());
    return true;
}

bool fromUtf16(const char* to, const std::u16string& in, std::string& out) {
    const std::string bytes(reinterpret_cast<const char*>(in.data()), in.size() * sizeof(char16_t));
    return convert(to, kUtf16, bytes, out);
}

}  // namespace

bool hostToUtf16(const std::string& in, std::u16string& out) {
    return toUtf16(hostEncoding().c_str(), in, out);
}

bool utf16ToHost(const std::u16string& in, std::string& out) {
    return fromUtf16(hostEncoding().c_str(), in, out);
}

bool utf16ToGb2312(const std::u16string& in, std::string& out) {
    return fromUtf16(kGb2312, in, out);
}

bool gbkToUtf16(const std::string& in, std::u16string& out) {
    return toUtf16(kGbk, in, out);
}

bool gbkToHost(const std::string& in, std::string& out) {
    return convert(hostEncoding().c_str(), kGbk, in, out);
}

bool hostToGbk(const std::string& in, std::string& out) {
    return convert(kGbk, hostEncoding().c_str(), in, out);
}

}  // namespace platform
}  // namespace qk

/*
 * Converts text between the host's ANSI code page, GBK, GB2312 and UTF-16, and reports failure
 * instead of substituting characters. Text passes through a wide string on the way: codePageToWide
 * decodes, wideToCodePage encodes, and the other functions combine them with the code pages they
 * need. GB2312 gets two further checks, one on the input and one on the encoded bytes. The output
 * is meaningful only when the function returns true.
 */
#include "platform/Charset.h"

#include <climits>

#include "platform/win32/WinSupport.h"

namespace qk {
namespace platform {

namespace win32 {

bool codePageToWide(UINT codePage, const std::string& in, std::wstring& out) {
    out.clear();
    // A zero length is an error to the system, not an empty text.
    if (in.empty()) {
        return true;
    }
    if (in.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    const int inLength = static_cast<int>(in.size());
    // This first call only measures. The length is passed explicitly, so no terminator is counted
    // and an embedded zero character is converted like any other.
    const int needed =
        ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), inLength, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    out.resize(static_cast<size_t>(needed));
    return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), inLength, &out[0],
                                 needed) == needed;
}

bool wideToCodePage(UINT codePage, const std::wstring& in, std::string& out) {
    out.clear();
    if (in.empty()) {
        return true;
    }
    if (in.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    const int inLength = static_cast<int>(in.size());
    // UTF-8 has every character and refuses the substitution arguments;
    // every other code page is asked to report a substitution instead of
    // quietly writing '?' or a look-alike.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL substituted = FALSE;
    // Null for UTF-8, so substituted stays FALSE there and an unpaired surrogate shows up as a
    // zero result instead.
    BOOL* const substitutedOut = utf8 ? nullptr : &substituted;
    const int needed = ::WideCharToMultiByte(codePage, flags, in.data(), inLength, nullptr, 0,
                                             nullptr, substitutedOut);
    if (needed <= 0 || substituted) {
        return false;
    }
    out.resize(static_cast<size_t>(needed));
    const int written = ::WideCharToMultiByte(codePage, flags, in.data(), inLength, &out[0], needed,
                                              nullptr, substitutedOut);
    return written == needed && !substituted;
}

// An empty path succeeds with an empty result, so a caller that needs a name has to check for that
// itself.
bool hostPathToWide(const std::string& path, std::wstring& out) {
    return codePageToWide(CP_ACP, path, out);
}

}  // namespace win32

namespace {

constexpr UINT kGbkCodePage = 936;

// Code page 936 is GBK, a superset of GB2312. The reader's font holds the
// GB2312 set only (rows 0xA1-0xF7, cells 0xA1-0xFE), so anything outside it
// must fail as the strict national conversion would.
constexpr unsigned char kGb2312FirstRow = 0xA1;
constexpr unsigned char kGb2312LastRow = 0xF7;
constexpr unsigned char kGb2312FirstCell = 0xA1;
constexpr unsigned char kGb2312LastCell = 0xFE;
constexpr unsigned char kAsciiEnd = 0x80;
// GBK places the private-use area inside GB2312's empty rows.
constexpr char16_t kPrivateUseFirst = 0xE000;
constexpr char16_t kPrivateUseLast = 0xF8FF;

// wchar_t is 16 bits wide on Windows, so units are copied one to one and surrogate pairs stay
// intact.
std::wstring toWide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

std::u16string toUtf16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

// Walks the bytes in lead and cell pairs. In 41 B0 A1 the first byte passes as ASCII and B0 A1
// lies in range; 81 40 fails because its lead is below 0xA1. A lead byte with nothing after it
// fails too.
bool isGb2312Only(const std::string& gbk) {
    for (size_t i = 0; i < gbk.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(gbk[i]);
        if (lead < kAsciiEnd) {
            continue;
        }
        if (i + 1 >= gbk.size()) {
            return false;
        }
        const unsigned char cell = static_cast<unsigned char>(gbk[++i]);
        if (lead < kGb2312FirstRow || lead > kGb2312LastRow || cell < kGb2312FirstCell ||
            cell > kGb2312LastCell) {
            return false;
        }
    }
    return true;
}

bool hasPrivateUse(const std::u16string& text) {
    for (const char16_t c : text) {
        if (c >= kPrivateUseFirst && c <= kPrivateUseLast) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool hostToUtf16(const std::string& in, std::u16string& out) {
    std::wstring wide;
    if (!win32::codePageToWide(CP_ACP, in, wide)) {
        return false;
    }
    out = toUtf16(wide);
    return true;
}

bool utf16ToHost(const std::u16string& in, std::string& out) {
    return win32::wideToCodePage(CP_ACP, toWide(in), out);
}

// The private-use test has to look at the input: such characters can encode to bytes inside the
// GB2312 ranges, which isGb2312Only would accept. When that last check fails, out still holds the
// GBK bytes.
bool utf16ToGb2312(const std::u16string& in, std::string& out) {
    return !hasPrivateUse(in) && win32::wideToCodePage(kGbkCodePage, toWide(in), out) &&
           isGb2312Only(out);
}

bool gbkToUtf16(const std::string& in, std::u16string& out) {
    std::wstring wide;
    if (!win32::codePageToWide(kGbkCodePage, in, wide)) {
        return false;
    }
    out = toUtf16(wide);
    return true;
}

// Fails if a character has no place in the host's code page. The input is fully decoded into wide
// before out is cleared, so both arguments may be the same string.
bool gbkToHost(const std::string& in, std::string& out) {
    std::wstring wide;
    return win32::codePageToWide(kGbkCodePage, in, wide) &&
           win32::wideToCodePage(CP_ACP, wide, out);
}

bool hostToGbk(const std::string& in, std::string& out) {
    std::wstring wide;
    return win32::codePageToWide(CP_ACP, in, wide) &&
           win32::wideToCodePage(kGbkCodePage, wide, out);
}

}  // namespace platform
}  // namespace qk

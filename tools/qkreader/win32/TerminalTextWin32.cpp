// Text conversions on Windows, through the system's code pages: the reader's
// GBK is code page 936, the terminal's encoding is the console's output code
// page (the ANSI code page when there is no console).

#include "TerminalText.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace qktool {

namespace {

// The code page of an encoding name as the tool uses them ("GBK", "UTF-8",
// "CP936"); 0 for one it does not know.
UINT codePage(const char* name) {
    const std::string n = name;
    if (n == "UTF-8" || n == "utf8" || n == "UTF8") {
        return CP_UTF8;
    }
    if (n == "GBK" || n == "GB2312" || n == "CP936") {
        return 936;
    }
    if (n.size() > 2 && (n.compare(0, 2, "CP") == 0 || n.compare(0, 2, "cp") == 0)) {
        return static_cast<UINT>(std::strtoul(n.c_str() + 2, nullptr, 10));
    }
    return 0;
}

// The bytes of the character that starts at `at`: by the lead byte's bits for
// UTF-8, by the code page's lead bytes otherwise.
size_t characterSize(const std::string& in, size_t at, UINT from) {
    const unsigned char lead = static_cast<unsigned char>(in[at]);
    size_t size = 1;
    if (from == CP_UTF8) {
        size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    } else if (::IsDBCSLeadByteEx(from, lead)) {
        size = 2;
    }
    return at + size <= in.size() ? size : in.size() - at;
}

bool toWide(const char* data, size_t size, UINT from, std::wstring& wide) {
    const int n =
        ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, data, static_cast<int>(size), nullptr, 0);
    if (n <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(n));
    return ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, data, static_cast<int>(size), &wide[0],
                                 n) == n;
}

bool fromWide(const std::wstring& wide, UINT to, std::string& out) {
    BOOL usedDefault = FALSE;
    const DWORD flags = to == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL* defaultUsed = to == CP_UTF8 ? nullptr : &usedDefault;
    const int n = ::WideCharToMultiByte(to, flags, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, defaultUsed);
    if (n <= 0 || usedDefault) {
        return false;
    }
    std::string bytes(static_cast<size_t>(n), '\0');
    if (::WideCharToMultiByte(to, flags, wide.data(), static_cast<int>(wide.size()), &bytes[0], n,
                              nullptr, defaultUsed) != n ||
        usedDefault) {
        return false;
    }
    out += bytes;
    return true;
}

// Converts character by character; with `replacement` set, a character that
// is malformed or has no form in the target is replaced (a malformed one by
// its lead byte only, so that a broken pair does not swallow the next
// character).
bool convertHere(const std::string& in, const char* fromName, const char* toName,
                 const char* replacement, std::string& out) {
    const UINT from = codePage(fromName);
    const UINT to = codePage(toName);
    if (from == 0 || to == 0) {
        return false;
    }
    out.clear();
    size_t at = 0;
    while (at < in.size()) {
        const size_t size = characterSize(in, at, from);
        std::wstring wide;
        if (toWide(in.data() + at, size, from, wide) && fromWide(wide, to, out)) {
            at += size;
            continue;
        }
        if (replacement == nullptr) {
            return false;
        }
        out += replacement;
        at += toWide(in.data() + at, size, from, wide) ? size : 1;
    }
    return true;
}

}  // namespace

std::string terminalCodeset() {
    UINT cp = ::GetConsoleOutputCP();
    if (cp == 0) {
        cp = ::GetACP();
    }
    return cp == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(cp);
}

bool terminalIsUtf8() {
    return terminalCodeset() == "UTF-8";
}

std::string wideToUtf8(const std::wstring& wide) {
    // wchar_t is UTF-16 here: the system converts, surrogate pairs included.
    std::string out;
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n,
                              nullptr, nullptr);
    }
    return out;
}

namespace platformtext {

bool convert(const std::string& in, const char* from, const char* to, const char* replacement,
             std::string& out) {
    return convertHere(in, from, to, replacement, out);
}

bool displayLanguageIsChinese() {
    return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE;
}

}  // namespace platformtext

}  // namespace qktool

#ifndef QKREADER_TOOL_TERMINALTEXT_H
#define QKREADER_TOOL_TERMINALTEXT_H

// Text between the reader's GBK, the terminal's encoding and the UTF-8 of
// JSON output.

#include <string>

namespace qktool {

// The terminal's codeset from the locale; the C locale counts as UTF-8, as
// the library counts it, so that both sides agree on what the user typed.
std::string terminalCodeset();
bool terminalIsUtf8();

// Conversions; false (and `out` unspecified) when a character has no form in
// the target encoding.
bool convertText(const std::string& in, const char* from, const char* to, std::string& out);

// GBK text for the terminal; characters the terminal cannot show become '?'.
std::string gbkForTerminal(const std::string& gbk);
// GBK text as UTF-8; invalid bytes become U+FFFD.
std::string gbkToUtf8(const std::string& gbk);
// UTF-8 text in the terminal's (and the library's host) encoding.
std::string utf8ForTerminal(const std::string& utf8);
std::string wideToUtf8(const std::wstring& wide);

// True when the user's messages language is Chinese (LC_ALL, LC_MESSAGES or
// LANG, the first that is set, begins with "zh"; on Windows, when none is
// set, the display language): messages then lead with the library's Chinese
// text, otherwise with the English one.
bool chineseMessages();

// Removes the ASCII space padding of the error texts.
std::string trimRight(const std::string& text);

// What each system provides to the conversions above, which
// TerminalTextCommon.cpp builds on (TerminalText.cpp on POSIX,
// win32/TerminalTextWin32.cpp on Windows).
namespace platformtext {
// Converts `in`; a character without a form in `to` becomes `replacement`,
// or fails the conversion when that is null.
bool convert(const std::string& in, const char* from, const char* to, const char* replacement,
             std::string& out);
// The user's display language when no POSIX locale variable names one.
bool displayLanguageIsChinese();
}  // namespace platformtext

}  // namespace qktool

#endif

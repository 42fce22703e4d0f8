#pragma once
// Conversions between the program's UTF-8 text (std::string) and the 16-bit strings of site
// scripts (std::u16string, counted in UTF-16 code units).
//
// Malformed input never throws: a byte sequence that is not valid UTF-8 and a lone surrogate
// in UTF-16 each become U+FFFD, so every text survives a conversion as readable text.

#include <string>
#include <string_view>

namespace reelwink {

// Where the valid UTF-8 of Text from From on ends: the offset of the first byte of the first
// invalid sequence (a stray continuation byte, a cut-off, overlong or surrogate sequence, one
// beyond U+10FFFF), or Text's size. Exactly what PCRE2 itself takes for invalid. Runs of ASCII
// pass at memory speed, so a whole page is checked in a fraction of a search.
std::size_t Utf8ValidUntil(std::string_view Text, std::size_t From = 0);

// UTF-8 to UTF-16. Overlong forms, surrogate code points and bytes that start no valid
// sequence each become one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8. A surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The 8-bit code page of the process is UTF-8, so these are the conversions between a
// script's AnsiString (bytes) and its string.
inline std::u16string AnsiToWide(std::string_view ansi) { return Utf8ToUtf16(ansi); }
inline std::string WideToAnsi(std::u16string_view wide) { return Utf16ToUtf8(wide); }

// ASCII-only case mapping of 16-bit text (letters a-z / A-Z only); other units stay as they are.
std::u16string AsciiUpper(std::u16string_view s);
std::u16string AsciiLower(std::u16string_view s);

// A 16-bit string literal made from plain ASCII text, for tests and fixed names.
std::u16string Ascii16(std::string_view ascii);

}  // namespace reelwink

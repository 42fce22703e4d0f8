// Text helpers shared by the whole program and, in part, by site scripts.
//
// Text is UTF-8 in std::string; "bytes" below means the string is taken byte by byte
// (binary page content, digests). Every comparison "without regard to case" folds only the
// ASCII letters A-Z, so byte positions and lengths never change by folding.
//
// The decimal code form writes every byte b as "~" + b in decimal + "~" (65 -> "~65~"). It
// holds only "~" and digits, so binary content can be searched with the same pattern
// extractors as text and turned back into bytes afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KXTypes.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

namespace reelwink {

class TStream;

// The placeholder of extraction patterns: prefix + "%PARAM%" + suffix.
inline constexpr std::string_view ParamPlaceholder = "%PARAM%";

// A malformed percent escape given to urldecode.
class EURLDecodeError : public Exception
{
public:
    using Exception::Exception;
};

// ---- Helpers that site scripts see -------------------------------------------------------

// Yes when aBool, else No.
Variant IfThen(bool aBool, const Variant& Yes, const Variant& No);
// Val2 when Val1 is the null variant, else Val1.
Variant IsNull(const Variant& Val1, const Variant& Val2);

// Cuts the value out of aString: it starts after the first occurrence of the pattern's prefix
// (folded case) and ends before the first occurrence of its suffix after that point, or runs
// to the end. The suffix only has to occur somewhere in aString for the pattern to match.
// An empty prefix starts at the first character; the pattern "%PARAM%" alone takes the whole
// text. Returns false, leaving aValue untouched, when the pattern does not match.
bool ParseFromString(std::string_view aPattern, std::string_view aString, std::string& aValue);

// The same extraction over lines, first matching line wins. Here the prefix must be found,
// so an empty prefix (and the pattern "%PARAM%" alone) never matches. A null list gives false.
bool ParseFromStrings(std::string_view aPattern, const std::vector<std::string>* aStrings,
                      std::string& aValue);
bool ParseFromStrings(std::string_view aPattern, const std::vector<std::string>& aStrings,
                      std::string& aValue);
// The same over lines viewed in a text held elsewhere.
bool ParseFromStrings(std::string_view aPattern, std::span<const std::string_view> aLines, std::string& aValue);

// True when no character of InvalidChars occurs in Str (characters are whole UTF-8
// sequences; a byte that starts no valid sequence counts as a character of its own).
bool ValidateStringForInvalidChars(std::string_view Str, std::string_view InvalidChars);

// "m:ss": 65 -> "1:05", 3725 -> "62:05".
std::string SecondsToTimeStr(std::int32_t Sec);

// Pieces of S between the occurrences of Delimiter (exact case), empty pieces kept; an empty
// S gives one empty piece, an empty Delimiter gives S alone.
void Split(std::string_view Delimiter, std::string_view S, TStringArray& StrArr);

// Turns every "~N~" (N = 0..255 in decimal without leading zeros) back into the byte N,
// running N from 255 down to 0, one replace-all pass each, so text made by one replacement
// takes part in the later ones ("~126~65~" -> "A", "~1~2~" -> "~1" + byte 2). This is not a
// strict inverse of StrToASCII; DecodeDecimalForm is.
std::string SpecialCharactersReplace(std::string_view aStr);

// "hh:mm:ss" with unbounded hours: 3725000 -> "01:02:05", 360000000 -> "100:00:00".
std::string MillisecondsToTimeStr(std::int64_t Val);

bool IsNumeric(char16_t Str);      // "0" to "9"
bool IsAlphaBettic(char16_t Str);  // ASCII letters only

// MD5 digest of the bytes of Str as 32 upper-case hexadecimal digits.
std::string MD5(std::string_view Str);

// Form-URL decoding of bytes: "+" -> space, "%%" -> "%", "%HH" -> byte HH; stops at a zero
// byte. A "%" without two hexadecimal digits after it raises EURLDecodeError.
std::string urldecode(std::string_view Str);

// At most 8 hexadecimal digits as a 32-bit two's-complement value ("FFFFFFFF" -> -1);
// empty text, more digits or any other character gives 0.
std::int32_t HexToInt(std::string_view HexNum);
// Every "1" counts 2^(distance from the right end); only the last 32 positions can count.
std::int32_t BinToInt(std::string_view Value);
// Upper-case hexadecimal with at least Digits digits; negative values in two's complement.
std::string IntToHex(std::int32_t Value, std::int32_t Digits);
// Exactly Digits binary digits (the lowest bits of Value); Value <= 0 gives zeros only.
std::string IntToBin(std::int32_t Value, std::int32_t Digits);

// ---- Helpers of the program --------------------------------------------------------------

// urldecode for text: the decoded bytes are kept where they form valid UTF-8; every other
// byte is read as the Latin-1 character of that code, so the result is always valid UTF-8.
std::string urldecodeText(std::string_view Str);

// The decimal code form of S, except that the first "%PARAM%" (exact case) stays as it is:
// "a%PARAM%b" -> "~97~%PARAM%~98~".
std::string StrToASCII(std::string_view S);

// Strict inverse of StrToASCII, read left to right: each well-formed "~N~" (0..255, no
// leading zeros) becomes byte N, everything else is copied, so decoding never forms new
// groups out of decoded bytes (tab "12" tab survives, unlike SpecialCharactersReplace).
std::string DecodeDecimalForm(std::string_view S);

// The decimal code form of the whole stream as one line (none for an empty stream); the
// stream is read from position 0 in blocks of 2048 bytes and left at its end. A null stream
// gives a null list.
std::unique_ptr<TStringArray> FromTMemoryStreamToTStringsInDecimal(TStream* Stream);
// The same for bytes in memory.
TStringArray FromBytesToTStringsInDecimal(std::string_view Bytes);

// S without any "&" (accelerator marks of captions).
std::string RemoveAmpersand(std::string_view S);

// True when S begins with one of the prefixes, folded case; an empty prefix never matches.
bool StrStartsWith(std::string_view S, std::initializer_list<std::string_view> Prefixes);
bool StrStartsWith(std::string_view S, std::span<const std::string_view> Prefixes);

// A new pair owned by the caller.
std::unique_ptr<TStringWithValue> StrWVal(std::string DisplayName, std::string Value);

// ASCII-only case folding (A-Z to a-z, every other byte unchanged).
std::string LowerCaseASCII(std::string_view S);
std::string UpperCaseASCII(std::string_view S);

// S fit to be printed on a terminal: every control character (U+0000 to U+001F, U+007F to
// U+009F, tabs and line breaks among them) and every byte sequence that is not UTF-8 become
// U+FFFD, so text from a page cannot send the terminal escape sequences.
std::string PrintableText(std::string_view S);

}  // namespace reelwink

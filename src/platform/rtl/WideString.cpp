/*
 * Converts between UTF-8 and UTF-16 with U+FFFD standing in for anything malformed, maps ASCII
 * case, widens ASCII, and finds where valid UTF-8 ends. Utf8ToUtf16 decodes each sequence to a
 * code point and hands it to appendCodePoint. Utf16ToUtf8 joins surrogate pairs and hands code
 * points to appendUtf8. Utf8ValidUntil only checks and never converts.
 */
#include "platform/rtl/WideString.h"

#include <cstdint>
#include <cstring>

namespace reelwink {

namespace {
constexpr char16_t kReplacement = 0xFFFD;

// Code points above the BMP become a surrogate pair: U+1F600 leaves 0xF600 after the subtraction,
// giving 0xD83D and 0xDE00.
void appendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Encodes one code point of at most U+10FFFF, e.g. U+00E9 as C3 A9; both callers pass only such
// values.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  // No UTF-16 unit needs less than one input byte, so the input size bounds the output.
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    const auto b0 = static_cast<uint8_t>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    // The lead byte fixes the length, its payload bits and the smallest code point that length may
    // hold. A continuation byte, or a byte from F8 up, starts nothing and becomes one U+FFFD.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else { out.push_back(kReplacement); ++i; continue; }
    int got = 1;
    while (got < len && i + got < n && (static_cast<uint8_t>(in[i + got]) & 0xC0) == 0x80) {
      cp = (cp << 6) | (static_cast<uint8_t>(in[i + got]) & 0x3F);
      ++got;
    }
    // Rejects a sequence cut short by a non-continuation byte or by the end, an overlong form such
    // as C0 80 (0 is below 0x80), surrogates, and leads F5..F7, whose values exceed U+10FFFF.
    if (got < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      i += got;  // skip the lead byte and the continuation bytes that belonged to it
      continue;
    }
    appendCodePoint(out, cp);
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t u = in[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacement;
    }
    appendUtf8(out, u);
  }
  return out;
}

std::u16string AsciiUpper(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return r;
}

std::u16string AsciiLower(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

std::u16string Ascii16(std::string_view ascii) {
  std::u16string r;
  r.reserve(ascii.size());
  // Bytes from 0x80 up widen to U+0080..U+00FF, not to negative values.
  for (char c : ascii) r.push_back(static_cast<unsigned char>(c));
  return r;
}

std::size_t Utf8ValidUntil(std::string_view Text, std::size_t From)
{
    const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
    const std::size_t n = Text.size();
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t i = From;
    while (i < n) {
        // Pages are mostly ASCII: such runs are passed 32 bytes at a time.
        while (n - i >= 32) {
            uint64_t w[4];
            // memcpy reads the 32 bytes without alignment demands. Any byte with its top bit set
            // stops the fast path, and the byte loop below finds that byte.
            std::memcpy(w, s + i, sizeof w);
            if ((w[0] | w[1] | w[2] | w[3]) & kHighBits) break;
            i += 32;
        }
        while (i < n && s[i] < 0x80) ++i;
        if (i == n) break;
        // One multi-byte character, RFC 3629: no overlong form, no surrogate, nothing beyond
        // U+10FFFF. The second byte's range carries those rules.
        const unsigned lead = s[i];
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        // Leads below C2 are either continuation bytes or C0/C1, which only ever start overlong
        // two-byte forms.
        if (lead < 0xC2)
            return i;  // a continuation byte, or an overlong two-byte form
        else if (lead < 0xE0)
            length = 2;
        else if (lead < 0xF0) {
            length = 3;
            // E0 needs a second byte from A0 to exclude overlong forms, and ED one up to 9F to
            // exclude surrogates, so ED A0 80 stops at the ED.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead < 0xF5) {
            length = 4;
            // F0 needs a second byte from 90 to exclude overlong forms, and F4 one up to 8F to
            // stay within U+10FFFF; leads from F5 up are refused.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else
            return i;
        // A sequence cut off by the end of Text is invalid too; the returned offset is always that
        // of the lead byte.
        if (n - i < length || s[i + 1] < low || s[i + 1] > high) return i;
        for (std::size_t k = 2; k < length; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return i;
        i += length;
    }
    return n;
}

}  // namespace reelwink

// Character sets of downloaded text: Windows code-page numbers, response charsets, UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelwink {

// The iconv name of a Windows code-page number (1251 -> "CP1251", 65001 -> "UTF-8");
// empty when the number is not in the table.
std::string charsetOfCodePage(int codePage);

// The charset parameter of a Content-Type value, without quotes; empty when there is none.
std::string charsetOfContentType(std::string_view contentType);

bool isValidUtf8(std::string_view bytes);

// Bytes in the named charset as UTF-8. Gives nothing when the charset is unknown, and for
// UTF-8 when the bytes are not valid UTF-8; in other charsets an invalid sequence becomes U+FFFD.
std::optional<std::string> decodeCharset(std::string_view bytes, const std::string& charset);

// The last resort for text that named no usable charset and is not UTF-8: a byte-order mark
// decides, else Windows-1252, which accepts every byte.
std::string decodeFallback(std::string_view bytes);

}  // namespace reelwink

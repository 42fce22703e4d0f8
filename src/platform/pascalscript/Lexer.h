#pragma once
// Tokenizer of the script dialect (also used on the declaration texts of registrations).
// Internal to the engine.

#include <cstdint>
#include <string>
#include <string_view>

namespace pascalscript {

enum class Tok : uint8_t {
  End, Ident, Int, Float, String,
  Plus, Minus, Star, Slash, Eq, Ne, Lt, Gt, Le, Ge, Assign, LParen, RParen, LBracket, RBracket,
  Comma, Semicolon, Colon, Dot, DotDot, Caret, At, Error
};

struct Token {
  Tok kind = Tok::End;
  std::string text;   // identifiers: as written
  std::string upper;  // identifiers: A-Z upper-cased
  std::u16string str; // string literals (UTF-8 decoded, #n codes as units)
  uint64_t ival = 0;
  double fval = 0;
  int line = 1, col = 1;
};

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}
  // Reads the next token into t, whose strings keep their room from one token to the next.
  void Next(Token& t);

 private:
  char peek(size_t o = 0) const { return pos_ + o < src_.size() ? src_[pos_ + o] : '\0'; }
  void advance();
  bool skipBlanksAndComments(Token& err);
  // Reads hexadecimal digits into v; false when the value would pass max.
  bool readHex(uint64_t& v, uint64_t max, int& digits);
  std::string_view src_;
  size_t pos_ = 0;
  int line_ = 1, col_ = 1;
};

std::string UpperAscii(std::string_view s);

}  // namespace pascalscript

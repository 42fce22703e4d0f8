/*
 * Turns source text into tokens one at a time. Next is the only entry point: it skips blanks and
 * comments, then picks identifier, number, string literal or punctuation from the first character.
 * Every path except the identifier one moves through advance, which keeps line_ and col_ current.
 * A lexical problem does not throw; it comes back as a Tok::Error token with the message in text
 * and the position where the token started.
 */
#include "platform/pascalscript/Lexer.h"

#include <cstdlib>

#include "platform/rtl/WideString.h"

namespace pascalscript {

// Only a..z change; every other byte passes through untouched, including those of UTF-8 sequences.
std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

// Moves one byte and keeps line_ and col_ in step, so a newline starts the next line at column 1.
// At the end of input it does nothing.
void Lexer::advance() {
  if (pos_ < src_.size()) {
    if (src_[pos_] == '\n') { ++line_; col_ = 1; }
    else ++col_;
    ++pos_;
  }
}

// Consumes whitespace, // line comments, and { } and (* *) blocks until a token starts. It returns
// false only for an unterminated block, and fills err first. Blocks do not nest: "{ a { b } c }"
// ends at the first '}'.
bool Lexer::skipBlanksAndComments(Token& err) {
  for (;;) {
    const char c = peek();
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') { advance(); continue; }
    if (c == '/' && peek(1) == '/') {
      while (pos_ < src_.size() && peek() != '\n') advance();
      continue;
    }
    if (c == '{' || (c == '(' && peek(1) == '*')) {
      // {$...} directives are comments too.
      const bool brace = c == '{';
      // The error points at the comment's opener, not at the end of the text where the problem was
      // noticed.
      err.line = line_;
      err.col = col_;
      advance();
      // Also steps over the '*' of "(*", so "(*)" is not closed by its own star.
      if (!brace) advance();
      for (;;) {
        if (pos_ >= src_.size()) { err.kind = Tok::Error; err.text = "Unterminated comment"; return false; }
        if (brace && peek() == '}') { advance(); break; }
        if (!brace && peek() == '*' && peek(1) == ')') { advance(); advance(); break; }
        advance();
      }
      continue;
    }
    return true;
  }
}

// Stops at the first non-hex character and returns true even if no digit was read, so the caller
// checks digits.
bool Lexer::readHex(uint64_t& v, uint64_t max, int& digits) {
  for (;; ++digits) {
    const char h = peek();
    int d;
    if (h >= '0' && h <= '9') d = h - '0';
    else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
    else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
    else return true;
    // Tests for overflow without overflowing, since v*16+d > max exactly when v > (max-d)/16. With
    // max 0xFFFF, v 0xFFF and d 15 pass and give 0xFFFF; one more digit then fails.
    if (v > (max - static_cast<uint64_t>(d)) / 16) return false;
    v = v * 16 + static_cast<uint64_t>(d);
    advance();
  }
}

void Lexer::Next(Token& t) {
  // Every field is cleared first so nothing from the previous token leaks into this one. On a
  // comment error, skipBlanksAndComments has already set kind, text and position.
  t.kind = Tok::End;
  t.text.clear();
  t.upper.clear();
  t.str.clear();
  t.ival = 0;
  t.fval = 0;
  if (!skipBlanksAndComments(t)) return;
  t.line = line_;
  t.col = col_;
  if (pos_ >= src_.size()) { t.kind = Tok::End; return; }
  const char c = peek();
  auto isIdStart = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; };
  auto isDigit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (isIdStart(c)) {
    // An identifier holds no line break: one step over all of it.
    const size_t b = pos_;
    size_t e = pos_ + 1;
    while (e < src_.size() && (isIdStart(src_[e]) || isDigit(src_[e]))) ++e;
    // Moves col_ by the identifier's length directly instead of calling advance once per byte.
    col_ += static_cast<int>(e - b);
    pos_ = e;
    t.kind = Tok::Ident;
    t.text.assign(src_.substr(b, e - b));
    t.upper = UpperAscii(t.text);
    return;
  }
  if (isDigit(c) || c == '$') {
    const size_t b = pos_;
    if (c == '$') {
      advance();
      uint64_t v = 0;
      int digits = 0;
      if (!readHex(v, UINT64_MAX, digits)) { t.kind = Tok::Error; t.text = "Integer constant too large"; return; }
      // A lone "$" with no hex digit after it is rejected.
      if (!digits) { t.kind = Tok::Error; t.text = "Invalid number"; return; }
      t.kind = Tok::Int;
      t.ival = v;
      return;
    }
    while (isDigit(peek())) advance();
    bool isFloat = false;
    // A '.' starts a fraction only when a digit follows, so "1..5" lexes as Int 1, DotDot, Int 5.
    if (peek() == '.' && isDigit(peek(1))) {
      isFloat = true;
      advance();
      while (isDigit(peek())) advance();
    }
    // An exponent likewise needs digits: "2e" gives Int 2 then Ident "e", while "2e3" and "2E-3"
    // are floats.
    if ((peek() == 'e' || peek() == 'E') &&
        (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
      isFloat = true;
      advance();
      if (peek() == '+' || peek() == '-') advance();
      while (isDigit(peek())) advance();
    }
    const std::string text(src_.substr(b, pos_ - b));
    if (isFloat) {
      t.kind = Tok::Float;
      t.fval = std::strtod(text.c_str(), nullptr);
      return;
    }
    uint64_t v = 0;
    for (char d : text) {
      // Checking before multiplying keeps v*10+9 from wrapping past UINT64_MAX. No sign is applied
      // here.
      if (v > (UINT64_MAX - 9) / 10) { t.kind = Tok::Error; t.text = "Integer constant too large"; return; }
      v = v * 10 + static_cast<uint64_t>(d - '0');
    }
    t.kind = Tok::Int;
    t.ival = v;
    return;
  }
  if (c == '\'' || c == '#') {
    // Adjacent quoted parts and #n codes form one literal.
    t.kind = Tok::String;
    for (;;) {
      if (peek() == '\'') {
        advance();
        std::string bytes;
        for (;;) {
          // A line break inside quotes is reported as an unterminated string.
          if (pos_ >= src_.size() || peek() == '\n') { t.kind = Tok::Error; t.text = "Unterminated string"; return; }
          if (peek() == '\'') {
            if (peek(1) == '\'') { bytes.push_back('\''); advance(); advance(); continue; }
            advance();
            break;
          }
          bytes.push_back(peek());
          advance();
        }
        // Each quoted part is decoded from UTF-8 on its own, apart from any #n units around it.
        t.str += reelwink::Utf8ToUtf16(bytes);
      } else if (peek() == '#') {
        advance();
        uint64_t v = 0;
        int digits = 0;
        if (peek() == '$') {
          advance();
          if (!readHex(v, 0xFFFF, digits)) { t.kind = Tok::Error; t.text = "Invalid character code"; return; }
        } else {
          // Decimal codes are checked after each digit, so #65536 fails at its last digit instead
          // of wrapping. Hex codes go through readHex with max 0xFFFF.
          for (; isDigit(peek()); ++digits) {
            v = v * 10 + static_cast<uint64_t>(peek() - '0');
            if (v > 0xFFFF) { t.kind = Tok::Error; t.text = "Invalid character code"; return; }
            advance();
          }
        }
        // "#" or "#$" without digits is rejected.
        if (!digits) { t.kind = Tok::Error; t.text = "Invalid character code"; return; }
        t.str.push_back(static_cast<char16_t>(v));
      } else {
        break;
      }
    }
    return;
  }
  // The first character is consumed before the switch. Two-character operators such as <>, <=, :=
  // and .. consume their second character inside their case.
  advance();
  switch (c) {
    case '+': t.kind = Tok::Plus; break;
    case '-': t.kind = Tok::Minus; break;
    case '*': t.kind = Tok::Star; break;
    case '/': t.kind = Tok::Slash; break;
    case '=': t.kind = Tok::Eq; break;
    case '<':
      if (peek() == '>') { advance(); t.kind = Tok::Ne; }
      else if (peek() == '=') { advance(); t.kind = Tok::Le; }
      else t.kind = Tok::Lt;
      break;
    case '>':
      if (peek() == '=') { advance(); t.kind = Tok::Ge; }
      else t.kind = Tok::Gt;
      break;
    case ':':
      if (peek() == '=') { advance(); t.kind = Tok::Assign; }
      else t.kind = Tok::Colon;
      break;
    case '(': t.kind = Tok::LParen; break;
    case ')': t.kind = Tok::RParen; break;
    case '[': t.kind = Tok::LBracket; break;
    case ']': t.kind = Tok::RBracket; break;
    case ',': t.kind = Tok::Comma; break;
    case ';': t.kind = Tok::Semicolon; break;
    case '.':
      if (peek() == '.') { advance(); t.kind = Tok::DotDot; }
      else t.kind = Tok::Dot;
      break;
    case '^': t.kind = Tok::Caret; break;
    case '@': t.kind = Tok::At; break;
    // Any other byte, including one from a multi-byte UTF-8 sequence, becomes an Error token
    // naming it, with only that byte consumed.
    default:
      t.kind = Tok::Error;
      t.text = std::string("Unexpected character '") + c + "'";
  }
}

}  // namespace pascalscript

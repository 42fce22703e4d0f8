#pragma once
// The variant type shared by the program and the site-script engine: the arguments and the
// result of a script call, and the values of script `Variant` variables.
//
// A Variant holds one of: Unassigned (the default), Null, an integer of a given kind
// (ShortInt, Byte, SmallInt, Word, Integer, LongWord, Int64), Single, Double, Currency, Date,
// Boolean, an 8-bit Char, a 16-bit string (std::u16string), an 8-bit AnsiString, or an array
// of variants. Type codes follow the usual variant numbering, so a script's `VarType` sees the
// familiar values.
//
// Conversions (`AsInt64`, `AsDouble`, `AsString`, ...) follow variant rules and throw
// EVariantError when a value cannot be converted (text that is no number, Null to a number,
// an integer out of range). `VarToStr` is the lenient text form: Null and Unassigned give "".
//
//   Variant v = Variant::FromUtf8("42");
//   int32_t n = v.AsInt32();          // 42
//   std::string t = VarToUtf8(Variant(2.5));   // "2.5"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace reelwink {

enum class VarType : uint16_t {
  Empty = 0x0000,
  Null = 0x0001,
  SmallInt = 0x0002,
  Integer = 0x0003,
  Single = 0x0004,
  Double = 0x0005,
  Currency = 0x0006,
  Date = 0x0007,
  OleStr = 0x0008,  // WideString: 16-bit text, same storage as UString
  Boolean = 0x000B,
  ShortInt = 0x0010,
  Byte = 0x0011,
  Word = 0x0012,
  LongWord = 0x0013,
  Int64 = 0x0014,
  Char = 0x0015,     // one 8-bit character (stored as its code)
  String = 0x0100,   // AnsiString: 8-bit text
  UString = 0x0102,  // string: 16-bit text
  Array = 0x200C,    // array of variants
};

class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Variant;
using TVariantArray = std::vector<Variant>;

class Variant {
 public:
  Variant() = default;  // Unassigned
  Variant(bool v) : type_(VarType::Boolean), data_(v) {}
  Variant(int32_t v) : type_(VarType::Integer), data_(int64_t{v}) {}
  Variant(uint32_t v) : type_(VarType::LongWord), data_(int64_t{v}) {}
  Variant(int64_t v) : type_(VarType::Int64), data_(v) {}
  Variant(double v) : type_(VarType::Double), data_(v) {}
  Variant(std::u16string v) : type_(VarType::UString), data_(std::move(v)) {}
  Variant(std::u16string_view v) : Variant(std::u16string(v)) {}
  Variant(const char16_t* v) : Variant(std::u16string(v)) {}
  Variant(TVariantArray items);
  // UTF-8 text is never taken implicitly: say whether it is text (FromUtf8) or bytes (Ansi).
  Variant(const char*) = delete;
  Variant(const std::string&) = delete;

  static Variant Null();
  static Variant FromUtf8(std::string_view utf8);     // a 16-bit string variant
  static Variant Ansi(std::string bytes);             // an AnsiString variant
  static Variant Char(char c);                        // an 8-bit Char variant
  // An integer variant of the given integer kind; the value is cut to the kind's width.
  static Variant OfInteger(VarType kind, int64_t value);
  static Variant OfFloat(VarType kind, double value);  // Single, Double or Date
  static Variant Currency(int64_t scaledBy10000);

  VarType type() const { return type_; }
  bool isEmpty() const { return type_ == VarType::Empty; }
  bool isNull() const { return type_ == VarType::Null; }
  bool isOrdinal() const;   // any integer kind, Boolean excluded
  bool isFloat() const;     // Single, Double, Currency, Date
  bool isNumeric() const { return isOrdinal() || isFloat(); }
  bool isText() const;      // UString, OleStr, String, Char
  bool isArray() const { return type_ == VarType::Array; }

  // Conversions; throw EVariantError when the value cannot be converted.
  int64_t AsInt64() const;
  int32_t AsInt32() const;            // integers wrap to 32 bits; text must fit 32 bits
  double AsDouble() const;            // text uses "." as the decimal separator
  bool AsBoolean() const;
  std::u16string AsString() const;    // Null and Unassigned raise
  std::string AsAnsi() const;         // UTF-8 bytes of AsString()
  const TVariantArray& AsArray() const;

  // Raw access without conversion (undefined kind gives a default value).
  int64_t rawInt() const;
  double rawFloat() const;
  const std::u16string* rawString() const { return std::get_if<std::u16string>(&data_); }
  const std::string* rawAnsi() const { return std::get_if<std::string>(&data_); }

  // Same kind and same value.
  bool operator==(const Variant& other) const;

 private:
  VarType type_ = VarType::Empty;
  std::variant<std::monostate, int64_t, double, bool, std::u16string, std::string,
               std::shared_ptr<const TVariantArray>>
      data_;
};

// Name of a variant kind as conversion errors show it ("Integer", "UnicodeString", ...).
const char* VarTypeName(VarType t);

// Lenient text form: Null and Unassigned give "", Booleans "True"/"False", floats their
// shortest general form with "." ("2.5", "1E20").
std::u16string VarToStr(const Variant& v);
std::string VarToUtf8(const Variant& v);

// Number parsing with variant/StrToInt rules: optional leading blanks and sign, decimal or
// "$"/"0x" hexadecimal; false on anything else or when the value does not fit.
bool TextToInt64(std::u16string_view s, int64_t& out);
// Decimal floating point with the given decimal separator; false on anything else.
bool TextToFloat(std::u16string_view s, double& out, char16_t decimalSeparator = u'.');
// General float text with 15 significant digits and the given decimal separator.
std::u16string FloatToText(double v, char16_t decimalSeparator = u'.');

}  // namespace reelwink

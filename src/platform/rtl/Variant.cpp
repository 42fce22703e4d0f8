/*
 * Implements the Variant value type: factories that pick a kind and normalise the stored value,
 * kind tests, raw accessors and the throwing As* conversions, plus the free text helpers they rely
 * on. Each value sits in data_ as an int64_t (all integer kinds, Char and Currency), a double
 * (Single, Double, Date), a bool, a 16-bit or 8-bit string, or a shared const array, and type_
 * says how to read it. Conversions dispatch on type_. Text kinds go through AsString and then
 * TextToInt64 or TextToFloat, and every failure ends in cannotConvert, which throws EVariantError
 * naming both kinds.
 */
#include "platform/rtl/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/WideString.h"

namespace reelwink {

namespace {

// Never returns, which lets the As* functions end with this call and no return statement.
[[noreturn]] void cannotConvert(VarType from, const char* to) {
  throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(from) +
                      ") into type (" + to + ")");
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Wraps a 64-bit value to the width and signedness of an integer kind by truncating through the
// unsigned type of that width: Byte with 300 gives 44, ShortInt with 200 gives -56. Int64 and all
// non-integer kinds pass unchanged.
int64_t cutToKind(VarType kind, int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  switch (kind) {
    case VarType::ShortInt: return static_cast<int8_t>(static_cast<uint8_t>(u));
    case VarType::Byte: return static_cast<uint8_t>(u);
    case VarType::SmallInt: return static_cast<int16_t>(static_cast<uint16_t>(u));
    case VarType::Word: return static_cast<uint16_t>(u);
    case VarType::Integer: return static_cast<int32_t>(static_cast<uint32_t>(u));
    case VarType::LongWord: return static_cast<uint32_t>(u);
    case VarType::Char: return static_cast<uint8_t>(u);
    default: return v;
  }
}

}  // namespace

// The array is held by a shared pointer to const, so copies of the Variant share one array instead
// of copying its elements.
Variant::Variant(TVariantArray items)
    : type_(VarType::Array), data_(std::make_shared<const TVariantArray>(std::move(items))) {}

Variant Variant::Null() {
  Variant v;
  v.type_ = VarType::Null;
  return v;
}

Variant Variant::FromUtf8(std::string_view utf8) { return Variant(Utf8ToUtf16(utf8)); }

Variant Variant::Ansi(std::string bytes) {
  Variant v;
  v.type_ = VarType::String;
  v.data_ = std::move(bytes);
  return v;
}

Variant Variant::Char(char c) {
  Variant v;
  v.type_ = VarType::Char;
  // Goes through unsigned char so that bytes from 0x80 up keep their codes 128..255 instead of
  // turning negative where char is signed.
  v.data_ = int64_t{static_cast<unsigned char>(c)};
  return v;
}

Variant Variant::OfInteger(VarType kind, int64_t value) {
  Variant v;
  switch (kind) {
    case VarType::ShortInt: case VarType::Byte: case VarType::SmallInt: case VarType::Word:
    case VarType::Integer: case VarType::LongWord: case VarType::Int64: case VarType::Char:
      v.type_ = kind;
      break;
    default:
      throw EVariantError("Not an integer variant kind");
  }
  // The value is stored already cut, so rawInt on the result lies in the kind's range.
  v.data_ = cutToKind(kind, value);
  return v;
}

Variant Variant::OfFloat(VarType kind, double value) {
  if (kind != VarType::Single && kind != VarType::Double && kind != VarType::Date)
    throw EVariantError("Not a floating-point variant kind");
  Variant v;
  v.type_ = kind;
  // Single values are rounded through float on the way in, so the stored double carries only float
  // precision: 0.1 is kept as 0.100000001490116...
  v.data_ = kind == VarType::Single ? static_cast<double>(static_cast<float>(value)) : value;
  return v;
}

Variant Variant::Currency(int64_t scaled) {
  Variant v;
  v.type_ = VarType::Currency;
  // The value is the amount times 10000; rawFloat divides it back, so 12345 reads as 1.2345.
  v.data_ = scaled;
  return v;
}

bool Variant::isOrdinal() const {
  switch (type_) {
    case VarType::ShortInt: case VarType::Byte: case VarType::SmallInt: case VarType::Word:
    case VarType::Integer: case VarType::LongWord: case VarType::Int64:
      return true;
    default:
      return false;
  }
}

bool Variant::isFloat() const {
  return type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Currency ||
         type_ == VarType::Date;
}

bool Variant::isText() const {
  return type_ == VarType::UString || type_ == VarType::OleStr || type_ == VarType::String ||
         type_ == VarType::Char;
}

// Booleans read as 1 or 0 here, unlike AsInt64, which gives -1 for True; any other storage reads
// as 0.
int64_t Variant::rawInt() const {
  if (auto p = std::get_if<int64_t>(&data_)) return *p;
  if (auto b = std::get_if<bool>(&data_)) return *b ? 1 : 0;
  return 0;
}

double Variant::rawFloat() const {
  // Currency is checked first because its scaled integer sits in the int64_t slot, not in the
  // double slot.
  if (type_ == VarType::Currency) return static_cast<double>(rawInt()) / 10000.0;
  if (auto p = std::get_if<double>(&data_)) return *p;
  return 0;
}

int64_t Variant::AsInt64() const {
  if (isOrdinal()) return rawInt();
  switch (type_) {
    // True converts to -1, the all-bits-set form, not to 1.
    case VarType::Boolean: return std::get<bool>(data_) ? -1 : 0;
    case VarType::Single: case VarType::Double: case VarType::Date: case VarType::Currency: {
      const double d = rawFloat();
      const double r = std::nearbyint(d);  // banker's rounding, as variant conversion does
      // The bounds are -2^63 and 2^63. A rounded value outside them, or a NaN (which fails both
      // comparisons), cannot be cast without undefined behaviour and is refused. Under the default
      // rounding mode 2.5 becomes 2 and 3.5 becomes 4.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) cannotConvert(type_, "Int64");
      return static_cast<int64_t>(r);
    }
    case VarType::UString: case VarType::OleStr: case VarType::String: case VarType::Char: {
      int64_t v;
      // Whole-number text is tried first so that values beyond double precision stay exact. Text
      // such as "1e3" or "2.5" falls back to the float parse and is rounded, giving 1000 and 2;
      // the 9.2e18 bound keeps the cast within int64 range.
      if (!TextToInt64(AsString(), v)) {
        double d;
        if (!TextToFloat(AsString(), d) || !(std::fabs(d) < 9.2e18)) cannotConvert(type_, "Int64");
        v = static_cast<int64_t>(std::nearbyint(d));
      }
      return v;
    }
    default:
      cannotConvert(type_, "Int64");
  }
}

int32_t Variant::AsInt32() const {
  // Integer kinds and Boolean keep their low 32 bits, so a LongWord of 4294967295 gives -1 and an
  // Int64 of 2^32 + 1 gives 1 rather than an error.
  if (isOrdinal() || type_ == VarType::Boolean)
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(AsInt64())));
  const int64_t v = AsInt64();
  if (isText()) {
    // Hexadecimal text may name all 32 bits ("$FFFFFFFF" is -1); decimal text must fit.
    if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) cannotConvert(type_, "Integer");
    return static_cast<int32_t>(static_cast<uint32_t>(v));
  }
  // Floats must round into the signed 32-bit range: 2147483647.4 passes, 2147483648.0 throws.
  if (v < INT32_MIN || v > INT32_MAX) cannotConvert(type_, "Integer");
  return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
  if (isOrdinal()) return static_cast<double>(rawInt());
  if (isFloat()) return rawFloat();
  if (type_ == VarType::Boolean) return std::get<bool>(data_) ? -1.0 : 0.0;
  if (isText()) {
    double d;
    if (!TextToFloat(AsString(), d)) cannotConvert(type_, "Double");
    return d;
  }
  cannotConvert(type_, "Double");
}

bool Variant::AsBoolean() const {
  if (type_ == VarType::Boolean) return std::get<bool>(data_);
  if (isOrdinal()) return rawInt() != 0;
  if (isFloat()) return rawFloat() != 0;
  if (isText()) {
    // Text matches "true" and "false" in any ASCII case, then falls back to numbers: "0" is False,
    // "-1" or "0.5" True; anything else reaches the throw.
    const std::u16string s = AsciiLower(AsString());
    if (s == u"true") return true;
    if (s == u"false") return false;
    double d;
    if (TextToFloat(s, d)) return d != 0;
  }
  cannotConvert(type_, "Boolean");
}

std::u16string Variant::AsString() const {
  // Array is refused here even though VarToStr can join arrays, and Empty and Null throw instead
  // of giving "" as VarToStr would.
  if (type_ == VarType::Empty || type_ == VarType::Null || type_ == VarType::Array)
    cannotConvert(type_, "UnicodeString");
  return VarToStr(*this);
}

std::string Variant::AsAnsi() const {
  // An AnsiString kind returns its stored bytes untouched; every other kind goes through 16-bit
  // text and is re-encoded as UTF-8.
  if (auto p = rawAnsi()) return *p;
  return Utf16ToUtf8(AsString());
}

const TVariantArray& Variant::AsArray() const {
  if (type_ != VarType::Array) cannotConvert(type_, "Array");
  return *std::get<std::shared_ptr<const TVariantArray>>(data_);
}

bool Variant::operator==(const Variant& o) const {
  if (type_ != o.type_) return false;
  // Arrays compare element by element with this same operator, recursively; the shared pointers
  // themselves are not compared.
  if (type_ == VarType::Array) return AsArray() == o.AsArray();
  // The kind must match too, so Integer 1 and Int64 1 differ, and a Double NaN never equals
  // itself.
  return data_ == o.data_;
}

const char* VarTypeName(VarType t) {
  switch (t) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::SmallInt: return "SmallInt";
    case VarType::Integer: return "Integer";
    case VarType::Single: return "Single";
    case VarType::Double: return "Double";
    case VarType::Currency: return "Currency";
    case VarType::Date: return "Date";
    case VarType::OleStr: return "OleStr";
    case VarType::Boolean: return "Boolean";
    case VarType::ShortInt: return "ShortInt";
    case VarType::Byte: return "Byte";
    case VarType::Word: return "Word";
    case VarType::LongWord: return "LongWord";
    case VarType::Int64: return "Int64";
    case VarType::Char: return "Char";
    case VarType::String: return "String";
    case VarType::UString: return "UnicodeString";
    case VarType::Array: return "Array";
  }
  return "Unknown";
}

std::u16string VarToStr(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty: case VarType::Null: return {};
    case VarType::Boolean: return v.rawInt() ? u"True" : u"False";
    // The stored code 0..255 becomes one UTF-16 unit of the same value.
    case VarType::Char: return std::u16string(1, static_cast<char16_t>(v.rawInt()));
    case VarType::UString: case VarType::OleStr: return *v.rawString();
    case VarType::String: return AnsiToWide(*v.rawAnsi());
    case VarType::Single: case VarType::Double: case VarType::Date: case VarType::Currency:
      // Currency reads through rawFloat, so 12345 prints as "1.2345".
      return FloatToText(v.rawFloat());
    case VarType::Array: {
      std::u16string r;
      // Elements are joined with commas and nested arrays flatten into the same list, so [1,[2,3]]
      // prints as "1,2,3".
      for (const auto& e : v.AsArray()) {
        if (!r.empty()) r += u',';
        r += VarToStr(e);
      }
      return r;
    }
    default:
      // Every integer kind prints as plain signed decimal.
      return Ascii16(std::to_string(v.rawInt()));
  }
}

std::string VarToUtf8(const Variant& v) { return Utf16ToUtf8(VarToStr(v)); }

// Leading blanks are skipped but trailing ones are not, so "42 " is rejected. A sign comes before
// "$" or "0x" ("-$1" gives -1), and nothing may follow the digits.
bool TextToInt64(std::u16string_view s, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') { base = 16; ++i; }
  else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) { base = 16; i += 2; }
  // Empty text, or a sign or prefix with no digits after it, is refused.
  if (i >= s.size()) return false;
  uint64_t acc = 0;
  // Decimal limits differ by sign to admit INT64_MIN: positive text may reach 2^63-1 and negative
  // text 2^63. Hexadecimal may use all 64 bits, so "$FFFFFFFFFFFFFFFF" yields -1 through the final
  // cast.
  const uint64_t limit = base == 16 ? UINT64_MAX : (neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1);
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    // Checks acc*base+d <= limit without overflow. For "9223372036854775808" the last step has acc
    // 922337203685477580 and d 8. (limit-8)/10 is 922337203685477579 when positive, so the check
    // fails, but 922337203685477580 when negative, so "-9223372036854775808" passes.
    if (acc > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Negation is done in unsigned arithmetic so that 2^63 maps onto INT64_MIN without signed
  // overflow.
  out = static_cast<int64_t>(neg ? uint64_t{0} - acc : acc);
  return true;
}

// Blanks are trimmed at both ends, and only digits, the separator, signs and e/E may remain, which
// rules out "inf", "nan" and hexadecimal forms before strtod sees them.
bool TextToFloat(std::u16string_view s, double& out, char16_t sep) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  if (b == e) return false;
  std::string ascii;
  bool digits = false;
  for (size_t i = b; i < e; ++i) {
    const char16_t c = s[i];
    if (c >= u'0' && c <= u'9') { ascii.push_back(static_cast<char>(c)); digits = true; }
    else if (c == sep) ascii.push_back('.');
    else if (c == u'+' || c == u'-' || c == u'e' || c == u'E') ascii.push_back(static_cast<char>(c));
    else return false;
  }
  // Text made only of signs, separators or exponent letters, such as "-." or "e", is refused.
  if (!digits) return false;
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(ascii.c_str(), &end);
  // strtod must consume the whole rebuilt text, so "1e" or "1-2" fail. Results that overflow to
  // infinity are refused too: "1e999" gives false.
  if (end != ascii.c_str() + ascii.size() || !std::isfinite(d)) return false;
  out = d;
  return true;
}

// Formats with %.15G, drops trailing mantissa zeros and a bare point, swaps "." for the separator,
// and rewrites the exponent without "+" or leading zeros: 1e-5 gives "1E-5", 1e20 gives "1E20",
// 1.0/3 gives "0.333333333333333".
std::u16string FloatToText(double v, char16_t sep) {
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s(buf);
  std::string mant = s, exp;
  if (auto p = s.find('E'); p != std::string::npos) {
    mant = s.substr(0, p);
    exp = s.substr(p + 1);
  }
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  std::u16string r;
  for (char c : mant) r.push_back(c == '.' ? sep : static_cast<char16_t>(c));
  if (!exp.empty()) {
    r.push_back(u'E');
    size_t i = 0;
    if (exp[0] == '-') { r.push_back(u'-'); i = 1; }
    else if (exp[0] == '+') i = 1;
    while (i + 1 < exp.size() && exp[i] == '0') ++i;
    for (; i < exp.size(); ++i) r.push_back(static_cast<char16_t>(exp[i]));
  }
  return r;
}

}  // namespace reelwink

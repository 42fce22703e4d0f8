/*
 * Turns a Program into a little-endian byte image and back, and classifies type kinds for the rest
 * of the engine. Serialize writes the tables in a fixed order through Writer, then puts a 20-byte
 * header in front: magic, version, body size and a checksum of the body. Deserialize checks that
 * header, then reads the same tables in the same order through Reader. Reader records any overrun
 * in a flag that stays set, so the tables are read without per-field checks and tested once at the
 * end. Last, validate makes sure every stored index names an existing entry.
 */
#include "platform/pascalscript/ByteCode.h"

#include <cstring>

namespace pascalscript {

// Unlike IsOrdinal, Bool, Char, WChar and Enum are excluded here, while Pointer counts as an
// integer.
bool IsInteger(TK k) {
  switch (k) {
    case TK::S8: case TK::U8: case TK::S16: case TK::U16: case TK::S32: case TK::U32:
    case TK::S64: case TK::Pointer:
      return true;
    default:
      return false;
  }
}

bool IsFloat(TK k) {
  return k == TK::Single || k == TK::Double || k == TK::Extended || k == TK::Currency;
}

namespace {

constexpr char kMagic[4] = {'R', 'W', 'P', 'S'};
constexpr uint32_t kVersion = 1;
// Bounds that no real script comes near; they keep a crafted header from asking for huge tables.
constexpr uint64_t kMaxCount = 1u << 24;
// Caps the longest child-to-parent chain that validate accepts, counting a leaf as depth 1.
constexpr int kMaxTreeDepth = 1500;

// Checksum of the body: FNV-1a over 8-byte words (then the tail bytes), fast enough to run on
// every load.
uint64_t checksum(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h ^= w;
    h *= 1099511628211ull;
    // Folds high bits back down: a whole-word xor followed by a multiply only carries bits upward.
    h ^= h >> 29;
  }
  // Bytes past the last full word are mixed in one at a time; a 13-byte body takes one word, then
  // 5 single bytes.
  for (; i < s.size(); ++i) {
    h ^= static_cast<unsigned char>(s[i]);
    h *= 1099511628211ull;
  }
  return h;
}

// Appends fields to a string, least significant byte first. Strings are a u32 length followed by
// the data; wstr counts UTF-16 code units and writes the low byte of each first.
class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out_.append(b, 4);
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void i64(int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    u32(static_cast<uint32_t>(u));
    u32(static_cast<uint32_t>(u >> 32));
  }
  void str(std::string_view s) { u32(static_cast<uint32_t>(s.size())); out_.append(s); }
  void wstr(std::u16string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    for (char16_t c : s) { u8(static_cast<uint8_t>(c)); u8(static_cast<uint8_t>(c >> 8)); }
  }
  void ints(const std::vector<int32_t>& v) { u32(static_cast<uint32_t>(v.size())); for (auto x : v) i32(x); }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// Never throws: a read past the end clears ok_ and returns 0, and u32 also moves pos_ to the end
// so every later read fails too.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  uint8_t u8() {
    if (pos_ + 1 > in_.size()) { ok_ = false; return 0; }
    return static_cast<uint8_t>(in_[pos_++]);
  }
  uint32_t u32() {
    if (pos_ + 4 > in_.size()) { ok_ = false; pos_ = in_.size(); return 0; }
    const auto* b = reinterpret_cast<const unsigned char*>(in_.data() + pos_);
    pos_ += 4;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  int64_t i64() {
    const uint64_t lo = u32();
    const uint64_t hi = u32();
    return static_cast<int64_t>(lo | (hi << 32));
  }
  // Refuses a count whose entries could not fit in the bytes left, so a crafted count cannot force
  // a huge resize. For example, 1000 nodes of at least 33 bytes each need 33000 bytes remaining.
  // pos_ never passes in_.size(), so the subtraction cannot wrap.
  uint32_t count(size_t minBytesEach) {
    const uint32_t n = u32();
    if (n > kMaxCount || static_cast<uint64_t>(n) * minBytesEach > in_.size() - pos_) { ok_ = false; return 0; }
    return n;
  }
  std::string str() {
    const uint32_t n = count(1);
    if (!ok_) return {};
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  std::u16string wstr() {
    const uint32_t n = count(2);
    std::u16string s;
    s.reserve(n);
    // Stops at the first failed read, leaving a shorter string that the final ok() check rejects.
    for (uint32_t i = 0; i < n && ok_; ++i) {
      const uint16_t lo = u8();
      const uint16_t hi = u8();
      s.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return s;
  }
  // A failed count returns 0, which gives an empty vector.
  std::vector<int32_t> ints() {
    const uint32_t n = count(4);
    std::vector<int32_t> v(n);
    for (auto& x : v) x = i32();
    return v;
  }
  bool atEnd() const { return pos_ == in_.size(); }

 private:
  std::string_view in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Each parameter takes 5 bytes (type and mode), which is the minimum that Deserialize passes to
// count for a parameter list.
void writeSig(Writer& w, const Signature& s) {
  w.u32(static_cast<uint32_t>(s.params.size()));
  for (const auto& p : s.params) { w.i32(p.type); w.u8(p.mode); }
  w.i32(s.result);
}

}  // namespace

uint64_t ByteCodeChecksum(std::string_view body) { return checksum(body); }

// The section order here (types, sigs, routines, imports, strings, astrings, globals, nodes,
// lists) must match Deserialize exactly. The compile-time TypeDef fields are not written, and op
// is stored in a single byte.
std::string Serialize(const Program& p) {
  Writer w;
  w.u32(static_cast<uint32_t>(p.types.size()));
  for (const auto& t : p.types) {
    w.u8(static_cast<uint8_t>(t.kind));
    w.str(t.name);
    w.i32(t.elem); w.i64(t.lo); w.i64(t.hi);
    w.ints(t.fields);
    w.i32(t.parent); w.i32(t.sig);
  }
  w.u32(static_cast<uint32_t>(p.sigs.size()));
  for (const auto& s : p.sigs) writeSig(w, s);
  w.u32(static_cast<uint32_t>(p.routines.size()));
  for (const auto& r : p.routines) { w.str(r.name); w.i32(r.sig); w.i32(r.body); w.ints(r.slotTypes); }
  w.u32(static_cast<uint32_t>(p.imports.size()));
  for (const auto& im : p.imports) { w.u8(static_cast<uint8_t>(im.kind)); w.str(im.name); w.i32(im.cls); w.i32(im.sig); }
  w.u32(static_cast<uint32_t>(p.strings.size()));
  for (const auto& s : p.strings) w.wstr(s);
  w.u32(static_cast<uint32_t>(p.astrings.size()));
  for (const auto& s : p.astrings) w.str(s);
  w.ints(p.globalTypes);
  w.u32(static_cast<uint32_t>(p.nodes.size()));
  for (const auto& n : p.nodes) {
    w.u8(static_cast<uint8_t>(static_cast<uint16_t>(n.op)));
    w.i32(n.type); w.i32(n.a); w.i32(n.b); w.i32(n.c); w.i32(n.ls); w.i32(n.ln); w.i64(n.imm);
  }
  w.ints(p.lists);

  // 4 magic bytes + 4 version + 4 size + 8 checksum make the 20 bytes that Deserialize skips
  // before the body.
  std::string body = std::move(w.out());
  Writer h;
  for (char c : kMagic) h.u8(static_cast<uint8_t>(c));
  h.u32(kVersion);
  h.u32(static_cast<uint32_t>(body.size()));
  h.i64(static_cast<int64_t>(checksum(body)));
  return h.out() + body;
}

namespace {

bool inRange(int32_t v, size_t n) { return v >= 0 && static_cast<size_t>(v) < n; }
// -1 means "none" wherever a link is optional.
bool optRange(int32_t v, size_t n) { return v == -1 || inRange(v, n); }

// Record and static-array elements and record fields must point at earlier types, so no such type
// can contain itself. Other links only need to be in range.
bool validate(const Program& p, std::string& err) {
  const size_t nt = p.types.size(), ns = p.sigs.size();
  for (size_t ti = 0; ti < nt; ++ti) {
    const TypeDef& t = p.types[ti];
    if (t.kind >= TK::Count_ || !optRange(t.elem, nt) || !optRange(t.parent, nt) || !optRange(t.sig, ns)) {
      err = "bad type table";
      return false;
    }
    // Element and field types come before the type that holds them, so types cannot nest
    // themselves.
    if ((t.kind == TK::Record || t.kind == TK::SArray) && t.elem >= static_cast<int32_t>(ti)) { err = "bad type table"; return false; }
    for (auto f : t.fields) if (!inRange(f, ti)) { err = "bad record type"; return false; }
    // Bounds 1..10 give 10 elements; the span must be below 2^24.
    if (t.kind == TK::SArray && (t.hi < t.lo || t.hi - t.lo >= (1 << 24))) { err = "bad array bounds"; return false; }
  }
  for (const auto& s : p.sigs) {
    if (!optRange(s.result, nt)) { err = "bad signature"; return false; }
    for (const auto& pa : s.params) if (!inRange(pa.type, nt) || pa.mode > PmOut) { err = "bad signature"; return false; }
  }
  for (const auto& im : p.imports)
    if (im.kind >= ImportKind::Count_ || !optRange(im.cls, nt) || !inRange(im.sig, ns)) { err = "bad import"; return false; }
  for (auto g : p.globalTypes) if (!inRange(g, nt)) { err = "bad global"; return false; }
  // Every link points at an earlier node, so a single forward pass gives each node 1 plus the
  // deepest child's depth. Node 0 as a leaf has depth 1, and a node whose a is 0 has depth 2.
  std::vector<int> depth(p.nodes.size(), 0);
  for (size_t i = 0; i < p.nodes.size(); ++i) {
    const Node& n = p.nodes[i];
    if (n.op >= Op::Count_ || !optRange(n.type, nt)) { err = "bad node"; return false; }
    int d = 0;
    for (int32_t k : {n.a, n.b, n.c}) {
      if (k == -1) continue;
      if (!inRange(k, i)) { err = "bad node link"; return false; }
      d = std::max(d, depth[k]);
    }
    // ls and ln are checked as sizes so the child window stays inside p.lists; -1 entries in that
    // window are skipped like empty links.
    if (n.ls < 0 || n.ln < 0 || static_cast<size_t>(n.ls) + static_cast<size_t>(n.ln) > p.lists.size()) {
      err = "bad node list";
      return false;
    }
    for (int32_t j = 0; j < n.ln; ++j) {
      const int32_t k = p.lists[n.ls + j];
      if (k == -1) continue;
      if (!inRange(k, i)) { err = "bad node link"; return false; }
      d = std::max(d, depth[k]);
    }
    depth[i] = d + 1;
    if (depth[i] > kMaxTreeDepth) { err = "program nested too deeply"; return false; }
  }
  for (const auto& r : p.routines) {
    if (!inRange(r.sig, ns) || !inRange(r.body, p.nodes.size())) { err = "bad routine"; return false; }
    for (auto t : r.slotTypes) if (!inRange(t, nt)) { err = "bad routine"; return false; }
    // The frame needs one slot per parameter plus one for Result in a function; a signature with 2
    // parameters and a result needs at least 3 slot types.
    if (r.slotTypes.size() < p.sigs[r.sig].params.size() + (p.sigs[r.sig].result >= 0 ? 1 : 0)) {
      err = "bad routine frame";
      return false;
    }
  }
  return true;
}

}  // namespace

// p is reset first. On failure it may hold partly read tables, so only a true result makes it
// usable.
bool Deserialize(std::string_view bytes, Program& p, std::string& err) {
  p = Program{};
  Reader h(bytes);
  for (char c : kMagic) {
    if (h.u8() != static_cast<uint8_t>(c)) { err = "not a compiled script"; return false; }
  }
  if (h.u32() != kVersion) { err = "unsupported byte code version"; return false; }
  const uint32_t size = h.u32();
  const auto sum = static_cast<uint64_t>(h.i64());
  // An exact size match refuses both truncated bytes and trailing extra bytes before the checksum
  // is even computed.
  if (!h.ok() || bytes.size() != 20 + static_cast<size_t>(size)) { err = "truncated byte code"; return false; }
  const std::string_view body = bytes.substr(20);
  if (checksum(body) != sum) { err = "corrupt byte code"; return false; }

  Reader r(body);
  // The second argument of each count is no more than the fewest bytes one entry takes. A node,
  // for example, is 1 op byte, six 4-byte ints and an 8-byte imm, which makes 33.
  uint32_t n = r.count(30);
  p.types.resize(n);
  for (auto& t : p.types) {
    // kind and op are cast without checking here; validate refuses values at or past Count_
    // afterwards.
    t.kind = static_cast<TK>(r.u8());
    t.name = r.str();
    t.elem = r.i32(); t.lo = r.i64(); t.hi = r.i64();
    t.fields = r.ints();
    t.parent = r.i32(); t.sig = r.i32();
  }
  n = r.count(8);
  p.sigs.resize(n);
  for (auto& s : p.sigs) {
    const uint32_t np = r.count(5);
    s.params.resize(np);
    for (auto& pa : s.params) { pa.type = r.i32(); pa.mode = r.u8(); }
    s.result = r.i32();
  }
  n = r.count(16);
  p.routines.resize(n);
  for (auto& rt : p.routines) { rt.name = r.str(); rt.sig = r.i32(); rt.body = r.i32(); rt.slotTypes = r.ints(); }
  n = r.count(13);
  p.imports.resize(n);
  for (auto& im : p.imports) { im.kind = static_cast<ImportKind>(r.u8()); im.name = r.str(); im.cls = r.i32(); im.sig = r.i32(); }
  n = r.count(4);
  p.strings.resize(n);
  for (auto& s : p.strings) s = r.wstr();
  n = r.count(4);
  p.astrings.resize(n);
  for (auto& s : p.astrings) s = r.str();
  p.globalTypes = r.ints();
  n = r.count(33);
  p.nodes.resize(n);
  for (auto& nd : p.nodes) {
    nd.op = static_cast<Op>(r.u8());
    nd.type = r.i32(); nd.a = r.i32(); nd.b = r.i32(); nd.c = r.i32(); nd.ls = r.i32(); nd.ln = r.i32();
    nd.imm = r.i64();
  }
  p.lists = r.ints();
  // One failed read anywhere, or bytes left unread, refuses the whole program before validate
  // runs.
  if (!r.ok() || !r.atEnd()) { err = "malformed byte code"; return false; }
  return validate(p, err);
}

}  // namespace pascalscript

/*
 * Gives a script call's PChar routines (read, move, write, copy raw bytes) over the call's heap,
 * found through ScriptCallContext. A PChar with an address works on heap memory there. One without
 * an address works on its own text up to the first zero. Writes through an address give a fresh
 * PChar read back at that address.
 */
#include "scripting/ScriptPChar.h"

#include <cstring>

#include "platform/pascalscript/Exec.h"
#include "scripting/ScriptCallContext.h"

namespace reelwink {

namespace {
ScriptHeap& heap(pascalscript::TPSExec& ex) { return ScriptCallContext::Of(ex).Heap(); }
}  // namespace

std::string PCharText(pascalscript::TPSExec& ex, const TPSPChar& p) {
  if (p.address) return heap(ex).ReadPChar(p.address);
  return p.text.substr(0, p.text.find('\0'));
}

TPSPChar PCharAt(pascalscript::TPSExec& ex, uint32_t address) { return TPSPChar{heap(ex).PeekPChar(address), address}; }

TPSPChar PCharAdvance(pascalscript::TPSExec& ex, const TPSPChar& p, size_t offset) {
  if (p.address) return PCharAt(ex, static_cast<uint32_t>(p.address + offset));
  return TPSPChar{offset < p.text.size() ? p.text.substr(offset) : std::string(), 0};
}

TPSPChar PCharStore(pascalscript::TPSExec& ex, const TPSPChar& dest, size_t offset, std::string_view bytes, bool terminate) {
  if (!dest.address) {
    std::string t = dest.text.substr(0, dest.text.find('\0'));
    if (t.size() < offset) t.resize(offset, ' ');
    // Example: text "abcdef", offset 3, bytes "xy": with terminate t becomes "abc", then "abcxy";
    // without it, "abcxyf".
    if (terminate) t.resize(offset);
    t.replace(offset, std::min(bytes.size(), t.size() - offset), bytes);
    return TPSPChar{t.substr(0, t.find('\0')), 0};
  }
  const uint32_t at = static_cast<uint32_t>(dest.address + offset);
  // The terminator counts in the range checked; zero bytes and no terminator write nothing.
  const uint64_t n = bytes.size() + (terminate ? 1 : 0);
  if (n) {
    uint8_t* p = heap(ex).At(at, n);  // checks the whole range before a byte is written
    std::memmove(p, bytes.data(), bytes.size());
    if (terminate) p[bytes.size()] = 0;
  }
  return PCharAt(ex, dest.address);
}

std::string PCharBytes(pascalscript::TPSExec& ex, const TPSPChar& p, uint64_t count) {
  if (count == 0) return {};
  if (p.address) {
    const uint8_t* b = heap(ex).At(p.address, count);
    return std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(count));
  }
  const std::string t = p.text.substr(0, p.text.find('\0'));
  // Count may reach one past the text, to take its terminating zero: "ab" allows up to 3.
  if (count > t.size() + 1) throw pascalscript::EPSException(pascalscript::erException, u"Access violation: the text is shorter than the count");
  std::string r = t;
  r.push_back('\0');
  return r.substr(0, static_cast<size_t>(count));
}

}  // namespace reelwink

#pragma once
// Finding text in text in time linear in both lengths, for strings of any character type.
// The standard library's find compares the whole needle at each place of the text, so a long
// needle that almost matches everywhere costs the product of the two lengths: a site script
// could hold its thread for minutes with a single call. Long needles take the two-way search
// (Crochemore and Perrin), which needs no memory beyond a few numbers; short ones keep find,
// whose cost per place is bounded by the needle's length. Either way the search looks at the
// current call's stop signal (StopSignal.h) between pieces of the text.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/rtl/StopSignal.h"

namespace reelwink {

namespace textsearch {

// The maximal suffix of N[0, L) under the order of the characters (or its reverse) and its
// period; the suffix starts after the index given (-1: the whole needle).
template <class C>
std::pair<ptrdiff_t, ptrdiff_t> MaximalSuffix(const C* n, ptrdiff_t l, bool reverse) {
  ptrdiff_t ip = -1, jp = 0, k = 1, p = 1;
  while (jp + k < l) {
    const C a = n[ip + k], b = n[jp + k];
    if (a == b) {
      if (k == p) {
        jp += p;
        k = 1;
      } else {
        ++k;
      }
    } else if (reverse ? a < b : a > b) {
      jp += k;
      k = 1;
      p = jp - ip;
    } else {
      ip = jp++;
      k = p = 1;
    }
  }
  return {ip, p};
}

// Needles up to this length are found with find, in pieces of kPiece characters.
inline constexpr size_t kShortNeedle = 32;
inline constexpr size_t kPiece = size_t{1} << 18;

}  // namespace textsearch

// The first place at or after From where Needle occurs in Hay, or npos. An empty needle is
// found at From (when From lies within Hay).
template <class C>
size_t FindText(std::basic_string_view<C> hay, std::basic_string_view<C> needle, size_t from = 0) {
  using namespace textsearch;
  constexpr size_t npos = std::basic_string_view<C>::npos;
  if (from > hay.size() || needle.size() > hay.size() - from) return npos;
  if (needle.empty()) return from;
  if (needle.size() <= kShortNeedle) {
    // Each piece overlaps the next by the needle's length less one, so no place is missed.
    for (size_t at = from;; at += kPiece) {
      CheckStop();
      const size_t end = std::min(hay.size(), at + kPiece + needle.size() - 1);
      const size_t p = hay.substr(0, end).find(needle, at);
      if (p != npos) return p;
      if (end == hay.size()) return npos;
    }
  }
  const C* n = needle.data();
  const C* h = hay.data();
  const auto l = static_cast<ptrdiff_t>(needle.size());
  const auto last = static_cast<ptrdiff_t>(hay.size()) - l;  // the last place the needle fits
  // The critical factorisation: the later of the two maximal suffixes, with its period.
  auto [ms, p] = MaximalSuffix(n, l, false);
  const auto [ms2, p2] = MaximalSuffix(n, l, true);
  if (ms2 > ms) {
    ms = ms2;
    p = p2;
  }
  // A periodic needle remembers how much of its left part matched at the last place.
  ptrdiff_t mem0 = 0;
  if (p + ms + 1 <= l && std::equal(n, n + ms + 1, n + p)) {
    mem0 = l - p;
  } else {
    p = std::max(ms, l - ms - 1) + 1;
  }
  ptrdiff_t mem = 0;
  TStopCheck check(1 << 16);
  for (auto pos = static_cast<ptrdiff_t>(from); pos <= last;) {
    const C* at = h + pos;
    ptrdiff_t k = std::max(ms + 1, mem);
    const ptrdiff_t right = k;
    while (k < l && n[k] == at[k]) ++k;
    check.Steps(static_cast<uint64_t>(k - right + 1));
    if (k < l) {
      pos += k - ms;
      mem = 0;
      continue;
    }
    k = ms + 1;
    while (k > mem && n[k - 1] == at[k - 1]) --k;
    check.Steps(static_cast<uint64_t>(ms + 1 - k + 1));
    if (k <= mem) return static_cast<size_t>(pos);
    pos += p;
    mem = mem0;
  }
  return npos;
}

inline size_t FindText(std::u16string_view hay, std::u16string_view needle, size_t from = 0) {
  return FindText<char16_t>(hay, needle, from);
}
inline size_t FindText(std::string_view hay, std::string_view needle, size_t from = 0) {
  return FindText<char>(hay, needle, from);
}

}  // namespace reelwink

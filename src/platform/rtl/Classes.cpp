/*
 * Provides the runtime's general containers and streaming. TStrings builds line handling,
 * name=value pairs, delimited text and file loading entirely on a few virtual accessors (Get, Put,
 * Insert, Delete, GetObject, PutObject, Clear), which TStringList supplies over a vector with
 * optional sorting and duplicate rules. TList, TBits and TCollection keep pointers, bits and items
 * that register themselves with their collection; TComponent keeps an ownership tree plus mutual
 * free-notification lists, and actions keep lists of links that point back at them. TParser splits
 * a text read from a stream into tokens, while TReader and TWriter move tagged binary values: one
 * tag byte, then the value's bytes. Bulk edits are bracketed by BeginUpdate and EndUpdate so that
 * change events fire once per batch.
 */
#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/rtl/StopSignal.h"
#include "platform/rtl/WideString.h"

namespace reelwink {

namespace {

// The format must take exactly one int; snprintf cuts anything past 159 characters, so a long
// message is truncated rather than overflowing the buffer.
std::string FormatIndex(const char* format, int index) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, index);
    return buf;
}

// Only ASCII letters change, for example 'q' (0x71) becomes 'Q' (0x51); bytes of 0x80 and above
// pass unchanged, so case-insensitive comparisons here never fold non-ASCII text.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Identifiers are ASCII only: a letter or underscore first, then letters, digits or underscores.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Gives 0 to 15, or -1 for anything else; lower-case digits are folded first, so 'b' and 'B' both
// give 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = FoldAscii(c);
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Lengths are compared first, so texts of different sizes are never equal even when one is a
// prefix of the other.
bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

}  // namespace

// Always throws; it never returns to its caller.
void RaiseNotSupported(std::string_view what) {
    throw ENotSupportedError(std::string(what) + " is not supported on this platform");
}

// ---------------------------------------------------------------- TPersistent

void TPersistent::Assign(TPersistent* source) {
    // The copy is handed to the source's AssignTo, so the source's class decides how it fills this
    // object; a null source always raises EAssignError.
    if (source) {
        source->AssignTo(this);
        return;
    }
    throw EAssignError(std::string("Cannot assign a nil to a ") + ClassName());
}

// The base class knows no way to copy itself, so it always raises; a class that can copy into
// another overrides this or the receiver's Assign.
void TPersistent::AssignTo(TPersistent* dest) const {
    throw EAssignError(std::string("Cannot assign a ") + ClassName() + " to a " + dest->ClassName());
}

// ---------------------------------------------------------------- TStrings

void TStrings::Error(const char* format, int index) const { throw EStringListError(FormatIndex(format, index)); }

// Valid indexes run from 0 to limit - 1; Error throws, so nothing after a failed check runs.
void TStrings::CheckIndex(int index, int limit) const {
    if (index < 0 || index >= limit) Error("List index out of bounds (%d)", index);
}

// The object is read before Delete, because deleting the line loses it; InsertObject then puts
// line and object back at the same index.
void TStrings::Put(int index, const std::string& s) {
    void* object = GetObject(index);
    Delete(index);
    InsertObject(index, s, object);
}

// Appending is an Insert at the current count, so the returned index is the count before the call.
int TStrings::Add(const std::string& s) {
    const int index = GetCount();
    Insert(index, s);
    return index;
}

// The object goes to whatever index Add returned; on a sorted TStringList that ignores duplicates
// this is the existing equal line, whose object is then replaced.
int TStrings::AddObject(const std::string& s, void* object) {
    const int index = Add(s);
    PutObject(index, object);
    return index;
}

void TStrings::AddStrings(const TStrings& strings) {
    // A list added to itself adds its own lines once.
    const std::vector<std::string> lines = strings.ToVector();
    std::vector<void*> objects;
    for (int i = 0; i < strings.GetCount(); ++i) objects.push_back(strings.GetObject(i));
    // One update bracket around the whole loop lets change events fire once for the batch instead
    // of once per line.
    BeginUpdate();
    try {
        // Step gives a requested stop a chance to end a long loop; the catch below then balances
        // BeginUpdate before the exception leaves.
        TStopCheck check;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            check.Step();
            AddObject(lines[i], objects[i]);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Insert creates the line with no object, so the object is attached in a second step at the same
// index.
void TStrings::InsertObject(int index, const std::string& s, void* object) {
    Insert(index, s);
    PutObject(index, object);
}

// Both indexes are checked before anything changes, so a bad index leaves the list as it was.
void TStrings::Exchange(int index1, int index2) {
    CheckIndex(index1, GetCount());
    CheckIndex(index2, GetCount());
    BeginUpdate();
    // The first line and object are copied out before they are overwritten by the second.
    const std::string s1 = Get(index1);
    void* o1 = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s1);
    PutObject(index2, o1);
    EndUpdate();
}

void TStrings::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    CheckIndex(curIndex, GetCount());
    CheckIndex(newIndex, GetCount());
    BeginUpdate();
    const std::string s = Get(curIndex);
    void* object = GetObject(curIndex);
    Delete(curIndex);
    InsertObject(newIndex, s, object);
    EndUpdate();
}

// Another TStrings is copied line by line with its objects; any other source goes to
// TPersistent::Assign, which asks the source to copy itself.
void TStrings::Assign(TPersistent* source) {
    if (auto* other = dynamic_cast<TStrings*>(source)) {
        // Assigning a list to itself returns at once, since the Clear below would empty the source
        // before it is copied.
        if (other == this) return;
        const std::vector<std::string> lines = other->ToVector();
        std::vector<void*> objects;
        for (int i = 0; i < other->GetCount(); ++i) objects.push_back(other->GetObject(i));
        BeginUpdate();
        Clear();
        for (std::size_t i = 0; i < lines.size(); ++i) AddObject(lines[i], objects[i]);
        EndUpdate();
        return;
    }
    TPersistent::Assign(source);
}

// Lines are compared exactly, whatever CaseSensitive says, and the attached objects are ignored.
bool TStrings::Equals(const TStrings& other) const {
    if (GetCount() != other.GetCount()) return false;
    for (int i = 0; i < GetCount(); ++i)
        if (Get(i) != other.Get(i)) return false;
    return true;
}

// Calls nest; only the outermost one changes the update state, and the count tells how deep the
// nesting is.
void TStrings::BeginUpdate() {
    // The state changes before the count, so OnChanging still fires for the whole batch.
    if (FUpdateCount == 0) SetUpdateState(true);
    ++FUpdateCount;
}

// An extra EndUpdate at count zero does nothing; when the count returns to zero the state change
// runs with the count already at zero, so the change event can fire.
void TStrings::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

// Compares unsigned bytes, folding ASCII letters when the list is not case-sensitive; a shorter
// string that is a prefix of the longer one sorts first. For example "ab" against "abc" gives -1,
// and without case sensitivity "B" against "a" compares 'B' (66) with 'A' (65) and gives 1.
int TStrings::CompareStrings(const std::string& a, const std::string& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(FCaseSensitive ? a[i] : FoldAscii(a[i]));
        const auto y = static_cast<unsigned char>(FCaseSensitive ? b[i] : FoldAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A linear search using CompareStrings, so it follows the CaseSensitive setting.
int TStrings::IndexOf(const std::string& s) const {
    TStopCheck check;
    for (int i = 0; i < GetCount(); ++i) {
        check.Step();
        if (CompareStrings(Get(i), s) == 0) return i;
    }
    return -1;
}

// A line's name is the text before its first separator; a line without a separator never matches,
// and "a=b=c" has the name "a".
int TStrings::IndexOfName(const std::string& name) const {
    TStopCheck check;
    for (int i = 0; i < GetCount(); ++i) {
        check.Step();
        const std::string s = Get(i);
        const std::size_t p = s.find(NameValueSeparator);
        if (p != std::string::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
    }
    return -1;
}

int TStrings::IndexOfObject(const void* object) const {
    for (int i = 0; i < GetCount(); ++i)
        if (GetObject(i) == object) return i;
    return -1;
}

// Gives an empty name for a line without a separator; Get raises for a bad index.
std::string TStrings::Names(int index) const {
    const std::string s = Get(index);
    const std::size_t p = s.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

// Everything after the first separator is the value, so an empty result means either no such name
// or an empty value.
std::string TStrings::Values(const std::string& name) const {
    const int i = IndexOfName(name);
    if (i < 0) return {};
    const std::string s = Get(i);
    return s.substr(s.find(NameValueSeparator) + 1);
}

// An empty value removes the name's line; a new name gets a blank line from Add, which Put then
// fills with name, separator and value.
void TStrings::SetValues(const std::string& name, const std::string& value) {
    int i = IndexOfName(name);
    if (!value.empty()) {
        if (i < 0) i = Add("");
        Put(i, name + NameValueSeparator + value);
    } else if (i >= 0) {
        Delete(i);
    }
}

std::string TStrings::ValueFromIndex(int index) const {
    // A line without a separator has no value (rather than losing its first character).
    const std::string s = Get(index);
    const std::size_t p = s.find(NameValueSeparator);
    // "key=" gives an empty value and "k=v=w" gives "v=w".
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

// A negative index appends a blank line first, whose name is empty, so setting "x" that way yields
// the line "=x"; an empty value deletes the line at a valid index.
void TStrings::SetValueFromIndex(int index, const std::string& value) {
    if (!value.empty()) {
        if (index < 0) index = Add("");
        Put(index, Names(index) + NameValueSeparator + value);
    } else if (index >= 0) {
        Delete(index);
    }
}

// Each line, the last included, is followed by LineBreak; an empty list gives an empty text.
std::string TStrings::Text() const {
    std::string r;
    TStopCheck check;
    for (int i = 0; i < GetCount(); ++i) {
        check.Step();
        r += Get(i);
        r += LineBreak;
    }
    return r;
}

// CR, LF and CR LF each end one line, and a final break adds no empty line: "a\r\n\r\nb" gives
// "a", "" and "b", and "a\n" gives just "a".
void TStrings::SetText(std::string_view text) {
    BeginUpdate();
    try {
        Clear();
        std::size_t i = 0;
        TStopCheck check;
        while (i < text.size()) {
            check.Step();
            std::size_t j = i;
            while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
            Add(std::string(text.substr(i, j - i)));
            // CR is taken before LF, so a CR LF pair counts as a single break, while LF followed
            // by CR is two breaks.
            if (j < text.size() && text[j] == '\r') ++j;
            if (j < text.size() && text[j] == '\n') ++j;
            i = j;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TStrings::DelimitedText() const { return JoinDelimited(Delimiter, QuoteChar, StrictDelimiter); }

// A line is quoted when it holds the quote character, the delimiter or, unless strict, a byte up
// to space; quoting doubles inner quote characters, so a"b becomes "a""b" with a double-quote
// QuoteChar.
std::string TStrings::JoinDelimited(char delimiter, char quoteChar, bool strict) const {
    const int n = GetCount();
    // A single empty line is written as two quote characters so that it reads back as one empty
    // line, not as an empty list; an empty list gives an empty text.
    if (n == 1 && Get(0).empty()) return std::string(2, quoteChar);
    std::string r;
    TStopCheck check;
    for (int i = 0; i < n; ++i) {
        check.Step();
        std::string s = Get(i);
        bool quote = false;
        for (char c : s) {
            if (c == '\0') break;
            // The scan stops at a zero byte, so bytes after it never cause quoting.
            if ((static_cast<unsigned char>(c) <= ' ' && !strict) || c == quoteChar || c == delimiter) {
                quote = true;
                break;
            }
        }
        if (quote) {
            std::string q(1, quoteChar);
            for (char c : s) {
                q += c;
                if (c == quoteChar) q += c;
            }
            q += quoteChar;
            s = std::move(q);
        }
        if (i) r += delimiter;
        r += s;
    }
    return r;
}

// Bytes 1 to 32 count as blanks. Without StrictDelimiter blanks are skipped around fields and also
// end an unquoted field, so "a, b" and "a b" both give "a" and "b"; with it only the delimiter
// ends a field and blanks stay in it. In a quoted field a doubled quote stands for one quote, and
// a missing closing quote takes the rest of the text.
void TStrings::SetDelimitedText(std::string_view text) {
    auto blank = [&](std::size_t p) {
        const auto c = static_cast<unsigned char>(text[p]);
        return c >= 1 && c <= ' ';
    };
    // The text ends at its first zero byte, as the text of a PChar would.
    const std::size_t end = std::min(text.size(), text.find('\0'));
    BeginUpdate();
    try {
        Clear();
        std::size_t p = 0;
        if (!StrictDelimiter)
            while (p < end && blank(p)) ++p;
        TStopCheck check;
        while (p < end) {
            check.Step();
            std::string s;
            if (text[p] == QuoteChar) {
                ++p;
                while (p < end) {
                    if (text[p] == QuoteChar) {
                        if (p + 1 < end && text[p + 1] == QuoteChar) {
                            s += QuoteChar;
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    s += text[p++];
                }
            } else {
                const std::size_t start = p;
                while (p < end && text[p] != Delimiter && (StrictDelimiter || static_cast<unsigned char>(text[p]) > ' ')) ++p;
                s.assign(text.substr(start, p - start));
            }
            Add(s);
            if (!StrictDelimiter)
                while (p < end && blank(p)) ++p;
            if (p < end && text[p] == Delimiter) {
                // A delimiter at the very end adds a final empty line, so "a," gives "a" and "",
                // which is how JoinDelimited writes those two lines.
                if (p + 1 >= end) Add("");
                ++p;
                if (!StrictDelimiter)
                    while (p < end && blank(p)) ++p;
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TStrings::CommaText() const { return JoinDelimited(',', '"', false); }

// The comma settings hold only during the parse; the list's own delimiter, quote and strictness
// are put back on both the normal and the exception path.
void TStrings::SetCommaText(std::string_view text) {
    const char delimiter = Delimiter, quote = QuoteChar;
    const bool strict = StrictDelimiter;
    Delimiter = ',';
    QuoteChar = '"';
    StrictDelimiter = false;
    try {
        SetDelimitedText(text);
    } catch (...) {
        Delimiter = delimiter;
        QuoteChar = quote;
        StrictDelimiter = strict;
        throw;
    }
    Delimiter = delimiter;
    QuoteChar = quote;
    StrictDelimiter = strict;
}

// Reads from the stream's current position to its end. A UTF-8 byte order mark is dropped; a
// UTF-16 one selects little- or big-endian byte pairs, which are converted to UTF-8, and an odd
// last byte is ignored. Text without a mark is taken as it is.
void TStrings::LoadFromStream(TStream& stream) {
    const std::int64_t size = stream.Size() - stream.Position();
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, size)), '\0');
    stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
    // compare on a shorter buffer reports a mismatch, so an empty or one-byte stream falls through
    // to the plain case.
    if (starts("\xEF\xBB\xBF")) {
        SetText(std::string_view(bytes).substr(3));
    } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        std::u16string wide;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            wide += static_cast<char16_t>(little ? a | (b << 8) : (a << 8) | b);
        }
        SetText(Utf16ToUtf8(wide));
    } else {
        SetText(bytes);
    }
}

// Writes Text() as is, with no byte order mark, from the stream's current position.
void TStrings::SaveToStream(TStream& stream) const {
    const std::string text = Text();
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void TStrings::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TStrings::SaveToFile(const std::string& fileName) const {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// A snapshot: later changes to the list do not alter the returned vector.
std::vector<std::string> TStrings::ToVector() const {
    std::vector<std::string> r;
    r.reserve(static_cast<std::size_t>(GetCount()));
    for (int i = 0; i < GetCount(); ++i) r.push_back(Get(i));
    return r;
}

// ---------------------------------------------------------------- TStringList

TStringList::~TStringList() {
    // Changing and Changed test these handlers, so once they are empty no callback can run during
    // the rest of the list's destruction.
    OnChange = nullptr;
    OnChanging = nullptr;
}

std::string TStringList::Get(int index) const {
    CheckIndex(index, GetCount());
    return FItems[static_cast<std::size_t>(index)].s;
}

void* TStringList::GetObject(int index) const {
    CheckIndex(index, GetCount());
    return FItems[static_cast<std::size_t>(index)].object;
}

// Replacing a line could break a sorted list's order, so a sorted list refuses it. FBytes stays
// the sum of ItemBytes over all lines: the old line's amount is taken off and the new one's added.
void TStringList::Put(int index, const std::string& s) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(index, GetCount());
    Changing();
    std::string& line = FItems[static_cast<std::size_t>(index)].s;
    FBytes -= ItemBytes(line);
    line = s;
    FBytes += ItemBytes(line);
    Changed();
}

// The object plays no part in the order, so it may be replaced on a sorted list too.
void TStringList::PutObject(int index, void* object) {
    CheckIndex(index, GetCount());
    Changing();
    FItems[static_cast<std::size_t>(index)].object = object;
    Changed();
}

// No index or sort check here; callers check the index, and Add chooses a sorted position.
// Changing fires before and Changed after the insert.
void TStringList::InsertItem(int index, const std::string& s, void* object) {
    Changing();
    const auto it = FItems.insert(FItems.begin() + index, Item{s, object});
    FBytes += ItemBytes(it->s);
    Changed();
}

// Unlike the other index checks, index may equal the count, which appends.
void TStringList::Insert(int index, const std::string& s) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    if (index < 0 || index > GetCount()) Error("List index out of bounds (%d)", index);
    InsertItem(index, s, nullptr);
}

// An unsorted list appends. A sorted list inserts at the place Find reports; when an equal line
// exists, dupIgnore returns its index without inserting, dupError raises, and dupAccept inserts
// next to it.
int TStringList::Add(const std::string& s) {
    int index;
    if (!FSorted) {
        index = GetCount();
    } else if (Find(s, index)) {
        switch (FDuplicates) {
            case TDuplicates::dupIgnore: return index;
            case TDuplicates::dupError: throw EStringListError("String list does not allow duplicates");
            case TDuplicates::dupAccept: break;
        }
    }
    InsertItem(index, s, nullptr);
    return index;
}

void TStringList::Delete(int index) {
    CheckIndex(index, GetCount());
    Changing();
    FBytes -= ItemBytes(FItems[static_cast<std::size_t>(index)].s);
    FItems.erase(FItems.begin() + index);
    Changed();
}

// An empty list returns before Changing, so clearing it fires no events.
void TStringList::Clear() {
    if (FItems.empty()) return;
    Changing();
    FItems.clear();
    FBytes = 0;
    Changed();
}

// Capacity below the count is refused; reserve only ever grows the storage.
void TStringList::SetCapacity(int capacity) {
    if (capacity < GetCount()) Error("List capacity out of bounds (%d)", capacity);
    FItems.reserve(static_cast<std::size_t>(capacity));
}

// String and object move together with one Changing and Changed pair, where the TStrings version
// fires events for each of its four puts.
void TStringList::Exchange(int index1, int index2) {
    CheckIndex(index1, GetCount());
    CheckIndex(index2, GetCount());
    Changing();
    std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
    Changed();
}

int TStringList::IndexOf(const std::string& s) const {
    if (!FSorted) return TStrings::IndexOf(s);
    int index;
    return Find(s, index) ? index : -1;
}

// A binary search that leaves index at the first line not below s, which is also the insert
// position when s is missing. For "a", "c", "e" and s = "d": mid 1 ("c" < "d") sets lo to 2, mid 2
// ("e" > "d") sets hi to 1, and index ends as 2.
bool TStringList::Find(const std::string& s, int& index) const {
    int lo = 0, hi = GetCount() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareStrings(FItems[static_cast<std::size_t>(mid)].s, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            // With dupAccept the search keeps going left so index lands on the first of several
            // equal lines; otherwise lo = mid ends the loop at once on a matching line.
            if (c == 0) {
                found = true;
                if (FDuplicates != TDuplicates::dupAccept) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

void TStringList::Sort() {
    CustomSort([](TStringList& list, int a, int b) { return list.CompareStrings(list.Get(a), list.Get(b)); });
}

// Does nothing on a sorted list or one of fewer than two lines. The permutation is sorted while
// FItems stays in place, so compare can read lines by their indexes throughout; a stop raised
// during the sort leaves the lines in their old order. std::stable_sort keeps equal lines in their
// old relative order.
void TStringList::CustomSort(const std::function<int(TStringList&, int, int)>& compare) {
    if (FSorted || GetCount() < 2) return;
    Changing();
    // Sort a permutation, asking compare about the lines in their current places.
    std::vector<int> order(FItems.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // A script call that must stop does not wait for the sort of a long list.
    TStopCheck check;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        check.Step();
        return compare(*this, a, b) < 0;
    });
    std::vector<Item> sorted;
    sorted.reserve(FItems.size());
    // The items are moved into their new order in one pass and swapped in, so no line is copied.
    for (int i : order) sorted.push_back(std::move(FItems[static_cast<std::size_t>(i)]));
    FItems.swap(sorted);
    Changed();
}

// The sort must run while FSorted is still false, because CustomSort does nothing on a sorted
// list; switching sorting off keeps the current order.
void TStringList::SetSorted(bool value) {
    if (FSorted == value) return;
    if (value) Sort();
    FSorted = value;
}

// Changing case sensitivity changes the order, so a sorted list is sorted again, with FSorted
// cleared for the call because CustomSort skips sorted lists.
void TStringList::SetCaseSensitive(bool value) {
    if (value == FCaseSensitive) return;
    FCaseSensitive = value;
    if (FSorted) {
        FSorted = false;
        Sort();
        FSorted = true;
    }
}

// BeginUpdate calls this at count zero and EndUpdate after returning to zero, so the outermost
// bracket fires exactly one Changing and one Changed.
void TStringList::SetUpdateState(bool updating) {
    if (updating) Changing();
    else Changed();
}

void TStringList::Changed() {
    if (UpdateCount() == 0 && OnChange) OnChange();
}

void TStringList::Changing() {
    if (UpdateCount() == 0 && OnChanging) OnChanging();
}

// ---------------------------------------------------------------- TList

void TList::Error(const char* format, int index) { throw EListError(FormatIndex(format, index)); }

// FCapacity tracks the requested capacity separately from the vector; it grows through Expand when
// the count reaches it. Only a non-null item is announced with lnAdded.
int TList::Add(void* item) {
    const int index = Count();
    if (index == FCapacity) Expand();
    FItems.push_back(item);
    if (item) Notify(item, TListNotification::lnAdded);
    return index;
}

// Frees the storage and resets the capacity without sending lnDeleted for the items removed.
void TList::Clear() {
    FItems.clear();
    FItems.shrink_to_fit();
    FCapacity = 0;
}

// The item is announced as deleted only after it has left the list, and a null item is not
// announced.
void TList::Delete(int index) {
    if (index < 0 || index >= Count()) Error("List index out of bounds (%d)", index);
    void* item = FItems[static_cast<std::size_t>(index)];
    FItems.erase(FItems.begin() + index);
    if (item) Notify(item, TListNotification::lnDeleted);
}

// Swapping changes no membership, so no notification is sent.
void TList::Exchange(int index1, int index2) {
    if (index1 < 0 || index1 >= Count()) Error("List index out of bounds (%d)", index1);
    if (index2 < 0 || index2 >= Count()) Error("List index out of bounds (%d)", index2);
    std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
}

// Grows by 4 up to a capacity of 8, by 16 up to 64, then by a quarter: from 0 the steps are 4, 8,
// 12, 28, 44, 60, 76, then 95.
TList* TList::Expand() {
    if (Count() == FCapacity) SetCapacity(FCapacity + (FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4));
    return this;
}

// Removes the first occurrence and announces lnExtracted rather than lnDeleted; an item not in the
// list gives null.
void* TList::Extract(void* item) {
    const int i = IndexOf(item);
    if (i < 0) return nullptr;
    FItems.erase(FItems.begin() + i);
    Notify(item, TListNotification::lnExtracted);
    return item;
}

// Both go through Get, so on an empty list they raise rather than return null.
void* TList::First() const { return Get(0); }
void* TList::Last() const { return Get(Count() - 1); }

int TList::IndexOf(const void* item) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<std::size_t>(i)] == item) return i;
    return -1;
}

void TList::Insert(int index, void* item) {
    if (index < 0 || index > Count()) Error("List index out of bounds (%d)", index);
    if (Count() == FCapacity) Expand();
    FItems.insert(FItems.begin() + index, item);
    if (item) Notify(item, TListNotification::lnAdded);
}

// newIndex is checked against the count before the erase, and Get checks curIndex; no notification
// is sent.
void TList::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    if (newIndex < 0 || newIndex >= Count()) Error("List index out of bounds (%d)", newIndex);
    void* item = Get(curIndex);
    FItems.erase(FItems.begin() + curIndex);
    FItems.insert(FItems.begin() + newIndex, item);
}

// Returns the index the item had, or -1 when absent; Delete sends the notification.
int TList::Remove(void* item) {
    const int i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
}

// Removes every null entry without notifications, since nulls are never announced.
void TList::Pack() {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), nullptr), FItems.end());
}

void TList::Sort(const std::function<int(void*, void*)>& compare) {
    std::stable_sort(FItems.begin(), FItems.end(), [&](void* a, void* b) { return compare(a, b) < 0; });
}

// The upper bound is 1 << 27, that is 134217728 entries. Shrinking deletes from the end one at a
// time, so each non-null item removed is announced; growing pads with null, which is not.
void TList::SetCount(int count) {
    if (count < 0 || count > (1 << 27)) Error("List count out of bounds (%d)", count);
    if (count > FCapacity) SetCapacity(count);
    if (count < Count()) {
        while (Count() > count) Delete(Count() - 1);
    } else {
        FItems.resize(static_cast<std::size_t>(count), nullptr);
    }
}

// FCapacity records the request even though reserve never shrinks the vector.
void TList::SetCapacity(int capacity) {
    if (capacity < Count() || capacity > (1 << 27)) Error("List capacity out of bounds (%d)", capacity);
    FItems.reserve(static_cast<std::size_t>(capacity));
    FCapacity = capacity;
}

void* TList::Get(int index) const {
    if (index < 0 || index >= Count()) Error("List index out of bounds (%d)", index);
    return FItems[static_cast<std::size_t>(index)];
}

// Storing the same pointer again does nothing; otherwise the old item is announced as deleted
// before the new one as added.
void TList::Put(int index, void* item) {
    if (index < 0 || index >= Count()) Error("List index out of bounds (%d)", index);
    void* old = FItems[static_cast<std::size_t>(index)];
    if (old == item) return;
    FItems[static_cast<std::size_t>(index)] = item;
    if (old) Notify(old, TListNotification::lnDeleted);
    if (item) Notify(item, TListNotification::lnAdded);
}

// ---------------------------------------------------------------- TBits

bool TBits::Get(int index) const {
    // Reading past the end raises, while Put grows the set instead.
    if (index < 0 || index >= Size()) throw EBitsError("Bits index out of range");
    return FBits[static_cast<std::size_t>(index)];
}

// Writing past the end grows the set to index + 1 bits, new bits false; the limit is 1 << 28, that
// is 268435456 bits.
void TBits::Put(int index, bool value) {
    if (index < 0 || index >= (1 << 28)) throw EBitsError("Bits index out of range");
    if (index >= Size()) SetSize(index + 1);
    FBits[static_cast<std::size_t>(index)] = value;
}

void TBits::SetSize(int size) {
    if (size < 0 || size > (1 << 28)) throw EBitsError("Bits index out of range");
    FBits.resize(static_cast<std::size_t>(size), false);
}

// Gives the first clear bit, or Size when all are set, which is the next bit Put would add.
int TBits::OpenBit() const {
    for (int i = 0; i < Size(); ++i)
        if (!FBits[static_cast<std::size_t>(i)]) return i;
    return Size();
}

// ---------------------------------------------------------------- collections

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

// An item still in a collection removes itself from it, so deleting an item is enough to take it
// out.
TCollectionItem::~TCollectionItem() {
    if (FCollection) FCollection->RemoveItem(this);
}

// RemoveItem and InsertItem set FCollection themselves; each insertion also gives the item a new
// ID.
void TCollectionItem::SetCollection(TCollection* collection) {
    if (collection == FCollection) return;
    if (FCollection) FCollection->RemoveItem(this);
    if (collection) collection->InsertItem(this);
}

// The position in the collection's item vector, or -1 for an item outside any collection.
int TCollectionItem::Index() const {
    if (!FCollection) return -1;
    const auto& items = FCollection->FItems;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

// An item outside a collection, or one already at index, is left alone; an index outside 0 to
// count - 1 raises EListError before anything moves.
void TCollectionItem::SetIndex(int index) {
    const int cur = Index();
    if (cur < 0 || cur == index) return;
    auto& items = FCollection->FItems;
    if (index < 0 || index >= static_cast<int>(items.size()))
        throw EListError(FormatIndex("List index out of bounds (%d)", index));
    items.erase(items.begin() + cur);
    items.insert(items.begin() + index, this);
    FCollection->Changed();
}

// The name is not stored here; the call only tells the collection that something changed.
void TCollectionItem::SetDisplayName(const std::string&) {
    if (FCollection) FCollection->Changed();
}

// An item in a collection is named by the collection's path followed by its index in brackets, so
// the third item ends in "[2]".
std::string TCollectionItem::GetNamePath() const {
    if (!FCollection) return ClassName();
    return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

// Without a factory, the collection makes plain TCollectionItem objects.
TCollection::TCollection(TItemFactory itemFactory) : FItemFactory(std::move(itemFactory)) {
    if (!FItemFactory) FItemFactory = [](TCollection* c) { return new TCollectionItem(c); };
}

// The update count is forced to 1 so that the Changed calls made while clearing find it nonzero
// and never run Update on a collection being destroyed.
TCollection::~TCollection() {
    FUpdateCount = 1;
    Clear();
}

// The item's constructor may already have joined this collection through SetCollection; only an
// item that has not is attached here. A null from the factory is returned as it is.
TCollectionItem* TCollection::Add() {
    TCollectionItem* item = FItemFactory(this);
    if (item && item->Collection() != this) item->SetCollection(this);
    return item;
}

void TCollection::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Changed() {
    if (FUpdateCount == 0) Update(nullptr);
}

// Deleting the last item runs its destructor, which calls RemoveItem and shrinks FItems, so the
// loop ends once every item is gone; the raised update count keeps those removals from firing
// Changed until the single call at the end.
void TCollection::Clear() {
    if (FItems.empty()) return;
    ++FUpdateCount;
    while (!FItems.empty()) delete FItems.back();  // each item removes itself
    --FUpdateCount;
    Changed();
}

// Items raises for a bad index; the delete removes the item from the collection through its
// destructor.
void TCollection::Delete(int index) { delete Items(index); }

// IDs come from FNextID, which only grows, so an ID names at most one item of the collection.
TCollectionItem* TCollection::FindItemID(int id) const {
    for (TCollectionItem* item : FItems)
        if (item->ID() == id) return item;
    return nullptr;
}

// The new item is appended and then moved; valid indexes include the new item's own last place, so
// with 3 items Insert(3) stays at the end and Insert(4) raises, deleting the new item before the
// exception goes on.
TCollectionItem* TCollection::Insert(int index) {
    TCollectionItem* item = Add();
    try {
        item->SetIndex(index);
    } catch (...) {
        delete item;
        throw;
    }
    return item;
}

TCollectionItem* TCollection::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError(FormatIndex("List index out of bounds (%d)", index));
    return FItems[static_cast<std::size_t>(index)];
}

// The existing item keeps its place and takes the value's contents through Assign.
void TCollection::SetItems(int index, TCollectionItem* value) { Items(index)->Assign(value); }

// Assigning a collection to itself does nothing; otherwise it is cleared and gets one new item per
// source item, each filled by Assign, inside one update bracket.
void TCollection::Assign(TPersistent* source) {
    if (auto* other = dynamic_cast<TCollection*>(source)) {
        if (other == this) return;
        BeginUpdate();
        try {
            Clear();
            for (TCollectionItem* item : other->FItems) Add()->Assign(item);
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
        return;
    }
    TPersistent::Assign(source);
}

// Appends the item and gives it the next ID; Changed then reports the change unless an update is
// running.
void TCollection::InsertItem(TCollectionItem* item) {
    FItems.push_back(item);
    item->FCollection = this;
    item->FID = FNextID++;
    Changed();
}

// An item that is not in the list is still detached and still causes Changed.
void TCollection::RemoveItem(TCollectionItem* item) {
    const auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it != FItems.end()) FItems.erase(it);
    item->FCollection = nullptr;
    Changed();
}

// Two nulls are equal and a null never equals a collection; otherwise only class names, counts and
// the class names of the items are compared, not their contents.
bool CollectionsEqual(const TCollection* c1, const TCollection* c2) {
    if (!c1 || !c2) return c1 == c2;
    if (std::string_view(c1->ClassName()) != c2->ClassName() || c1->Count() != c2->Count()) return false;
    for (int i = 0; i < c1->Count(); ++i)
        if (std::string_view(c1->Items(i)->ClassName()) != c2->Items(i)->ClassName()) return false;
    return true;
}

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* owner) { SetInitialOwner(owner); }

// An owner is taken only when the component has none yet.
void TComponent::SetInitialOwner(TComponent* owner) {
    if (owner && !FOwner) owner->InsertComponent(this);
}

// Destroying marks this component and all it owns. Each component that asked for a free
// notification is then told of the removal; the erase drops this component from that one's own
// list too, so it keeps no pointer to a destroyed object.
TComponent::~TComponent() {
    Destroying();
    // Tell every component that asked; each forgets us in turn.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        other->Notification(this, TOperation::opRemove);
        auto& back = other->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
    }
    // Owned components go before the owner is left, and RemoveComponent then tells the owner and
    // its other components.
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

// Remove runs before delete, so the child's destructor finds no owner and does not call
// RemoveComponent on this component.
void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        Remove(c);
        delete c;
    }
}

// The flag makes a second call return at once, so a tree is marked once even when reached from
// several places.
void TComponent::Destroying() {
    if (FState.test(csDestroying)) return;
    FState.set(csDestroying);
    for (TComponent* c : FComponents) c->Destroying();
}

// Returns whether the action handled this target; a null action is never handled.
bool TComponent::ExecuteAction(TBasicAction* action) {
    if (action && action->HandlesTarget(this)) {
        action->ExecuteTarget(this);
        return true;
    }
    return false;
}

bool TComponent::UpdateAction(TBasicAction* action) {
    if (action && action->HandlesTarget(this)) {
        action->UpdateTarget(this);
        return true;
    }
    return false;
}

// Only directly owned components are searched, names compared case-insensitively in ASCII; an
// empty name finds nothing.
TComponent* TComponent::FindComponent(std::string_view name) const {
    if (name.empty()) return nullptr;
    for (TComponent* c : FComponents)
        if (SameTextAscii(c->FName, name)) return c;
    return nullptr;
}

// The link is made both ways: after this side adds the component, it calls the same method on the
// other side, which adds this one and calls back; the call back finds the entry already there and
// stops.
void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    if (FOwner && component->FOwner == FOwner) return;  // siblings hear of each other anyway
    FState.set(csFreeNotification);
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end()) {
        FFreeNotifies.push_back(component);
        // This recursive call stops after one round because the other side checks its own list
        // first.
        component->FreeNotification(this);
    }
}

// Undone both ways, in the same manner as FreeNotification; the second call finds no entry and
// returns.
void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    const auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component);
    if (it == FFreeNotifies.end()) return;
    FFreeNotifies.erase(it);
    component->RemoveFreeNotification(this);
}

// Refuses ownership of itself and of anything on its own chain of owners, which would make a
// cycle; the new owner then checks the name is unique among its components.
void TComponent::InsertComponent(TComponent* component) {
    if (!component) return;
    if (component == this) throw EComponentError("A component cannot own itself");
    // Walks up through the owners; finding the component there means it already owns this one.
    for (TComponent* o = FOwner; o; o = o->FOwner)
        if (o == component) throw EComponentError("A component cannot own its owner");
    // The old name is passed as empty, so only a clash with another component counts.
    ValidateRename(component, "", component->FName);
    // Leaving the old owner first tells it and its components of the removal.
    if (component->FOwner) component->FOwner->RemoveComponent(component);
    Insert(component);
    Notification(component, TOperation::opInsert);
}

// Only a component that this one owns is removed.
void TComponent::RemoveComponent(TComponent* component) {
    if (!component || component->FOwner != this) return;
    // The notification goes out while the component is still in the list, so it is told of its own
    // removal too.
    Notification(component, TOperation::opRemove);
    Remove(component);
}

void TComponent::Insert(TComponent* component) {
    FComponents.push_back(component);
    component->FOwner = this;
}

void TComponent::Remove(TComponent* component) {
    FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), component), FComponents.end());
    component->FOwner = nullptr;
}

// A removal drops the component from the free-notification list, and every notification is then
// passed to each owned component, so the whole subtree hears of it.
void TComponent::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component) {
        FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), component), FFreeNotifies.end());
    }
    for (TComponent* c : FComponents) c->Notification(component, operation);
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) throw EListError(FormatIndex("List index out of bounds (%d)", index));
    return FComponents[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (!FOwner) return -1;
    const auto& v = FOwner->FComponents;
    return static_cast<int>(std::find(v.begin(), v.end(), this) - v.begin());
}

// The index is clamped into range: with 3 siblings, 7 becomes 2 and -1 becomes 0.
void TComponent::SetComponentIndex(int index) {
    if (!FOwner) return;
    auto& v = FOwner->FComponents;
    const int cur = ComponentIndex();
    // The clamp runs while this component is still in the vector, so the largest index is the last
    // place after reinsertion.
    index = std::clamp(index, 0, static_cast<int>(v.size()) - 1);
    v.erase(v.begin() + cur);
    v.insert(v.begin() + index, this);
}

// An empty new name never clashes, and a change only in letter case from the old name is always
// allowed; any other component already using the name raises.
void TComponent::ValidateRename(TComponent* component, const std::string& oldName, const std::string& newName) const {
    if (newName.empty() || SameTextAscii(oldName, newName)) return;
    TComponent* other = FindComponent(newName);
    if (other && other != component) throw EComponentError("A component named " + newName + " already exists");
}

// An identical name returns at once. A non-empty name must be an ASCII identifier, and the owner
// checks it is unique before it is stored.
void TComponent::SetName(const std::string& name) {
    if (FName == name) return;
    if (!name.empty()) {
        bool valid = IsIdentStart(name[0]);
        for (char c : name) valid = valid && IsIdentChar(c);
        if (!valid) throw EComponentError("'" + name + "' is not a valid component name");
    }
    if (FOwner) FOwner->ValidateRename(this, FName, name);
    FName = name;
}

// ---------------------------------------------------------------- actions

TBasicAction::~TBasicAction() {
    // Each link's SetAction(nullptr) unregisters it and so removes it from FClients, which makes
    // the loop end.
    OnExecute = nullptr;
    OnUpdate = nullptr;
    while (!FClients.empty()) FClients.back()->SetAction(nullptr);
}

// Reports false when no handler is set, so callers can tell that nothing ran.
bool TBasicAction::Execute() {
    if (!OnExecute) return false;
    OnExecute();
    return true;
}

bool TBasicAction::Update() {
    if (!OnUpdate) return false;
    OnUpdate();
    return true;
}

// Only sets the link's back pointer and adds the link once; it does not detach the link from an
// earlier action, which SetAction does before calling this.
void TBasicAction::RegisterChanges(TBasicActionLink* link) {
    if (!link) return;
    link->FAction = this;
    if (std::find(FClients.begin(), FClients.end(), link) == FClients.end()) FClients.push_back(link);
}

void TBasicAction::UnRegisterChanges(TBasicActionLink* link) {
    const auto it = std::find(FClients.begin(), FClients.end(), link);
    if (it == FClients.end()) return;
    FClients.erase(it);
    link->FAction = nullptr;
}

void TBasicAction::Change() {
    // A copy is walked, so a handler may register or unregister links without upsetting the loop.
    const std::vector<TBasicActionLink*> clients = FClients;
    for (TBasicActionLink* link : clients)
        if (link->OnChange) link->OnChange();
}

// A link that is destroyed leaves its action's list, so the action keeps no pointer to it.
TBasicActionLink::~TBasicActionLink() {
    OnChange = nullptr;
    if (FAction) FAction->UnRegisterChanges(this);
}

bool TBasicActionLink::Execute() { return FAction && FAction->Execute(); }
bool TBasicActionLink::Update() { return FAction && FAction->Update(); }

// The old action is left before the new one is joined; the same action again is a no-op.
void TBasicActionLink::SetAction(TBasicAction* action) {
    if (action == FAction) return;
    if (FAction) FAction->UnRegisterChanges(this);
    if (action) action->RegisterChanges(this);
}

// ---------------------------------------------------------------- TParser

TParser::TParser(TStream& stream) {
    // The whole rest of the stream is read into memory at once, and FOrigin keeps where it began;
    // the first token is read here, so a new parser already holds a current token.
    FOrigin = stream.Position();
    const std::int64_t size = stream.Size() - FOrigin;
    FText.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
    stream.ReadBuffer(FText.data(), static_cast<std::int64_t>(FText.size()));
    NextToken();
}

// Always throws; the line number comes from the newlines SkipBlanks has counted.
void TParser::ErrorStr(const std::string& message) const {
    throw EParserError(message + " on line " + std::to_string(FSourceLine));
}

// Every case throws, so none falls into the next; the two string kinds share one message, as do
// the two number kinds.
void TParser::CheckToken(char t) const {
    if (FToken == t) return;
    switch (t) {
        case toSymbol: ErrorStr("Identifier expected");
        case toString:
        case toWString: ErrorStr("String expected");
        case toInteger:
        case toFloat: ErrorStr("Number expected");
        default: ErrorStr(std::string("'") + t + "' expected");
    }
}

void TParser::CheckTokenSymbol(std::string_view s) const {
    if (!TokenSymbolIs(s)) ErrorStr("'" + std::string(s) + "' expected");
}

// Every byte up to space is a blank; newlines are counted only here, which is enough because a
// string token cannot span a line.
void TParser::SkipBlanks() {
    while (FPos < FText.size()) {
        const char c = FText[FPos];
        if (c == '\n') ++FSourceLine;
        if (static_cast<unsigned char>(c) > ' ') return;
        ++FPos;
    }
}

char TParser::NextToken() {
    SkipBlanks();
    FTokenStart = FPos;
    FTokenValue.clear();
    FFloatType = 0;
    const std::string& t = FText;
    // Reading past the end gives a zero byte, so lookahead needs no separate bounds checks.
    auto at = [&](std::size_t i) { return i < t.size() ? t[i] : '\0'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t p = FPos;
    if (p >= t.size()) {
        FToken = toEOF;
    } else if (IsIdentStart(t[p])) {
        while (IsIdentChar(at(p))) ++p;
        FToken = toSymbol;
    } else if (t[p] == '#' || t[p] == '\'') {
        bool wide = false;
        std::string bytes;  // UTF-8 of the value
        for (;;) {
            if (at(p) == '#') {
                ++p;
                long code = 0;
                if (!digit(at(p))) ErrorStr("Invalid character code");
                while (digit(at(p))) {
                    code = code * 10 + (t[p] - '0');
                    // The limit of 0xFFFF is checked digit by digit, so a long run of digits
                    // cannot overflow the long.
                    if (code > 0xFFFF) ErrorStr("Invalid character code");
                    ++p;
                }
                if (code > 255) wide = true;
                // Each code is one UTF-16 unit, added to the value as UTF-8; #65 adds "A".
                bytes += Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(code)));
            } else if (at(p) == '\'') {
                ++p;
                for (;;) {
                    // A quoted part must close on the same line; end of text or a line break
                    // inside it raises.
                    if (p >= t.size() || t[p] == '\n' || t[p] == '\r') ErrorStr("Unterminated string");
                    if (t[p] == '\'') {
                        if (at(p + 1) == '\'') {
                            bytes += '\'';
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    // A byte of 0x80 or above in quoted text makes the token a wide string.
                    if (static_cast<unsigned char>(t[p]) >= 0x80) wide = true;
                    bytes += t[p++];
                }
            } else {
                break;
            }
        }
        // The collected UTF-8 is decoded to UTF-16, and any unit above 255 also makes the token
        // wide.
        FTokenValue = Utf8ToUtf16(bytes);
        for (char16_t c : FTokenValue) wide = wide || c > 255;
        FToken = wide ? toWString : toString;
    } else if (t[p] == '$') {
        ++p;
        while (std::isxdigit(static_cast<unsigned char>(at(p)))) ++p;
        FToken = toInteger;
    } else if (digit(t[p]) || (t[p] == '-' && digit(at(p + 1)))) {
        ++p;
        while (digit(at(p))) ++p;
        FToken = toInteger;
        // A fraction needs a digit after the dot, so "3." is the integer 3 followed by a "."
        // token.
        if (at(p) == '.' && digit(at(p + 1))) {
            FToken = toFloat;
            ++p;
            while (digit(at(p))) ++p;
        }
        // The exponent needs a digit, optionally after a sign: "1.5e-3" is a float, while "2e" is
        // the integer 2 with "e" left for the next token.
        if ((at(p) == 'e' || at(p) == 'E') &&
            (digit(at(p + 1)) || ((at(p + 1) == '+' || at(p + 1) == '-') && digit(at(p + 2))))) {
            FToken = toFloat;
            p += 2;
            while (digit(at(p))) ++p;
        }
        // A trailing S, C or D in either case marks the float's type; "12c" is a float token with
        // type 'C'.
        const char suffix = FoldAscii(at(p));
        if (suffix == 'S' || suffix == 'C' || suffix == 'D') {
            FToken = toFloat;
            FFloatType = suffix;
            ++p;
        }
    } else {
        // Any other byte is a token on its own, its value being that character.
        FToken = t[p];
        ++p;
    }
    // The token text is the raw source, quotes and # codes included; string values are kept
    // separately in FTokenValue.
    FTokenText = t.substr(FTokenStart, p - FTokenStart);
    FPos = p;
    return FToken;
}

// Reads pairs of hex digits up to a "}", allowing blanks between pairs but not inside one, so "1
// 2" raises; the bytes are written to the stream and the "}" becomes the next token.
void TParser::HexToBinary(TStream& stream) {
    SkipBlanks();
    std::string bytes;
    while (FPos < FText.size() && FText[FPos] != '}') {
        // A blank between pairs is skipped through SkipBlanks so that newlines are still counted.
        if (static_cast<unsigned char>(FText[FPos]) <= ' ') {
            SkipBlanks();
            continue;
        }
        const int hi = HexDigit(FText[FPos]);
        const int lo = FPos + 1 < FText.size() ? HexDigit(FText[FPos + 1]) : -1;
        if (hi < 0 || lo < 0) ErrorStr("Invalid binary value");
        bytes += static_cast<char>(hi * 16 + lo);
        FPos += 2;
    }
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Without a "}" the loop reads to the end of the text, and NextToken then reports end of file.
    NextToken();
}

// Joins dotted names such as "Form1.Button1.Caption"; the dot must follow the previous name with
// no blank, and the last name read is left as the current token.
std::string TParser::TokenComponentIdent() {
    CheckToken(toSymbol);
    std::string r = FTokenText;
    // FPos points just past the current token, so only a dot directly after it continues the name.
    while (FPos < FText.size() && FText[FPos] == '.') {
        ++FPos;
        if (NextToken() != toSymbol) CheckToken(toSymbol);
        r += "." + FTokenText;
    }
    return r;
}

// The type suffix is dropped before parsing, and strtold must consume every remaining character;
// an integer token parses as a float too.
long double TParser::TokenFloat() const {
    std::string digits = FTokenText;
    if (FFloatType) digits.pop_back();
    char* end = nullptr;
    const long double v = std::strtold(digits.c_str(), &end);
    if (digits.empty() || end != digits.c_str() + digits.size()) ErrorStr("Number expected");
    return v;
}

// A hex value is parsed unsigned and cast, so "$FFFFFFFFFFFFFFFF" gives -1; a decimal value
// outside the 64-bit range raises through ERANGE.
std::int64_t TParser::TokenInt() const {
    if (FToken != toInteger) ErrorStr("Number expected");
    const bool hex = !FTokenText.empty() && FTokenText[0] == '$';
    const std::string digits = hex ? FTokenText.substr(1) : FTokenText;
    errno = 0;
    char* end = nullptr;
    // errno is cleared before the call so that only this conversion's overflow is seen.
    const long long v = hex ? static_cast<long long>(std::strtoull(digits.c_str(), &end, 16))
                            : std::strtoll(digits.c_str(), &end, 10);
    if (digits.empty() || end != digits.c_str() + digits.size() || errno == ERANGE)
        ErrorStr("'" + FTokenText + "' is not a valid integer value");
    return v;
}

// For other token kinds the raw token text is returned.
std::string TParser::TokenString() const {
    if (FToken == toString || FToken == toWString) return Utf16ToUtf8(FTokenValue);
    return FTokenText;
}

std::u16string TParser::TokenWideString() const {
    if (FToken == toString || FToken == toWString) return FTokenValue;
    return Utf8ToUtf16(FTokenText);
}

// Symbol names compare case-insensitively in ASCII.
bool TParser::TokenSymbolIs(std::string_view s) const { return FToken == toSymbol && SameTextAscii(FTokenText, s); }

// ---------------------------------------------------------------- filers

namespace {

// Marked noreturn so callers can end non-void functions with it.
[[noreturn]] void InvalidValue() { throw EReadError("Invalid property value"); }

// The 80-bit extended format of streamed floats, to and from double.
void DoubleToExtended(double d, std::uint8_t out[10]) {
    // The extended format keeps a 64-bit mantissa with an explicit leading bit and a 15-bit
    // exponent biased by 16383, stored as 8 mantissa bytes then sign and exponent, low byte first.
    // 1.0 becomes seven zero bytes, 0x80, then 0xFF and 0x3F.
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 63) << 15);
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
    std::uint64_t mant = 0;
    std::uint16_t e80 = 0;
    // Infinity and NaN keep the all-ones exponent; the fraction bits carry over shifted into the
    // wider mantissa.
    if (exp == 0x7FF) {
        e80 = 0x7FFF;
        mant = (std::uint64_t{1} << 63) | (frac << 11);
    } else if (exp != 0 || frac != 0) {
        // A subnormal is shifted until its leading bit is in place, the exponent dropping by one
        // per shift, so it becomes a normal extended value.
        if (exp == 0) {  // subnormal: normalise
            exp = 1;
            while (!(frac & (std::uint64_t{1} << 52))) {
                frac <<= 1;
                --exp;
            }
            frac &= (std::uint64_t{1} << 52) - 1;
        }
        // The exponent is rebased from the double bias 1023 to 16383; a zero keeps both fields
        // zero but its sign.
        e80 = static_cast<std::uint16_t>(exp - 1023 + 16383);
        mant = (std::uint64_t{1} << 63) | (frac << 11);
    }
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mant >> (8 * i));
    const std::uint16_t top = sign | e80;
    out[8] = static_cast<std::uint8_t>(top);
    out[9] = static_cast<std::uint8_t>(top >> 8);
}

// The value is the mantissa times two to the power of the exponent minus 16383 minus 63, so 1.0's
// mantissa 2^63 with exponent 16383 gives 1.
double ExtendedToDouble(const std::uint8_t in[10]) {
    std::uint64_t mant = 0;
    for (int i = 0; i < 8; ++i) mant |= std::uint64_t{in[i]} << (8 * i);
    const int top = in[8] | (in[9] << 8);
    const bool negative = top & 0x8000;
    const int e80 = top & 0x7FFF;
    double v;
    // With the all-ones exponent, a zero fraction below the leading bit means infinity and
    // anything else NaN; other values go through ldexp, which rounds the mantissa to double and
    // goes to infinity or zero outside double's range.
    if (e80 == 0x7FFF) v = (mant << 1) ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    else v = std::ldexp(static_cast<double>(mant), e80 - 16383 - 63);
    return negative ? -v : v;
}

}  // namespace

// Every read and write goes through here, so a filer without a stream raises instead of
// dereferencing null.
TStream& TFiler::S() const {
    if (!FStream) throw EReadError("The filer has no stream");
    return *FStream;
}

std::int64_t TFiler::Position() const { return S().Position(); }
void TFiler::SetPosition(std::int64_t position) { S().SetPosition(position); }

// Bytes above vaInt64's value are rejected, so vaInt64 is taken as the highest tag.
TValueType TReader::ReadValue() {
    std::uint8_t b;
    Read(&b, 1);
    if (b > static_cast<std::uint8_t>(TValueType::vaInt64)) InvalidValue();
    return static_cast<TValueType>(b);
}

// Peeks at the next tag by reading it and stepping back one byte.
TValueType TReader::NextValue() {
    const TValueType v = ReadValue();
    S().Seek(-1, TSeekOrigin::soCurrent);
    return v;
}

// On a mismatch the position goes back to the wrong tag before raising.
void TReader::CheckValue(TValueType value) {
    if (ReadValue() != value) {
        S().Seek(-1, TSeekOrigin::soCurrent);
        InvalidValue();
    }
}

bool TReader::ReadBoolean() {
    const TValueType v = ReadValue();
    if (v != TValueType::vaTrue && v != TValueType::vaFalse) InvalidValue();
    return v == TValueType::vaTrue;
}

// Only a string of exactly one byte is a character.
char TReader::ReadChar() {
    const std::string s = ReadString();
    if (s.size() != 1) InvalidValue();
    return s[0];
}

// Each size is read low byte first and sign-extended: vaInt16 with the bytes 0x18 0xFC gives
// 0xFC18, that is -1000.
std::int64_t TReader::ReadIntegerOf(TValueType t) {
    switch (t) {
        case TValueType::vaInt8: {
            std::int8_t v;
            Read(&v, 1);
            return v;
        }
        case TValueType::vaInt16: {
            std::uint8_t b[2];
            Read(b, 2);
            return static_cast<std::int16_t>(b[0] | (b[1] << 8));
        }
        case TValueType::vaInt32: {
            std::uint8_t b[4];
            Read(b, 4);
            return static_cast<std::int32_t>(std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                                             (std::uint32_t{b[3]} << 24));
        }
        case TValueType::vaInt64: {
            std::uint8_t b[8];
            Read(b, 8);
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[i]} << (8 * i);
            return static_cast<std::int64_t>(v);
        }
        default: InvalidValue();
    }
}

// A 64-bit value is refused because it may not fit; the smaller sizes always do.
std::int32_t TReader::ReadInteger() {
    const TValueType t = ReadValue();
    if (t == TValueType::vaInt64) InvalidValue();
    return static_cast<std::int32_t>(ReadIntegerOf(t));
}

std::int64_t TReader::ReadInt64() { return ReadIntegerOf(ReadValue()); }

// Accepts an extended or single value, or any integer tag, which is converted; other tags raise
// inside ReadIntegerOf.
double TReader::ReadFloat() {
    const TValueType t = ReadValue();
    if (t == TValueType::vaExtended) {
        std::uint8_t b[10];
        Read(b, 10);
        return ExtendedToDouble(b);
    }
    if (t == TValueType::vaSingle) {
        float f;
        Read(&f, 4);
        return f;
    }
    return static_cast<double>(ReadIntegerOf(t));
}

float TReader::ReadSingle() {
    const TValueType t = ReadValue();
    if (t != TValueType::vaSingle) return static_cast<float>(ReadIntegerOf(t));
    float f;
    Read(&f, 4);
    return f;
}

// A currency value is an int64 holding ten-thousandths, so 123456 reads as 12.3456; integer tags
// are accepted as whole amounts.
double TReader::ReadCurrency() {
    const TValueType t = ReadValue();
    if (t != TValueType::vaCurrency) return static_cast<double>(ReadIntegerOf(t));
    std::int64_t v;
    Read(&v, 8);
    // Read raw in the machine's byte order, as WriteCurrency writes it.
    return static_cast<double>(v) / 10000.0;
}

double TReader::ReadDate() {
    const TValueType t = ReadValue();
    if (t != TValueType::vaDate) return static_cast<double>(ReadIntegerOf(t));
    double d;
    Read(&d, 8);
    return d;
}

// The one-byte tags for False, True, nil and Null read back as those names, mirroring WriteIdent.
std::string TReader::ReadIdent() {
    switch (ReadValue()) {
        case TValueType::vaIdent: return ReadStr();
        case TValueType::vaFalse: return "False";
        case TValueType::vaTrue: return "True";
        case TValueType::vaNil: return "nil";
        case TValueType::vaNull: return "Null";
        default: InvalidValue();
    }
}

// One length byte, then that many bytes, so at most 255.
std::string TReader::ReadStr() {
    std::uint8_t n;
    Read(&n, 1);
    std::string s(n, '\0');
    Read(s.data(), n);
    return s;
}

// A wide string is read through ReadWideString and converted to UTF-8; vaString has a one-byte
// length, vaLString a four-byte one.
std::string TReader::ReadString() {
    const TValueType t = ReadValue();
    if (t == TValueType::vaWString) {
        S().Seek(-1, TSeekOrigin::soCurrent);
        return Utf16ToUtf8(ReadWideString());
    }
    std::uint32_t n = 0;
    if (t == TValueType::vaString) {
        std::uint8_t b;
        Read(&b, 1);
        n = b;
    } else if (t == TValueType::vaLString) {
        Read(&n, 4);
    } else {
        InvalidValue();
    }
    // The length is checked against the bytes left in the stream before anything is allocated.
    if (n > S().Size() - S().Position()) throw EReadError();
    std::string s(n, '\0');
    Read(s.data(), n);
    return s;
}

// Narrow strings are read and converted; a wide string holds a four-byte count of UTF-16 units,
// each stored low byte first.
std::u16string TReader::ReadWideString() {
    if (NextValue() != TValueType::vaWString) return Utf8ToUtf16(ReadString());
    ReadValue();
    std::uint32_t n;
    Read(&n, 4);
    // Each unit takes two bytes, so the count may be at most half of what is left.
    if (n > (S().Size() - S().Position()) / 2) throw EReadError();
    std::u16string s(n, u'\0');
    for (auto& c : s) {
        std::uint8_t b[2];
        Read(b, 2);
        c = static_cast<char16_t>(b[0] | (b[1] << 8));
    }
    return s;
}

// The stream must open with the four bytes "TPF0".
void TReader::ReadSignature() {
    char sig[4];
    Read(sig, 4);
    if (std::memcmp(sig, "TPF0", 4) != 0) throw EReadError("Invalid stream format");
}

// A byte whose high four bits are all set is a prefix with flags in the low four; any other byte
// belongs to the next value, so the position goes back. Only flag 2 brings data, a child position;
// childPos is left as it was without it.
void TReader::ReadPrefix(unsigned& flags, std::int32_t& childPos) {
    flags = 0;
    std::uint8_t b;
    Read(&b, 1);
    if ((b & 0xF0) != 0xF0) {
        S().Seek(-1, TSeekOrigin::soCurrent);
        return;
    }
    flags = b & 0x0F;
    if (flags & 2) childPos = ReadInteger();  // ffChildPos
}

// After the collection tag, each item is an optional integer order value and a property list, and
// an end-of-list marker closes the collection. One item is added per list read; with a null
// collection the items are only skipped. The update bracket is balanced on both paths.
void TReader::ReadCollection(TCollection* collection) {
    CheckValue(TValueType::vaCollection);
    if (collection) collection->BeginUpdate();
    try {
        if (collection) collection->Clear();
        while (!EndOfList()) {
            const TValueType t = NextValue();
            // The order value is read and dropped.
            if (t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32) ReadInteger();
            ReadListBegin();
            // Items store no properties here: one in the stream names a property they lack.
            if (!EndOfList()) {
                std::uint8_t n = 0;
                Read(&n, 1);
                std::string name(n, '\0');
                Read(name.data(), n);
                throw EReadError("Error reading " + std::string(collection ? collection->ClassName() : "TCollection") +
                                 " item: Property " + name + " does not exist");
            }
            ReadListEnd();
            if (collection) collection->Add();
        }
        ReadListEnd();
    } catch (...) {
        if (collection) collection->EndUpdate();
        throw;
    }
    if (collection) collection->EndUpdate();
}

void TReader::CopyValue(TWriter& writer) { CopyValueAt(writer, 0); }

// Values are decoded and written again rather than copied byte for byte, so integers come out in
// their smallest size, floats pass through double and strings take the short or long form by
// length.
void TReader::CopyValueAt(TWriter& writer, int depth) {
    // Each level is a native call: a stream from outside must not use up the stack.
    if (depth > 256) throw EReadError("Values nest deeper than 256 levels");
    const TValueType t = NextValue();
    switch (t) {
        case TValueType::vaNull:
        case TValueType::vaFalse:
        case TValueType::vaTrue:
        case TValueType::vaNil:
            writer.WriteValue(ReadValue());
            break;
        case TValueType::vaList:
            ReadListBegin();
            writer.WriteListBegin();
            while (!EndOfList()) CopyValueAt(writer, depth + 1);
            ReadListEnd();
            writer.WriteListEnd();
            break;
        case TValueType::vaInt8:
        case TValueType::vaInt16:
        case TValueType::vaInt32:
        case TValueType::vaInt64:
            writer.WriteInteger(ReadInt64());
            break;
        // Extended values pass through double, so precision beyond double is lost in the copy.
        case TValueType::vaExtended: writer.WriteFloat(ReadFloat()); break;
        case TValueType::vaSingle: writer.WriteSingle(ReadSingle()); break;
        case TValueType::vaCurrency: writer.WriteCurrency(ReadCurrency()); break;
        case TValueType::vaDate: writer.WriteDate(ReadDate()); break;
        case TValueType::vaString:
        case TValueType::vaLString:
            // WriteString chooses vaString or vaLString by length, so the copy's tag can differ
            // from the source's.
            writer.WriteString(ReadString());
            break;
        case TValueType::vaWString: writer.WriteWideString(ReadWideString()); break;
        case TValueType::vaIdent: writer.WriteIdent(ReadIdent()); break;
        case TValueType::vaBinary: {
            ReadValue();
            std::uint32_t n;
            Read(&n, 4);
            if (n > S().Size() - S().Position()) throw EReadError();
            std::string bytes(n, '\0');
            Read(bytes.data(), n);
            writer.WriteValue(TValueType::vaBinary);
            writer.Write(&n, 4);
            writer.Write(bytes.data(), n);
            break;
        }
        // A set is a run of short names ended by an empty one; the empty terminator is written too
        // before the loop stops.
        case TValueType::vaSet: {
            ReadValue();
            writer.WriteValue(TValueType::vaSet);
            for (;;) {
                const std::string name = ReadStr();
                writer.WriteStr(name);
                if (name.empty()) break;
            }
            break;
        }
        // The collection's items are copied one value at a time, order values and property lists
        // alike, up to its end marker.
        case TValueType::vaCollection:
            ReadValue();
            writer.WriteValue(TValueType::vaCollection);
            while (!EndOfList()) CopyValueAt(writer, depth + 1);
            ReadListEnd();
            writer.WriteListEnd();
            break;
    }
}

// Every value starts with this single tag byte.
void TWriter::WriteValue(TValueType value) {
    const auto b = static_cast<std::uint8_t>(value);
    Write(&b, 1);
}

// Picks the smallest of 1, 2, 4 or 8 bytes that holds the value and writes it low byte first: 300
// becomes vaInt16 with 0x2C 0x01, and -129 becomes vaInt16 with 0x7F 0xFF.
void TWriter::WriteInteger(std::int64_t value) {
    std::uint8_t b[8];
    int n;
    if (value >= -128 && value <= 127) {
        WriteValue(TValueType::vaInt8);
        n = 1;
    } else if (value >= -32768 && value <= 32767) {
        WriteValue(TValueType::vaInt16);
        n = 2;
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
        WriteValue(TValueType::vaInt32);
        n = 4;
    } else {
        WriteValue(TValueType::vaInt64);
        n = 8;
    }
    for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    Write(b, n);
}

// Always written as a 10-byte extended value, whatever the double holds.
void TWriter::WriteFloat(double value) {
    std::uint8_t b[10];
    DoubleToExtended(value, b);
    WriteValue(TValueType::vaExtended);
    Write(b, 10);
}

void TWriter::WriteSingle(float value) {
    WriteValue(TValueType::vaSingle);
    Write(&value, 4);
}

// Rounds to ten-thousandths with the current rounding mode, so 1.23456 becomes 12346; the int64
// itself goes out in the machine's byte order.
void TWriter::WriteCurrency(double value) {
    const double scaled = std::nearbyint(value * 10000.0);
    // The negated test also rejects NaN, since every comparison with NaN is false; 9.2e18 stays
    // just below the int64 limit.
    if (!(std::fabs(scaled) < 9.2e18)) throw EWriteError("Currency value out of range");
    const auto v = static_cast<std::int64_t>(scaled);
    WriteValue(TValueType::vaCurrency);
    Write(&v, 8);
}

void TWriter::WriteDate(double value) {
    WriteValue(TValueType::vaDate);
    Write(&value, 8);
}

// The four special names, in any letter case, become one-byte tags; any other identifier is
// written as vaIdent and a short string.
void TWriter::WriteIdent(std::string_view ident) {
    if (SameTextAscii(ident, "False")) WriteValue(TValueType::vaFalse);
    else if (SameTextAscii(ident, "True")) WriteValue(TValueType::vaTrue);
    else if (SameTextAscii(ident, "Null")) WriteValue(TValueType::vaNull);
    else if (SameTextAscii(ident, "nil")) WriteValue(TValueType::vaNil);
    else {
        WriteValue(TValueType::vaIdent);
        WriteStr(ident);
    }
}

// Anything past 255 bytes is cut off, because the length must fit in one byte.
void TWriter::WriteStr(std::string_view value) {
    const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(value.size(), 255));
    Write(&n, 1);
    Write(value.data(), n);
}

// Up to 255 bytes uses the short form; longer strings get a four-byte length in the machine's byte
// order.
void TWriter::WriteString(std::string_view value) {
    if (value.size() <= 255) {
        WriteValue(TValueType::vaString);
        WriteStr(value);
        return;
    }
    if (value.size() > INT32_MAX) throw EWriteError();
    const auto n = static_cast<std::uint32_t>(value.size());
    WriteValue(TValueType::vaLString);
    Write(&n, 4);
    Write(value.data(), n);
}

// The count is in UTF-16 units; each unit is written low byte first, matching ReadWideString.
void TWriter::WriteWideString(std::u16string_view value) {
    if (value.size() > INT32_MAX / 2) throw EWriteError();
    const auto n = static_cast<std::uint32_t>(value.size());
    WriteValue(TValueType::vaWString);
    Write(&n, 4);
    std::string bytes;
    bytes.reserve(value.size() * 2);
    for (char16_t c : value) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Each item is written as an empty property list with no order value, which ReadCollection reads
// back as the same number of items.
void TWriter::WriteCollection(const TCollection* collection) {
    WriteValue(TValueType::vaCollection);
    if (collection)
        for (int i = 0; i < collection->Count(); ++i) {
            WriteListBegin();  // items carry no stored properties
            WriteListEnd();
        }
    WriteListEnd();
}

// ---------------------------------------------------------------- routines

std::string BinToHex(std::string_view bytes) {
    // Each byte becomes two upper-case digits, high half first: 0x3A gives "3A".
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        r += digits[b >> 4];
        r += digits[b & 15];
    }
    return r;
}

// Stops at the first pair that is not two hex digits, after maxBytes bytes, or when only one
// character is left, and returns the count made: "1fzz" gives the single byte 0x1F.
int HexToBin(std::string_view text, std::string& bytes, int maxBytes) {
    bytes.clear();
    for (std::size_t i = 0; static_cast<int>(bytes.size()) < maxBytes && i + 1 < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return static_cast<int>(bytes.size());
}

// Splits content at separator bytes, skipping whitespace only at the start of each part; quotes
// stay in the part and protect separators between them. With separator "," and whitespace " ", "a,
// 'b,c',,d" adds "a", "'b,c'" and "d" and returns 3, while trailing blanks such as in "a ,b" stay
// in the part.
int ExtractStrings(const std::bitset<256>& separators, const std::bitset<256>& whiteSpace, std::string_view content,
                   TStrings* strings) {
    if (!strings) return 0;
    const std::size_t end = std::min(content.size(), content.find('\0'));
    if (end == 0) return 0;
    auto in = [](const std::bitset<256>& set, char c) { return set.test(static_cast<unsigned char>(c)); };
    int added = 0;
    std::size_t p = 0;
    strings->BeginUpdate();
    try {
        for (;;) {
            while (p < end && in(whiteSpace, content[p])) ++p;
            std::string part;
            char quote = 0;
            while (p < end && (quote || !in(separators, content[p]))) {
                const char c = content[p++];
                // Quotes stay in the part; they only protect separators between them.
                if (c == '\'' || c == '"') quote = quote == c ? 0 : c;
                part += c;
            }
            // An empty part, such as between two separators in a row, adds no line and is not
            // counted.
            if (!part.empty()) {
                strings->Add(part);
                ++added;
            }
            // The content ends at its first zero byte, which gives end its value.
            if (p >= end) break;
            ++p;  // the separator
        }
    } catch (...) {
        strings->EndUpdate();
        throw;
    }
    strings->EndUpdate();
    return added;
}

}  // namespace reelwink

#include "platform/regex/RegularExpressions.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <mutex>
#include <cstdint>
#include <cstring>

namespace reelwink {

namespace {

std::string PCRE2Message(int Code)
{
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(Code, buffer, sizeof buffer) < 0)
        return "regular expression error " + std::to_string(Code);
    return reinterpret_cast<const char*>(buffer);
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

bool IsNameStart(char C) { return C == '_' || std::isalpha(static_cast<unsigned char>(C)); }

bool IsNameChar(char C) { return C == '_' || std::isalnum(static_cast<unsigned char>(C)); }

char UpperASCII(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }

char LowerASCII(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

bool IsWordChar(char C)
{
    // Bytes of multi-byte UTF-8 characters count as word characters, so a word that begins
    // with such a character keeps the rest of its letters lower case.
    return std::isalnum(static_cast<unsigned char>(C)) || static_cast<unsigned char>(C) >= 0x80;
}

enum class TCaseChange { None, Upper, Lower, First, Initials };

std::string ChangeCase(std::string_view S, TCaseChange Change)
{
    std::string r(S);
    switch (Change) {
    case TCaseChange::None: break;
    case TCaseChange::Upper:
        for (char& c : r) c = UpperASCII(c);
        break;
    case TCaseChange::Lower:
        for (char& c : r) c = LowerASCII(c);
        break;
    case TCaseChange::First:
        for (char& c : r) c = LowerASCII(c);
        if (!r.empty()) r[0] = UpperASCII(r[0]);
        break;
    case TCaseChange::Initials: {
        bool inWord = false;
        for (char& c : r) {
            c = inWord ? LowerASCII(c) : UpperASCII(c);
            inWord = IsWordChar(c);
        }
        break;
    }
    }
    return r;
}

}  // namespace

std::string_view TRegExMatch::Group(std::size_t N) const
{
    if (N >= Groups.size() || !Groups[N].Matched()) return {};
    return Subject.substr(Groups[N].Offset, Groups[N].Length);
}

namespace {

// Where a subject is searched stretch by stretch, a stretch's start is not the subject's:
// these bits name the escapes that cannot hold there. kNoStart: \A (the stretch does not
// begin the subject); kNoG: \G (the search came to the stretch from a start point before it).
// (PCRE2 itself takes the end of a valid stretch for the end of the subject: \z and \Z.)
constexpr unsigned kNoStart = 1, kNoG = 2;

// The escapes \A and \G of a pattern outside character classes and quoted text: their
// offsets and which of the bits above each one falls under.
std::vector<std::pair<std::size_t, unsigned>> PositionalEscapes(std::string_view P)
{
    std::vector<std::pair<std::size_t, unsigned>> found;
    bool inClass = false;
    std::size_t i = 0;
    while (i < P.size()) {
        const char c = P[i];
        if (c == '\\' && i + 1 < P.size()) {
            const char d = P[i + 1];
            if (d == 'Q') {
                const std::size_t e = P.find("\\E", i + 2);
                i = e == std::string_view::npos ? P.size() : e + 2;
                continue;
            }
            if (!inClass && (d == 'A' || d == 'G')) found.emplace_back(i, d == 'A' ? kNoStart : kNoG);
            i += 2;
        } else if (inClass) {
            const std::size_t e = c == '[' && i + 1 < P.size() && P[i + 1] == ':' ? P.find(":]", i + 2)
                                                                                  : std::string_view::npos;
            if (e != std::string_view::npos) {
                i = e + 2;
                continue;
            }
            inClass = c != ']';
            ++i;
        } else if (c == '[') {
            inClass = true;
            ++i;
            if (i < P.size() && P[i] == '^') ++i;
            if (i < P.size() && P[i] == ']') ++i;  // a "]" first is a member
        } else if (P.substr(i, 3) == "(?#") {
            const std::size_t e = P.find(')', i);
            i = e == std::string_view::npos ? P.size() : e + 1;
        } else {
            ++i;
        }
    }
    return found;
}

}  // namespace

struct TRegEx::TImpl
{
    // The expression as PCRE2's interpreter runs it: Codes[0] the pattern, Codes[mask] the
    // pattern with the escapes of that combination of the bits above made to fail, null where
    // the pattern has none of them (Codes[0] then serves).
    pcre2_code* Codes[4] = {};
    // The same as machine code, made by the first search of a large subject: making it costs
    // more than the interpreter spends on a short text, such as an address.
    mutable std::once_flag MachineOnce;
    mutable pcre2_code* MachineCodes[4] = {};
    unsigned Held = 0;  // the bits whose escapes the pattern holds
    pcre2_match_context* Context = nullptr;
    int Groups = 0;

    const pcre2_code* CodeFor(unsigned Mask, bool Machine) const
    {
        pcre2_code* const* codes = Codes;
        if (Machine) {
            std::call_once(MachineOnce, [this] {
                for (int i = 0; i < 4; ++i) {
                    if (Codes[i] == nullptr) continue;
                    MachineCodes[i] = pcre2_code_copy(Codes[i]);
                    // Where PCRE2 cannot make machine code, the copy is interpreted; the match
                    // budget holds either way.
                    if (MachineCodes[i]) pcre2_jit_compile(MachineCodes[i], PCRE2_JIT_COMPLETE);
                }
            });
            if (MachineCodes[0]) codes = MachineCodes;
        }
        const pcre2_code* v = codes[Mask & Held];
        return v ? v : codes[0];
    }

    ~TImpl()
    {
        pcre2_match_context_free(Context);
        for (pcre2_code* c : MachineCodes) pcre2_code_free(c);
        for (pcre2_code* c : Codes) pcre2_code_free(c);
    }
};

TRegEx::TRegEx(std::string_view Pattern) : FImpl(std::make_unique<TImpl>())
{
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    if (cc == nullptr) throw ERegExError("out of memory compiling a regular expression");
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANY);
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    auto compile = [&](std::string_view P) {
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(P.data()), P.size(), PCRE2_UTF | PCRE2_DOTALL, &err,
                             &errOffset, cc);
    };
    FImpl->Codes[0] = compile(Pattern);
    if (FImpl->Codes[0] == nullptr) {
        pcre2_compile_context_free(cc);
        throw ERegExError("invalid regular expression at offset " + std::to_string(errOffset) + ": " +
                          PCRE2Message(err));
    }
    const auto escapes = PositionalEscapes(Pattern);
    for (const auto& e : escapes) FImpl->Held |= e.second;
    for (unsigned mask = 1; mask < 4; ++mask) {
        if ((mask & FImpl->Held) != mask) continue;
        std::string variant;
        std::size_t copied = 0;
        for (const auto& [at, bit] : escapes) {
            if (!(mask & bit)) continue;
            variant.append(Pattern.substr(copied, at - copied)) += "(?!)";
            copied = at + 2;
        }
        variant.append(Pattern.substr(copied));
        FImpl->Codes[mask] = compile(variant);
    }
    pcre2_compile_context_free(cc);
    FImpl->Context = pcre2_match_context_create(nullptr);
    if (FImpl->Context == nullptr) throw ERegExError("out of memory compiling a regular expression");
    pcre2_set_match_limit(FImpl->Context, MatchLimit);
    pcre2_set_depth_limit(FImpl->Context, MatchLimit);
    pcre2_set_heap_limit(FImpl->Context, HeapLimitKiB);
    uint32_t count = 0;
    pcre2_pattern_info(FImpl->Codes[0], PCRE2_INFO_CAPTURECOUNT, &count);
    FImpl->Groups = static_cast<int>(count);
}

TRegEx::~TRegEx() = default;
TRegEx::TRegEx(TRegEx&&) noexcept = default;
TRegEx& TRegEx::operator=(TRegEx&&) noexcept = default;

int TRegEx::GroupCount() const { return FImpl->Groups; }

int TRegEx::GroupNumber(std::string_view Name) const
{
    std::string name(Name);
    int n = pcre2_substring_number_from_name(FImpl->Codes[0], reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    return n > 0 ? n : -1;
}

namespace {

struct TMatchData
{
    pcre2_match_data* Data;
    explicit TMatchData(const pcre2_code* Code) : Data(pcre2_match_data_create_from_pattern(Code, nullptr))
    {
        if (Data == nullptr) throw ERegExError("out of memory matching a regular expression");
    }
    ~TMatchData() { pcre2_match_data_free(Data); }
    TMatchData(const TMatchData&) = delete;
    TMatchData& operator=(const TMatchData&) = delete;
};

bool IsContinuationByte(char C) { return (static_cast<unsigned char>(C) & 0xC0) == 0x80; }

// Runs the matches of Code over Subject[Start, End), valid UTF-8, left to right, the first
// attempt with FirstCode; Found gets each one and returns false to stop early, and then so
// does this. Stepped tells whether the search ended by stepping past End after an empty match
// (else it found nothing more from its last start point).
template <typename F>
bool ForEachMatchIn(const pcre2_code* FirstCode, const pcre2_code* Code, pcre2_match_context* Context,
                    std::string_view Subject, std::size_t Start, std::size_t End, pcre2_match_data* Data, F& Found,
                    bool& Stepped)
{
    Stepped = false;
    // PCRE2 starts no search on a continuation byte: it goes on to the next valid text.
    const bool endStarts = End == Subject.size() || !IsContinuationByte(Subject[End]);
    const std::string_view run = Subject.substr(Start, End - Start);
    const auto* subj = reinterpret_cast<PCRE2_SPTR>(run.data());
    const std::size_t len = run.size();
    const uint32_t edges =
        PCRE2_NO_UTF_CHECK | (Start > 0 ? PCRE2_NOTBOL : 0u) | (End < Subject.size() ? PCRE2_NOTEOL : 0u);
    std::size_t offset = 0;
    uint32_t options = 0;
    TRegExMatch m;  // one for every match, so its groups are allocated once
    for (const pcre2_code* code = FirstCode; offset < len || (offset == len && endStarts); code = Code) {
        int rc = pcre2_match(code, subj, len, offset, options | edges, Data, Context);
        // The machine code's stack is small; a search that needs more runs in the
        // interpreter, whose memory budget is the one that counts.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(code, subj, len, offset, options | edges | PCRE2_NO_JIT, Data, Context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (options == 0) break;
            // No non-empty match where the last empty one was: step over one character
            // (a CR LF pair counts as one).
            options = 0;
            if (offset >= len) {
                Stepped = true;
                break;
            }
            if (run[offset] == '\r' && offset + 1 < len && run[offset + 1] == '\n')
                offset += 2;
            else {
                ++offset;
                while (offset < len && IsContinuationByte(run[offset])) ++offset;
            }
            continue;
        }
        if (rc < 0) throw ERegExError("regular expression failed: " + PCRE2Message(rc));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(Data);
        const uint32_t pairs = pcre2_get_ovector_count(Data);
        m.Subject = Subject;
        m.Groups.assign(pairs, TRegExMatch::TGroup{});
        for (uint32_t i = 0; i < pairs; ++i) {
            if (ov[2 * i] == PCRE2_UNSET) continue;
            m.Groups[i].Offset = Start + ov[2 * i];
            m.Groups[i].Length = ov[2 * i + 1] - ov[2 * i];
        }
        if (!Found(m)) return false;
        const std::size_t end = ov[1];
        options = (ov[0] == ov[1]) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
        // \K in a lookbehind can end a match before its start; never go backwards.
        offset = end > offset ? end : offset;
    }
    return true;
}

}  // namespace

// Runs the matches of the expression over Subject left to right; Found gets each one and
// returns false to stop early.
//
// PCRE2 can skip invalid UTF-8 itself (PCRE2_MATCH_INVALID_UTF), but then checks the subject
// from the start offset to the next invalid sequence on every call, which makes a search with
// many matches take quadratic time. Instead the subject is checked once, and each stretch of
// valid UTF-8 between invalid sequences is searched on its own, with what PCRE2 does on the
// whole subject: "^" and "$" hold only at its own start and end, \A only at its start, and
// \G at a stretch's start only when the search stepped there after an empty match. The
// subject's first stretch was checked when it was made.
template <typename F>
void TRegEx::ForEachMatch(const TRegExSubject& Subject, F&& Found) const
{
    const std::string_view text = Subject.Text();
    const bool machine = text.size() >= MachineCodeFrom;
    TMatchData md(FImpl->Codes[0]);
    std::size_t start = 0;
    bool stepped = true;  // the subject's start is the first start point
    for (;;) {
        const std::size_t end = start == 0 ? Subject.ValidUntil() : Utf8ValidUntil(text, start);
        const unsigned edges = start > 0 ? kNoStart : 0u;
        if (!ForEachMatchIn(FImpl->CodeFor(edges | (stepped ? 0u : kNoG), machine), FImpl->CodeFor(edges, machine),
                            FImpl->Context,
                            text, start, end, md.Data, Found, stepped) ||
            end == text.size())
            return;
        // Past the invalid sequence: its first byte and the continuation bytes after it.
        start = end + 1;
        while (start < text.size() && IsContinuationByte(text[start])) ++start;
    }
}

namespace {

void CheckResultSize(std::size_t Size, std::size_t Limit)
{
    if (Size > Limit) throw ERegExError("the replacement text grows beyond " + std::to_string(Limit) + " bytes");
}

}  // namespace

bool TRegEx::IsMatch(std::string_view Subject) const
{
    bool found = false;
    ForEachMatch(TRegExSubject(Subject), [&](const TRegExMatch&) {
        found = true;
        return false;
    });
    return found;
}

void TRegEx::EachMatch(std::string_view Subject, const std::function<bool(const TRegExMatch&)>& Found) const
{
    ForEachMatch(TRegExSubject(Subject), Found);
}

void TRegEx::EachMatch(const TRegExSubject& Subject, const std::function<bool(const TRegExMatch&)>& Found) const
{
    ForEachMatch(Subject, Found);
}

std::vector<TRegExMatch> TRegEx::Matches(std::string_view Subject, std::size_t Limit) const
{
    std::vector<TRegExMatch> result;
    ForEachMatch(TRegExSubject(Subject), [&](const TRegExMatch& m) {
        if (result.size() >= Limit)
            throw ERegExError("the expression matches more than " + std::to_string(Limit) + " times");
        result.push_back(m);
        return true;
    });
    return result;
}

std::string TRegEx::Replace(std::string_view Subject, std::string_view Replacement, std::size_t Limit) const
{
    std::string result;
    std::size_t copied = 0;
    ForEachMatch(TRegExSubject(Subject), [&](const TRegExMatch& m) {
        if (m.Offset() >= copied) {
            result.append(Subject.substr(copied, m.Offset() - copied));
            CheckResultSize(result.size(), Limit);
            result += ExpandReplacement(m, Replacement, Limit - result.size());
            copied = m.Offset() + m.Length();
        }
        return true;
    });
    result.append(Subject.substr(copied));
    CheckResultSize(result.size(), Limit);
    return result;
}

std::string TRegEx::ExpandReplacement(const TRegExMatch& Match, std::string_view R, std::size_t Limit) const
{
    std::string out;
    const std::size_t n = R.size();
    // Reads a group number at i: one digit, or two when that two-digit group exists.
    auto groupNumber = [&](std::size_t& i) -> int {
        int g = R[i] - '0';
        ++i;
        if (i < n && IsDigit(R[i])) {
            int two = g * 10 + (R[i] - '0');
            if (two <= FImpl->Groups) {
                g = two;
                ++i;
            }
        }
        return g;
    };
    auto group = [&](int g) -> std::string_view {
        if (g < 0 || g > FImpl->Groups) return {};
        return Match.Group(static_cast<std::size_t>(g));
    };
    const std::string_view before = Match.Subject.substr(0, Match.Offset());
    const std::string_view after = Match.Subject.substr(Match.Offset() + Match.Length());

    std::size_t i = 0;
    while (i < n) {
        // Each step adds at most one copy of the subject, so checking here bounds the growth
        // of a replacement that repeats its match many times.
        CheckResultSize(out.size(), Limit);
        const char c = R[i];
        if ((c != '$' && c != '\\') || i + 1 >= n) {
            out += c;
            ++i;
            continue;
        }
        const char d = R[i + 1];
        // Sequences shared by "$" and "\".
        if (IsDigit(d)) {
            i += 1;
            out += group(groupNumber(i));
            continue;
        }
        switch (d) {
        case '&': out += Match.Value(); i += 2; continue;
        case '+': out += group(FImpl->Groups); i += 2; continue;
        case '`': out += before; i += 2; continue;
        case '\'': out += after; i += 2; continue;
        default: break;
        }
        if (c == '$') {
            if (d == '$') {
                out += '$';
                i += 2;
            } else if (d == '_') {
                out += Match.Subject;
                i += 2;
            } else if (d == '{') {
                std::size_t close = R.find('}', i + 2);
                std::string_view inner =
                    close == std::string_view::npos ? std::string_view{} : R.substr(i + 2, close - i - 2);
                bool digits = !inner.empty();
                for (char x : inner) digits = digits && IsDigit(x);
                bool name = !inner.empty() && IsNameStart(inner[0]);
                for (char x : inner) name = name && IsNameChar(x);
                if (digits) {
                    // Large numbers name no group.
                    out += inner.size() > 6 ? std::string_view{} : group(std::stoi(std::string(inner)));
                    i = close + 1;
                } else if (name && GroupNumber(inner) > 0) {
                    out += group(GroupNumber(inner));
                    i = close + 1;
                } else {
                    out += "${";
                    i += 2;
                }
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        // Escapes beginning with "\".
        if (d == '\\' || d == '$') {
            out += d;
            i += 2;
        } else if (d == 'g' && i + 2 < n && R[i + 2] == '<') {
            std::size_t close = R.find('>', i + 3);
            if (close == std::string_view::npos) {
                out += R.substr(i, 2);
                i += 2;
            } else {
                int g = GroupNumber(R.substr(i + 3, close - i - 3));
                if (g > 0) out += group(g);
                i = close + 1;
            }
        } else if (std::string_view("ULFIulfi").find(d) != std::string_view::npos && i + 2 < n && IsDigit(R[i + 2])) {
            TCaseChange change = TCaseChange::None;
            switch (UpperASCII(d)) {
            case 'U': change = TCaseChange::Upper; break;
            case 'L': change = TCaseChange::Lower; break;
            case 'F': change = TCaseChange::First; break;
            default: change = TCaseChange::Initials; break;
            }
            i += 2;
            out += ChangeCase(group(groupNumber(i)), change);
        } else {
            out += R.substr(i, 2);
            i += 2;
        }
    }
    CheckResultSize(out.size(), Limit);
    return out;
}

}  // namespace reelwink

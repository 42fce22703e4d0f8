#include "platform/regex/RegularExpressions.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>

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

struct TRegEx::TImpl
{
    pcre2_code* Code = nullptr;
    pcre2_match_context* Context = nullptr;
    int Groups = 0;

    ~TImpl()
    {
        pcre2_match_context_free(Context);
        pcre2_code_free(Code);
    }
};

TRegEx::TRegEx(std::string_view Pattern) : FImpl(std::make_unique<TImpl>())
{
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    if (cc == nullptr) throw ERegExError("out of memory compiling a regular expression");
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANY);
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    FImpl->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern.data()), Pattern.size(),
                                PCRE2_UTF | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF, &err, &errOffset, cc);
    pcre2_compile_context_free(cc);
    if (FImpl->Code == nullptr)
        throw ERegExError("invalid regular expression at offset " + std::to_string(errOffset) + ": " +
                          PCRE2Message(err));
    FImpl->Context = pcre2_match_context_create(nullptr);
    if (FImpl->Context == nullptr) throw ERegExError("out of memory compiling a regular expression");
    pcre2_set_match_limit(FImpl->Context, MatchLimit);
    pcre2_set_depth_limit(FImpl->Context, MatchLimit);
    pcre2_set_heap_limit(FImpl->Context, HeapLimitKiB);
    uint32_t count = 0;
    pcre2_pattern_info(FImpl->Code, PCRE2_INFO_CAPTURECOUNT, &count);
    FImpl->Groups = static_cast<int>(count);
}

TRegEx::~TRegEx() = default;
TRegEx::TRegEx(TRegEx&&) noexcept = default;
TRegEx& TRegEx::operator=(TRegEx&&) noexcept = default;

int TRegEx::GroupCount() const { return FImpl->Groups; }

int TRegEx::GroupNumber(std::string_view Name) const
{
    std::string name(Name);
    int n = pcre2_substring_number_from_name(FImpl->Code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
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

// Runs the matches of Code over Subject left to right; Found gets each one and returns
// false to stop early.
template <typename F>
void ForEachMatch(const pcre2_code* Code, pcre2_match_context* Context, std::string_view Subject, F&& Found)
{
    TMatchData md(Code);
    const auto* subj = reinterpret_cast<PCRE2_SPTR>(Subject.data());
    const std::size_t len = Subject.size();
    std::size_t offset = 0;
    uint32_t options = 0;
    while (offset <= len) {
        int rc = pcre2_match(Code, subj, len, offset, options, md.Data, Context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (options == 0) break;
            // No non-empty match where the last empty one was: step over one character
            // (a CR LF pair counts as one).
            options = 0;
            if (offset >= len) break;
            if (Subject[offset] == '\r' && offset + 1 < len && Subject[offset + 1] == '\n')
                offset += 2;
            else {
                ++offset;
                while (offset < len && (static_cast<unsigned char>(Subject[offset]) & 0xC0) == 0x80) ++offset;
            }
            continue;
        }
        if (rc < 0) throw ERegExError("regular expression failed: " + PCRE2Message(rc));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.Data);
        const uint32_t pairs = pcre2_get_ovector_count(md.Data);
        TRegExMatch m;
        m.Subject = Subject;
        m.Groups.resize(pairs);
        for (uint32_t i = 0; i < pairs; ++i) {
            if (ov[2 * i] == PCRE2_UNSET) continue;
            m.Groups[i].Offset = ov[2 * i];
            m.Groups[i].Length = ov[2 * i + 1] - ov[2 * i];
        }
        if (!Found(m)) return;
        const std::size_t end = ov[1];
        options = (ov[0] == ov[1]) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
        // \K in a lookbehind can end a match before its start; never go backwards.
        offset = end > offset ? end : offset;
    }
}

void CheckResultSize(std::size_t Size, std::size_t Limit)
{
    if (Size > Limit) throw ERegExError("the replacement text grows beyond " + std::to_string(Limit) + " bytes");
}

}  // namespace

bool TRegEx::IsMatch(std::string_view Subject) const
{
    bool found = false;
    ForEachMatch(FImpl->Code, FImpl->Context, Subject, [&](const TRegExMatch&) {
        found = true;
        return false;
    });
    return found;
}

std::vector<TRegExMatch> TRegEx::Matches(std::string_view Subject, std::size_t Limit) const
{
    std::vector<TRegExMatch> result;
    ForEachMatch(FImpl->Code, FImpl->Context, Subject, [&](const TRegExMatch& m) {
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
    ForEachMatch(FImpl->Code, FImpl->Context, Subject, [&](const TRegExMatch& m) {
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

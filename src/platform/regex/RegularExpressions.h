// Regular expressions over PCRE2 for the site catalogue.
//
// Every expression is compiled for UTF-8 text where "." also matches line breaks and any
// line-break convention (CR, LF, CRLF, ...) counts. Subjects may hold invalid UTF-8 (bytes
// decoded from the decimal code form); such bytes never match a character, and a search
// finds what PCRE2 finds on the whole subject with PCRE2_MATCH_INVALID_UTF: "^", "$" and \A
// hold only at the subject's own start and end, \G only where a search started, lookbehind
// never reaches across an invalid byte, and \b, \z and \Z take an invalid byte for an edge.
// A search checks its subject's UTF-8 once, so it takes time linear in the subject; a text that
// several expressions search is checked once for all of them through a TRegExSubject.
// Matching runs with a bounded backtracking budget, so a hostile expression ends with an
// error instead of running for ever.
//
//   TRegEx re("href=([^ >]+)");
//   for (const TRegExMatch& m : re.Matches(page)) use(m.Value());
//   std::string v = re.Replace(text, "$1");
//
//   const TRegExSubject page(pageText);           // checked here, once
//   for (const TRegEx& re : expressions) re.EachMatch(page, found);
//
// A compiled expression is read-only and may be used from several threads at once.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/WideString.h"

namespace reelwink {

// A pattern that does not compile, or a match that ran out of its budget.
class ERegExError : public Exception
{
public:
    using Exception::Exception;
};

// One match: byte offsets into the subject it was found in.
struct TRegExMatch
{
    // Offsets and lengths of group 0 (the whole match) and every numbered group; a group
    // that did not take part has Offset npos.
    struct TGroup
    {
        std::size_t Offset = std::string_view::npos;
        std::size_t Length = 0;
        bool Matched() const { return Offset != std::string_view::npos; }
    };
    std::string_view Subject;
    std::vector<TGroup> Groups;

    std::string_view Value() const { return Group(0); }
    std::size_t Offset() const { return Groups[0].Offset; }
    std::size_t Length() const { return Groups[0].Length; }
    // The text of group N; empty when the group does not exist or did not take part.
    std::string_view Group(std::size_t N) const;
};

// A text that several expressions search, with its UTF-8 checked once when it is made: a
// search of it checks nothing again where the text is valid. It refers to Text, which must
// outlive it and stay unchanged. Read-only once made.
class TRegExSubject
{
public:
    explicit TRegExSubject(std::string_view Text) : FText(Text), FValidUntil(Utf8ValidUntil(Text)) {}
    std::string_view Text() const { return FText; }
    // The offset of the text's first invalid sequence, or its size when it is all valid.
    std::size_t ValidUntil() const { return FValidUntil; }

private:
    std::string_view FText;
    std::size_t FValidUntil;
};

class TRegEx
{
public:
    // Raises ERegExError with PCRE2's message and the offset when the pattern is invalid.
    explicit TRegEx(std::string_view Pattern);
    ~TRegEx();
    TRegEx(TRegEx&&) noexcept;
    TRegEx& operator=(TRegEx&&) noexcept;

    // True when the expression matches anywhere in Subject.
    bool IsMatch(std::string_view Subject) const;
    // Hands every match, left to right, to Found, which returns false to stop; a match is
    // valid only during its call. A search over a large text keeps no list of its matches.
    void EachMatch(std::string_view Subject, const std::function<bool(const TRegExMatch&)>& Found) const;
    void EachMatch(const TRegExSubject& Subject, const std::function<bool(const TRegExMatch&)>& Found) const;
    // Every match, left to right, not overlapping; an empty match advances by one character.
    // The matches refer to Subject, which must outlive them. More than Limit matches raise
    // ERegExError.
    std::vector<TRegExMatch> Matches(std::string_view Subject, std::size_t Limit = std::string::npos) const;
    // Subject with every match replaced by the expansion of Replacement (ExpandReplacement).
    // A result that would grow beyond Limit bytes raises ERegExError.
    std::string Replace(std::string_view Subject, std::string_view Replacement,
                        std::size_t Limit = std::string::npos) const;

    // The replacement text for one match of this expression:
    //   "\\" -> "\", "\$" and "$$" -> "$";
    //   "$N" / "\N": group N, one digit, or two when a group of that two-digit number exists;
    //   "${N}" and "${name}": numbered or named group (a missing "}" or unknown name stays
    //   literal); "\g<name>": named group, nothing for an unknown name;
    //   "$&" / "\&" whole match; "$+" / "\+" highest-numbered group; "$`" / "\`" text before
    //   the match; "$'" / "\'" text after it; "$_" the whole subject;
    //   "\U", "\L", "\F", "\I" (either case) + group number: upper case, lower case, first
    //   letter capitalised, every word capitalised.
    // A group that does not exist or did not take part gives nothing; any other escape and a
    // trailing "$" or "\" are copied unchanged. An expansion that would grow beyond Limit
    // bytes raises ERegExError.
    std::string ExpandReplacement(const TRegExMatch& Match, std::string_view Replacement,
                                  std::size_t Limit = std::string::npos) const;

    // Number of capturing groups, and the number of a named group (-1 when unknown).
    int GroupCount() const;
    int GroupNumber(std::string_view Name) const;

    // Backtracking budget of one match attempt, and its memory budget in KiB.
    static constexpr unsigned MatchLimit = 1000000;
    static constexpr unsigned HeapLimitKiB = 64 * 1024;
    // Subjects from this size on are searched by machine code, made by the first such search;
    // shorter ones (addresses, values, most script results) by the interpreter, which needs
    // no making.
    static constexpr std::size_t MachineCodeFrom = 16 * 1024;

private:
    struct TImpl;
    template <typename F>
    void ForEachMatch(const TRegExSubject& Subject, F&& Found) const;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace reelwink

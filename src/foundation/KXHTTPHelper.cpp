/*
 * Classifies and completes addresses through a fixed prefix table, slices addresses into their
 * parts and hides their user information with plain string_view searches, and turns HTML fragments
 * into text by dropping tags and then decoding named entities. Entity decoding relies on one table
 * that is built on first use and only read after that. The order of its rows decides which entity
 * may follow "&amp;". Nothing else keeps state between calls, so each function works only on its
 * arguments and output parameters.
 */
#include "foundation/KXHTTPHelper.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "foundation/KXTypes.h"
#include "foundation/StringUtils.h"

namespace reelwink {

namespace {

struct TProtocolPrefix
{
    std::string_view prefix;
    TURLProtocol protocol;
};

// In protocol order, so the first protocol with a matching prefix wins.
constexpr TProtocolPrefix kProtocolPrefixes[] = {
    {"http://", upHTTP},   {"https://", upHTTPS}, {"file://", upFILE},    {"mms://", upMMS},
    {"mmsu://", upMMS},    {"mmsh://", upMMS},    {"mmst://", upMMS},     {"rtsp://", upRTSP},
    {"rtmp://", upRTMP},   {"rtmpe://", upRTMP},  {"rtmps://", upRTMP},   {"rtmpt://", upRTMP},
    {"rtmpte://", upRTMP}, {"pipe:", upPipe},     {"tcp://", upTCP},      {"udp://", upUDP},
};

// Named entities in the order they are decoded. The first five are fixed; the rest stand
// for the characters 161 to 255 in code order, except that the soft hyphen shows as "*".
constexpr std::string_view kEntityNames[] = {
    "quot", "amp", "lt", "gt", "nbsp",
    "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf",
    "laquo", "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro",
    "para", "middot", "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave",
    "Eacute", "Ecirc", "Euml", "Igrave", "Iacute", "Icirc", "Iuml", "ETH", "Ntilde", "Ograve",
    "Oacute", "Ocirc", "Otilde", "Ouml", "times", "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml",
    "Yacute", "THORN", "szlig", "agrave", "aacute", "acirc", "atilde", "auml", "aring", "aelig",
    "ccedil", "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml", "eth",
    "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave",
    "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml",
};
// Five fixed entities plus one row for each code from 161 to 255 (95 rows) give the 100 names. The
// code arithmetic in EntityTable depends on this count and order.
static_assert(std::size(kEntityNames) == 100);

// DecodeEntities treats this row specially because its text is the only one that can begin another
// entity.
constexpr std::size_t kAmpRow = 1;       // index of "amp"
// The longest names, such as "Agrave" or "plusmn", have six characters. EntityAt and
// DecodeEntities bound their scans by this.
constexpr std::size_t kMaxEntityName = 6;

// One decoded entity: its row in kEntityNames, which DecodeEntities compares to decide what may
// follow "&amp;", and its UTF-8 replacement text.
struct TEntity
{
    std::size_t row;
    std::string text;
};

// Built once on the first call and only read afterwards. The language serializes concurrent first
// calls to a function-local static. The keys view the constexpr names, which live for the whole
// program. Lookups are case-sensitive, so "&AMP;" is not an entity.
const std::unordered_map<std::string_view, TEntity>& EntityTable()
{
    static const auto table = [] {
        std::unordered_map<std::string_view, TEntity> map;
        const std::string_view fixed[] = {"\"", "&", "<", ">", " "};
        for (std::size_t row = 0; row < std::size(kEntityNames); ++row)
        {
            std::string text;
            // The first five rows take fixed texts. "nbsp" becomes an ordinary space, not a
            // no-break space character.
            if (row < 5)
                text = fixed[row];
            else if (kEntityNames[row] == "shy")
                text = "*";
            else
            {
                // Row r stands for code 156 + r, so row 99 is 255, the last code.
                const unsigned code = 156 + unsigned(row);  // row 5 is code 161
                // Every code from 161 to 255 is below 2048, so its UTF-8 form is two bytes. For
                // 161, 0xC0 | 2 gives 0xC2 and 0x80 | 33 gives 0xA1.
                text += char(0xC0 | (code >> 6));
                text += char(0x80 | (code & 0x3F));
            }
            map.emplace(kEntityNames[row], TEntity{row, std::move(text)});
        }
        return map;
    }();
    return table;
}

// The entity "&name;" starting at s[pos] (which is "&"), or null.
const TEntity* EntityAt(std::string_view s, std::size_t pos, std::size_t& length)
{
    std::size_t i = pos + 1;
    // Scans letters and digits after the "&". The bound stops after seven of them, so a longer run
    // ends on a letter or digit instead of ";" and is rejected below.
    while (i < s.size() && i - pos - 1 <= kMaxEntityName &&
           ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') ||
            (s[i] >= '0' && s[i] <= '9')))
        ++i;
    // There is no entity at the end of the text, without a closing ";", or for the empty name
    // "&;".
    if (i >= s.size() || s[i] != ';' || i == pos + 1)
        return nullptr;
    const auto& table = EntityTable();
    const auto it = table.find(s.substr(pos + 1, i - pos - 1));
    if (it == table.end())
        return nullptr;
    // The length covers "&", the name and ";". For "&lt;" it is 4.
    length = i + 1 - pos;
    return &it->second;
}

// Drops every character from a "<" through the next ">". A ">" outside a tag is kept, and a "<"
// that is never closed drops the rest of the text. For example, "a<b>c</b>>" gives "ac>".
std::string StripTags(std::string_view html)
{
    std::string text;
    text.reserve(html.size());
    bool inText = true;
    for (char c : html)
    {
        if (c == '<')
            inText = false;
        if (inText)
            text += c;
        if (c == '>')
            inText = true;
    }
    return text;
}

// Decodes the entities in one pass with the effect of replacing them row after row over the
// whole text: names never overlap, and only "&amp;" yields a character ("&") that can begin
// a new entity, which then counts only if it comes later in the table ("&amp;lt;" -> "<",
// but "&amp;quot;" -> "&quot;").
std::string DecodeEntities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t amp = text.find('&'); amp != std::string_view::npos;
         amp = text.find('&', from))
    {
        out.append(text, from, amp - from);
        std::size_t length = 0;
        const TEntity* entity = EntityAt(text, amp, length);
        // This is not an entity. The "&" is copied as it is and the search goes on from the next
        // character, so "a & b" stays unchanged.
        if (entity == nullptr)
        {
            out += '&';
            from = amp + 1;
            continue;
        }
        from = amp + length;
        // Any row but "amp" is final. Its text is copied and never examined again, so "&lt;" gives
        // "<" and nothing after it joins with it.
        if (entity->row != kAmpRow)
        {
            out += entity->text;
            continue;
        }
        // "&" from "&amp;" joined with the text after it, "&" being at index from - 1.
        std::size_t joinedLength = 0;
        std::string joined = "&";
        // Seven characters after the "&" are enough to hold the longest name and its ";".
        joined.append(text.substr(from, kMaxEntityName + 1));
        const TEntity* next = EntityAt(joined, 0, joinedLength);
        // Only a row after "amp" may take the joined "&". This acts as if the rows were replaced
        // one after another over the whole text: "&amp;lt;" gives "<", but "&amp;quot;" and
        // "&amp;amp;" give "&quot;" and "&amp;".
        if (next != nullptr && next->row > kAmpRow)
        {
            out += next->text;
            // joinedLength counts the "&" that came from "&amp;" and is not in text. For
            // "&amp;lt;", from moves from 5 by 3 to 8, past "lt;".
            from += joinedLength - 1;
        }
        else
            out += '&';
    }
    // Appends the text after the last "&", or all of the text when there is none.
    out.append(text, from, std::string_view::npos);
    return out;
}

// Text without every occurrence of needle, found in searchIn (text itself or its folded
// form, of the same length).
std::string RemoveEvery(std::string_view text, std::string_view searchIn, std::string_view needle)
{
    std::string result;
    std::size_t from = 0;
    // Positions found in searchIn index text directly, which is why both must have the same
    // length. Matches do not overlap and the joined remainder is not searched again, so removing
    // "ab" from "aabb" gives "ab".
    for (std::size_t p = searchIn.find(needle); p != std::string_view::npos;
         p = searchIn.find(needle, from))
    {
        result.append(text, from, p - from);
        from = p + needle.size();
    }
    result.append(text, from, std::string_view::npos);
    return result;
}

}  // namespace

TURLProtocol GetURLProtocol(std::string_view URL)
{
    for (const TProtocolPrefix& entry : kProtocolPrefixes)
        if (StrStartsWith(URL, {entry.prefix}))
            return entry.protocol;
    return upUnknown;
}

// Only these six names are known. The variants that GetURLProtocol accepts ("mmsh", "rtmpe",
// "pipe", "tcp", "udp") give upUnknown here. For example, "HTTPS" gives upHTTPS.
TURLProtocol StringToURLProtocol(std::string_view S)
{
    const std::string name = LowerCaseASCII(S);
    if (name == "http")
        return upHTTP;
    if (name == "https")
        return upHTTPS;
    if (name == "file")
        return upFILE;
    if (name == "mms")
        return upMMS;
    if (name == "rtsp")
        return upRTSP;
    if (name == "rtmp")
        return upRTMP;
    return upUnknown;
}

std::string CorrectFileURL(std::string_view Path)
{
    std::string url = GetURLProtocol(Path) == upFILE ? std::string(Path)
                                                      : "file:///" + std::string(Path);
    // The replacement runs over the whole result, so an existing file address loses its
    // backslashes too.
    std::replace(url.begin(), url.end(), '\\', '/');
    return url;
}

std::string CorrectURL(std::string_view URL)
{
    switch (GetURLProtocol(URL))
    {
    case upFILE:
        return CorrectFileURL(URL);
    case upUnknown:
        return "http://" + std::string(URL);
    default:
        return std::string(URL);
    }
}

std::string GetFilenameURLWithoutExtension(std::string_view URL)
{
    const std::string path = RemoveEvery(URL, LowerCaseASCII(URL), "file:///");
    // Either separator ends the folder part, so both "/" and "\" paths work.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name;
    // The extension is the text from the last dot, and every occurrence of it is removed.
    // "x.tar.gz" gives "x.tar", while a name ending in "." loses all its dots ("a.b." gives "ab").
    return RemoveEvery(name, name, name.substr(dot));
}

std::string TextFromHTML(std::string_view HTML)
{
    return DecodeEntities(StripTags(HTML));
}

std::string SeparateLeft(std::string_view Value, std::string_view Delimiter)
{
    // An empty Delimiter counts as not found, so both functions then give Value whole. "key=value"
    // with "=" gives "key" and "value".
    const std::size_t p = Delimiter.empty() ? std::string_view::npos : Value.find(Delimiter);
    return std::string(p == std::string_view::npos ? Value : Value.substr(0, p));
}

std::string SeparateRight(std::string_view Value, std::string_view Delimiter)
{
    const std::size_t p = Delimiter.empty() ? std::string_view::npos : Value.find(Delimiter);
    return std::string(p == std::string_view::npos ? Value : Value.substr(p + Delimiter.size()));
}

std::string ParseURL(std::string_view URL, std::string& Prot, std::string& User,
                     std::string& Pass, std::string& Host, std::string& Port, std::string& Path,
                     std::string& Para)
{
    // Host and Path are always assigned below, so only these outputs need resetting here.
    Prot = "http";
    User.clear();
    Pass.clear();
    Port = "80";
    Para.clear();

    std::string_view rest = URL;
    // Without "://" the whole URL is read as host and path, and the default "http" stays. Prot
    // keeps the case it was written in, while the port default below compares in upper case.
    if (const std::size_t p = URL.find("://"); p != std::string_view::npos)
    {
        Prot = std::string(URL.substr(0, p));
        rest = URL.substr(p + 3);
    }
    const std::string upperProt = UpperCaseASCII(Prot);
    if (upperProt == "HTTPS")
        Port = "443";
    else if (upperProt == "FTP")
        Port = "21";

    // An "@" counts as user information only before the first "/". With no "/" at all, find gives
    // npos, so any "@" counts. A ":" splits the user from the password; without one, all of it is
    // the user.
    if (const std::size_t at = rest.find('@'); at != std::string_view::npos && at < rest.find('/'))
    {
        const std::string_view auth = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        if (const std::size_t colon = auth.find(':'); colon != std::string_view::npos)
        {
            User = std::string(auth.substr(0, colon));
            Pass = std::string(auth.substr(colon + 1));
        }
        else
            User = std::string(auth);
    }

    std::string_view hostPart = rest;
    std::string_view pathPart;
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos)
    {
        hostPart = rest.substr(0, slash);
        pathPart = rest.substr(slash + 1);
    }

    // A bracketed host keeps its colons: "[::1]:8443" gives host "::1" and port "8443". Without
    // "]" the host is everything after "[".
    if (hostPart.starts_with('['))
    {
        const std::size_t close = hostPart.find(']');
        Host = std::string(hostPart.substr(1, close == std::string_view::npos ? close : close - 1));
        if (close != std::string_view::npos)
        {
            const std::string_view after = hostPart.substr(close + 1);
            if (after.starts_with(':'))
                Port = std::string(after.substr(1));
        }
    }
    else if (const std::size_t colon = hostPart.find(':'); colon != std::string_view::npos)
    {
        Host = std::string(hostPart.substr(0, colon));
        Port = std::string(hostPart.substr(colon + 1));
    }
    else
        Host = std::string(hostPart);

    // Path always begins with "/" and excludes the query. Para is what follows the first "?".
    if (const std::size_t q = pathPart.find('?'); q != std::string_view::npos)
    {
        Path = "/" + std::string(pathPart.substr(0, q));
        Para = std::string(pathPart.substr(q + 1));
    }
    else
        Path = "/" + std::string(pathPart);

    if (Host.empty())
        Host = "localhost";
    return "/" + std::string(pathPart);
}

bool ParseURLParams(std::string_view Params, std::vector<std::string>& List)
{
    TStringArray pieces;
    Split("&", Params, pieces);
    List = std::move(pieces);
    // True when Split produced at least one piece.
    return !List.empty();
}

bool FindURLUserInformation(std::string_view URL, std::size_t& Start, std::size_t& At)
{
    const std::size_t scheme = URL.find("://");
    Start = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The authority ends at the first "/", "?" or "#" after Start, or at the end of URL.
    const std::size_t end = std::min(URL.find_first_of("/?#", Start), URL.size());
    At = URL.substr(Start, end - Start).rfind('@');
    if (At == std::string_view::npos) return false;
    At += Start;
    return true;
}

std::string URLForDebug(std::string_view URL)
{
    std::size_t start = 0, at = 0;
    if (!FindURLUserInformation(URL, start, at))
        return std::string(URL);
    return std::string(URL.substr(0, start)) + std::string(URL.substr(at + 1));
}

std::string TextWithoutUserInformation(std::string_view Text)
{
    std::string shown;
    std::size_t done = 0;
    // Each "://" starts an address. The search resumes after that address's authority, so each
    // address in the text is handled once.
    for (std::size_t mark = Text.find("://"); mark != std::string_view::npos; mark = Text.find("://", done)) {
        const std::size_t start = mark + 3;
        // White space also ends the authority here, so an "@" further along in the surrounding
        // prose is never taken for user information.
        const std::size_t end = std::min(Text.find_first_of("/?# \t\n\v\f\r", start), Text.size());
        const std::size_t at = Text.substr(start, end - start).rfind('@');
        if (at != std::string_view::npos) {
            shown.append(Text.substr(done, start - done));
            done = start + at + 1;
        }
        shown.append(Text.substr(done, end - done));
        done = end;
    }
    shown.append(Text.substr(done));
    return shown;
}

}  // namespace reelwink

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/KXHTTPHelper.h"

using namespace reelwink;

namespace {

// Entity names of the characters 161 to 255, in code order.
const char* const kLatin1Entities[] = {
    "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf", "laquo",
    "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para",
    "middot", "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute", "Ecirc",
    "Euml", "Igrave", "Iacute", "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc",
    "Otilde", "Ouml", "times", "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN",
    "szlig", "agrave", "aacute", "acirc", "atilde", "auml", "aring", "aelig", "ccedil", "egrave",
    "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml", "eth", "ntilde", "ograve",
    "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave", "uacute", "ucirc", "uuml",
    "yacute", "thorn", "yuml",
};

std::string UTF8(unsigned code)
{
    std::string s;
    if (code < 0x80)
        s += char(code);
    else
    {
        s += char(0xC0 | (code >> 6));
        s += char(0x80 | (code & 0x3F));
    }
    return s;
}

// TextFromHTML done literally: tags dropped character by character, then one replace-all
// pass per entity row in table order.
std::string LiteralTextFromHTML(const std::string& html)
{
    std::string s;
    bool inText = true;
    for (char c : html)
    {
        if (c == '<')
            inText = false;
        if (inText)
            s += c;
        if (c == '>')
            inText = true;
    }
    std::vector<std::pair<std::string, std::string>> rows = {
        {"&quot;", "\""}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "}};
    for (unsigned code = 161; code <= 255; ++code)
        rows.emplace_back("&" + std::string(kLatin1Entities[code - 161]) + ";",
                          code == 173 ? "*" : UTF8(code));
    for (const auto& [name, text] : rows)
    {
        std::string out;
        std::size_t from = 0;
        for (std::size_t p = s.find(name); p != std::string::npos; p = s.find(name, from))
        {
            out += s.substr(from, p - from) + text;
            from = p + name.size();
        }
        s = out + s.substr(from);
    }
    return s;
}

}  // namespace

TEST(URLProtocol, PrefixTableInOrderAndAnyCase)
{
    const std::pair<const char*, TURLProtocol> cases[] = {
        {"http://x", upHTTP},     {"HTTP://x", upHTTP},      {"https://x", upHTTPS},
        {"HttpS://x", upHTTPS},   {"file:///a", upFILE},     {"FILE://C:/a", upFILE},
        {"mms://x", upMMS},       {"mmsu://x", upMMS},       {"mmsh://x", upMMS},
        {"Mms://x", upMMS},       {"MMST://x", upMMS},       {"rtsp://x", upRTSP},
        {"rtmp://x", upRTMP},     {"RTMPE://x", upRTMP},     {"rtmps://x", upRTMP},
        {"rtmpt://x", upRTMP},    {"rtmpte://x", upRTMP},    {"pipe:0", upPipe},
        {"PIPE:", upPipe},        {"tcp://x:1", upTCP},      {"udp://x:1", upUDP},
        {"ftp://x", upUnknown},   {"", upUnknown},           {" http://x", upUnknown},
        {"http:/x", upUnknown},   {"pipe", upUnknown},       {"www.site.com", upUnknown},
        {"rtmpx://x", upUnknown}, {"/home/a.flv", upUnknown},
    };
    for (const auto& [url, protocol] : cases)
        EXPECT_EQ(GetURLProtocol(url), protocol) << '"' << url << '"';

    const std::pair<const char*, TURLProtocol> names[] = {
        {"http", upHTTP}, {"HTTPS", upHTTPS}, {"File", upFILE},     {"mms", upMMS},
        {"RTSP", upRTSP}, {"rtmp", upRTMP},   {"pipe", upUnknown},  {"tcp", upUnknown},
        {"udp", upUnknown}, {"rtmpe", upUnknown}, {"http://", upUnknown}, {"", upUnknown},
    };
    for (const auto& [name, protocol] : names)
        EXPECT_EQ(StringToURLProtocol(name), protocol) << '"' << name << '"';
}

// Addresses as the user types, pastes or drops them.
TEST(URLCompletion, CorrectURLAndCorrectFileURL)
{
    const std::pair<const char*, const char*> urls[] = {
        {"example page", "http://example page"},
        {"www.site.com/v?id=1", "http://www.site.com/v?id=1"},
        {"HTTP://Site.com/A", "HTTP://Site.com/A"},
        {"rtsp://x", "rtsp://x"},
        {"pipe:0", "pipe:0"},
        {"file://C:\\a\\b.flv", "file://C:/a/b.flv"},
        {"file:////Users/a/b.flv", "file:////Users/a/b.flv"},
        {"", "http://"},
    };
    for (const auto& [in, out] : urls)
        EXPECT_EQ(CorrectURL(in), out) << in;

    const std::pair<const char*, const char*> files[] = {
        {"/Users/a/b.flv", "file:////Users/a/b.flv"},
        {"C:\\dir\\x.flv", "file:///C:/dir/x.flv"},
        {"FILE://a\\b\\c", "FILE://a/b/c"},
        {"file:///a b/c.mp4", "file:///a b/c.mp4"},
    };
    for (const auto& [in, out] : files)
        EXPECT_EQ(CorrectFileURL(in), out) << in;
}

TEST(URLCompletion, FileNameOfALocalFileAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"file:////Users/a/My.Clip.flv", "My.Clip"},
        {"clip.mp4.mp4", "clip"},
        {"FILE:///C:\\dir\\name.avi", "name"},
        {"file:////a/b/noext", "noext"},
        {"a.mp4x.mp4", "ax"},  // every occurrence of the extension text goes
        {"a.MP4.mp4", "a.MP4"},  // exact case
        {"file:////dir/", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(GetFilenameURLWithoutExtension(in), out) << in;
}

TEST(HTMLText, TagsAndEntitiesTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"<b>Caf&eacute;</b> &amp; more", "Caf\xc3\xa9 & more"},
        {"a > b", "a > b"},
        {"x <i", "x "},
        {"&EACUTE;", "&EACUTE;"},
        {"&amp;lt;", "<"},                 // "&" made by "&amp;" takes part in later rows
        {"&amp;eacute;", "\xc3\xa9"},
        {"&amp;quot;", "&quot;"},          // ... but not in the rows before it
        {"&amp;amp;", "&amp;"},            // ... nor in its own
        {"&amp;amp;lt;", "&amp;lt;"},
        {"&&amp;lt;", "&<"},
        {"&am<b>p;lt;", "<"},              // tags go first
        {"&shy;", "*"},
        {"&nbsp;&lt;&gt;&quot;", " <>\""},
        {"&#39;&#x27;", "&#39;&#x27;"},     // numeric references stay
        {"&lt", "&lt"},
        {"&unknown;", "&unknown;"},
        {"<a href=\"x\">one</a>\n<br/>two", "one\ntwo"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TextFromHTML(in), out) << in;
}

TEST(HTMLText, EveryLatin1EntityRow)
{
    static_assert(std::size(kLatin1Entities) == 95);
    for (unsigned code = 161; code <= 255; ++code)
    {
        const std::string name = kLatin1Entities[code - 161];
        const std::string expected = code == 173 ? "*" : UTF8(code);
        EXPECT_EQ(TextFromHTML("[&" + name + ";]"), "[" + expected + "]") << name;
        EXPECT_EQ(TextFromHTML("&amp;" + name + ";"), expected) << name;
    }
}

// The one-pass decoder must give what replacing row after row gives, for any mixture.
TEST(HTMLText, MatchesRowByRowReplacement)
{
    const std::vector<std::string> pieces = {
        "&", "amp;", "lt;", "quot;", "shy;", "eacute;", "Eacute;", "frac12;", "sup2;", "nbsp;",
        "<", ">", "b", "x", ";", "&#", "amp", " ", "ETH;", "yuml;", "&amp;"};
    std::mt19937 random(99);
    for (int i = 0; i < 20000; ++i)
    {
        std::string html;
        for (int n = random() % 9; n > 0; --n)
            html += pieces[random() % pieces.size()];
        ASSERT_EQ(TextFromHTML(html), LiteralTextFromHTML(html)) << html;
    }
}

TEST(URLParts, SeparateLeftAndRight)
{
    struct Case
    {
        const char *value, *delimiter, *left, *right;
    };
    const Case cases[] = {
        {"a=b=c", "=", "a", "b=c"},
        {"abc", "=", "abc", "abc"},
        {"key::value", "::", "key", "value"},
        {"aXb", "x", "aXb", "aXb"},
        {"=x", "=", "", "x"},
        {"abc", "", "abc", "abc"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SeparateLeft(c.value, c.delimiter), c.left) << c.value;
        EXPECT_EQ(SeparateRight(c.value, c.delimiter), c.right) << c.value;
    }
}

TEST(URLParts, ParseURLTable)
{
    struct Case
    {
        const char* url;
        const char *prot, *user, *pass, *host, *port, *path, *para, *result;
    };
    const Case cases[] = {
        {"usr:pw@host:8080/dir/file?x=1", "http", "usr", "pw", "host", "8080", "/dir/file", "x=1",
         "/dir/file?x=1"},
        {"https://[::1]/", "https", "", "", "::1", "443", "/", "", "/"},
        {"https://[::1]:8443/a", "https", "", "", "::1", "8443", "/a", "", "/a"},
        {"a@b/c@d", "http", "a", "", "b", "80", "/c@d", "", "/c@d"},
        {"/only/path", "http", "", "", "localhost", "80", "/only/path", "", "/only/path"},
        {"FTP://u@files", "FTP", "u", "", "files", "21", "/", "", "/"},
        {"http://site.com/p?a=1?b=2", "http", "", "", "site.com", "80", "/p", "a=1?b=2",
         "/p?a=1?b=2"},
        {"rtmp://h:1935/app", "rtmp", "", "", "h", "1935", "/app", "", "/app"},
        {"http://u:p:q@h", "http", "u", "p:q", "h", "80", "/", "", "/"},
        {"http://h/a@b", "http", "", "", "h", "80", "/a@b", "", "/a@b"},
        {"", "http", "", "", "localhost", "80", "/", "", "/"},
    };
    for (const Case& c : cases)
    {
        std::string prot = "x", user = "x", pass = "x", host = "x", port = "x", path = "x",
                    para = "x";
        const std::string result = ParseURL(c.url, prot, user, pass, host, port, path, para);
        EXPECT_EQ(prot, c.prot) << c.url;
        EXPECT_EQ(user, c.user) << c.url;
        EXPECT_EQ(pass, c.pass) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
        EXPECT_EQ(para, c.para) << c.url;
        EXPECT_EQ(result, c.result) << c.url;
    }
}

TEST(URLParts, ParseURLParamsKeepsEmptyPiecesUndecoded)
{
    std::vector<std::string> list = {"stale"};
    EXPECT_TRUE(ParseURLParams("a=1&&b=%20", list));
    EXPECT_EQ(list, (std::vector<std::string>{"a=1", "", "b=%20"}));
    EXPECT_TRUE(ParseURLParams("", list));
    EXPECT_EQ(list, (std::vector<std::string>{""}));
}

// Debug lines show addresses without the user information.
TEST(URLParts, URLForDebugLeavesOutUserAndPassword)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://usr:secret@host:81/p?q=1", "http://host:81/p?q=1"},
        {"https://usr@host", "https://host"},
        {"http://u:p@ss@host/x", "http://host/x"},  // an "@" inside the password
        {"usr:secret@host/dir", "host/dir"},
        {"http://host/@channel/video", "http://host/@channel/video"},
        {"http://host/p?mail=a@b", "http://host/p?mail=a@b"},
        {"rtmp://host/app", "rtmp://host/app"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(URLForDebug(in), out) << in;
}

// Error texts and debug lines quote addresses anywhere inside them: each loses its user
// information, and nothing else of the text changes.
TEST(URLParts, TextWithoutUserInformationCleansEveryAddressInside)
{
    struct Case { const char* text; const char* shown; const char* why; };
    const Case cases[] = {
        {"tcp://eve:secret@127.0.0.1:1/x: Connection refused", "tcp://127.0.0.1:1/x: Connection refused",
         "an address at the start"},
        {"cannot open http://eve:secret@host/a or ftp://bob@files.test/b.",
         "cannot open http://host/a or ftp://files.test/b.", "two addresses, one with a user only"},
        {"local file: file:///tmp/x?from=http://eve:secret@host/page",
         "local file: file:///tmp/x?from=http://host/page", "an address inside another's query"},
        {"got http://u:p@ss@host:81?q=1 back", "got http://host:81?q=1 back", "an '@' in the password"},
        {"at http://eve:secret@host\nnext line", "at http://host\nnext line", "the authority ends at white space"},
        {"see http://eve:pw@host#top", "see http://host#top", "the authority ends at a fragment"},
        {"http://eve:pw@[::1]:8080/v and https://[fe80::1]/w", "http://[::1]:8080/v and https://[fe80::1]/w",
         "IPv6 hosts"},
        {"http://host/@channel/video?mail=a@b.test#c@d", "http://host/@channel/video?mail=a@b.test#c@d",
         "'@' in the path, query or fragment is no user information"},
        {"http://host then mail bob@example.test", "http://host then mail bob@example.test",
         "an '@' after white space belongs to the words"},
        {"mail bob@example.test or call 555", "mail bob@example.test or call 555", "no address at all"},
        {"error: ://", "error: ://", "a mark with nothing after it"},
        {"", "", "an empty text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextWithoutUserInformation(c.text), c.shown) << c.why;
}

/*
 * Resolves a page address into a video address by running a catalogue website's tree of actions,
 * then downloads the video. Check picks the first catalogue site whose address text occurs in the
 * address and whose pattern accepts it, storing the captured value as a parameter. GetVideoURL
 * then walks that site's actions in order: GET fetches a page into FPage, ParseKeyword and scripts
 * store values in FParams or the page, IF runs its children when its test holds, Auth asks for
 * credentials, INHERIT hands the address to another site, and VIDEOURL fixes the video address and
 * its request settings. Every template is filled by replacing %name% placeholders with stored
 * values, and stored and built texts are held within MaxResolverText. Download makes a downloader
 * for the video address and runs it, while Terminate, called from another thread, sets a flag that
 * is checked between actions and aborts the running transfers.
 */
#include "engine/Services.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "engine/Downloader.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"
#include "foundation/Types.h"
#include "foundation/XMLUtils.h"
#include "platform/regex/RegularExpressions.h"
#include "scripting/PascalScript.h"

namespace reelwink {

namespace {

// The name of a parameter that Auth actions may store to report a failed log-in; GetVideoURLBase
// asks for credentials again while one exists.
const std::string LoginFailed = "LOGIN_FAILED";

[[noreturn]] void TextTooLarge()
{
    // The limit is shown in whole MiB, rounded down.
    throw Exception("The site's texts grow beyond " + std::to_string(MaxResolverText / (1024 * 1024)) +
                    " MiB; the address cannot be resolved.");
}

void CheckTextSize(std::size_t Size)
{
    if (Size > MaxResolverText) TextTooLarge();
}

// True when S holds "%" + Name + "%" in any ASCII letter case. A search that stored many
// values asks this of every template for each of them, so it builds no text.
bool HasPlaceholder(std::string_view S, std::string_view Name)
{
    // Only A to Z are folded; every other byte must match exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    const auto same = [&](char a, char b) { return lower(a) == lower(b); };
    // Each "%" is tried as an opening: the byte Name.size() + 1 places on must exist and be "%",
    // with Name between the two. For example, with S "a%id%b" and Name "id", at is 1, S[4] is "%"
    // and "id" matches, so the result is true.
    for (std::size_t at = S.find('%'); at != std::string_view::npos && at + Name.size() + 1 < S.size();
         at = S.find('%', at + 1))
        if (S[at + Name.size() + 1] == '%' && std::equal(Name.begin(), Name.end(), S.begin() + at + 1, same))
            return true;
    return false;
}

// Every occurrence of What (ASCII case folded) in S replaced by With. A result beyond the
// resolver's text limit raises before it is built.
std::string ReplaceNoCase(const std::string& S, const std::string& What, const std::string& With)
{
    // An empty What is never searched for; S comes back unchanged.
    if (What.empty()) return S;
    // Matches are found in a folded copy and their positions are used in S, which relies on the
    // folding leaving each byte in its place.
    const std::string folded = LowerCaseASCII(S);
    const std::string what = LowerCaseASCII(What);
    // Only a longer replacement can grow the text. The matches are counted first, and the test
    // growth > MaxResolverText / count rules out a product that would overflow before the sum is
    // compared. For example, S of 100 bytes with 3 matches, What of 5 bytes and With of 10 bytes
    // gives 115.
    if (With.size() > What.size()) {
        std::size_t count = 0;
        for (std::size_t at = folded.find(what); at != std::string::npos; at = folded.find(what, at + what.size()))
            ++count;
        const std::size_t growth = With.size() - What.size();
        if (count && (growth > MaxResolverText / count || S.size() + count * growth > MaxResolverText))
            TextTooLarge();
    }
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = folded.find(what); at != std::string::npos; at = folded.find(what, from)) {
        out.append(S, from, at - from);
        out += With;
        from = at + what.size();
    }
    // from stays 0 only when nothing matched, since each match moves it past a non-empty What.
    if (from == 0) return S;
    out.append(S, from, std::string::npos);
    return out;
}

// Space and every byte below it count as blanks; bytes from 0x80 up do not.
bool IsBlankOrControl(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string TrimBlanks(const std::string& S)
{
    std::size_t b = 0, e = S.size();
    while (b < e && IsBlankOrControl(S[b])) ++b;
    while (e > b && IsBlankOrControl(S[e - 1])) --e;
    return S.substr(b, e - b);
}

}  // namespace

TServiceXMLParser::TServiceXMLParser() : FDownloader(std::make_unique<THTTPDownloader>()) { Clear(); }

TServiceXMLParser::~TServiceXMLParser() { DebugStr("TServiceXMLParser.Destroy()"); }

// Resets what one address leaves behind, so the object can resolve another address; the page
// client also loses its progress and done handlers.
void TServiceXMLParser::Clear()
{
    FTerminated = false;
    FTitle.clear();
    FVideoURL.clear();
    FVideoURLReferer.clear();
    FVideoURLCustomHeaders.clear();
    FVideoURLAcceptTypes.clear();
    FVideoURLPostQuery.clear();
    FVideoURLAgent.clear();
    FServiceName.clear();
    FParams.clear();
    FDownloadedFile.clear();
    FURL.clear();
    FGivenURL.clear();
    FUsername.clear();
    FPassword.clear();
    FDisableResume = false;
    FDownloader->SetOnProgressEvent(nullptr);
    FDownloader->SetOnDoneFileEvent(nullptr);
}

void TServiceXMLParser::DoStatusChange(const std::string& Text)
{
    if (FOnStatusChange) FOnStatusChange(this, Text);
}

void TServiceXMLParser::DoOnError(void* Sender, const std::string& Text)
{
    if (FOnError) FOnError(Sender, Text);
}

// Every downloader error becomes the same translated message; its type, code and text are not
// passed on.
void TServiceXMLParser::OnDownloadErrorEvent(void*, TDownloaderErrorType, int, const std::string&)
{
    DoOnError(this, GetLangStr("cSErrorDownloadFailed"));
}

void TServiceXMLParser::AddParam(const std::string& Name, std::string Value)
{
    // Each value is checked alone against the text limit. Values of one name pile up in order, and
    // filling uses the first one stored.
    CheckTextSize(Value.size());
    FParams.push_back(TParsedParam{Name, std::move(Value)});
}

bool TServiceXMLParser::Check()
{
    bool result = false;
    // The catalogue is held as it is at this moment, which keeps its website objects alive while
    // FWebsite points into it.
    FCatalogue = RWWebsites();
    if (!FCatalogue) FWebsite = nullptr;
    if (FCatalogue) {
        // Matching is by substring of the lowercased address. The first site in catalogue order
        // whose address text it contains and whose pattern accepts it wins; a site with no address
        // text is skipped.
        const std::string address = LowerCaseASCII(FURL);
        for (int i = 0; i < FCatalogue->Count(); ++i) {
            FWebsite = FCatalogue->GetWebsiteObj(i);
            const std::string text = LowerCaseASCII(FWebsite->URL());
            if (text.empty() || address.find(text) == std::string::npos) continue;
            FServiceName = FWebsite->DisplayName();
            // A site whose pattern refuses the address reports its own error, and the search goes
            // on to the next site.
            if (CheckIsURLValid()) {
                result = true;
                break;
            }
        }
    }
    // The generic error comes only when no site accepted the address.
    if (!result) DoOnError(this, GetLangStr("cSErrorServiceNotSupported"));
    return result;
}

bool TServiceXMLParser::CheckIsURLValid()
{
    if (!FWebsite) return false;
    bool result = true;
    // An empty pattern accepts any address and stores no value.
    const std::string& P = FWebsite->ValidURLPattern();
    if (!P.empty()) {
        // Positions below are 1-based, 0 meaning "not found", as the address test is defined.
        const std::size_t at = P.find(ParamPlaceholder);
        const std::size_t k = at == std::string::npos ? 0 : at + 1;
        const std::string prefix = k <= 1 ? std::string() : P.substr(0, k - 1);
        const std::size_t suffixFrom = k + ParamPlaceholder.size() - 1;
        const std::string suffix = suffixFrom < P.size() ? P.substr(suffixFrom) : std::string();
        auto pos = [&](const std::string& what) -> std::size_t {
            if (what.empty()) return 0;
            const std::size_t p = FURL.find(what);
            return p == std::string::npos ? 0 : p + 1;
        };
        const std::size_t p1 = pos(prefix);
        std::size_t p2 = pos(suffix);
        if (p1 + suffix.size() >= p2) p2 = 0;
        result = p1 > 0 && (suffix.empty() || p2 > 0);
        if (result) {
            // The value starts right after the prefix and ends before the first suffix that
            // follows it, so in the example above "xyz/end" is cut to "xyz".
            std::string value = FURL.substr(p1 - 1 + prefix.size());
            if (!suffix.empty())
                if (const std::size_t cut = value.find(suffix); cut != std::string::npos) value.resize(cut);
            AddParam(FWebsite->ValidURLParamName(), value);
        } else {
            DoOnError(this, FormatDebugText(GetLangStr("cSErrorURLNotValid"), {FServiceName}));
        }
    }
    // With the high-quality option on, the service with the name given here also gets the
    // parameter quality = "hq".
    if (result && Options()->YouTubeHQ && LowerCaseASCII(FServiceName) == "youtube") AddParam("quality", "hq");
    return result;
}

std::string TServiceXMLParser::ReplaceParamsWithValues(const std::string& Text) const
{
    // Each name is filled once, with its first stored value: later values of that name find no
    // placeholder left. A name with no placeholder in the text costs no rebuild.
    std::string result = Text;
    for (const TParsedParam& p : FParams)
        if (HasPlaceholder(result, p.ParamName)) result = ReplaceNoCase(result, "%" + p.ParamName + "%", p.ParamValue);
    // Fixed names are filled after the stored ones, so a stored value that holds %URL% or %Title%
    // gets it filled too.
    result = ReplaceNoCase(result, "%URL%", FURL);
    result = ReplaceNoCase(result, "%Title%", FTitle);
    result = SpecialCharactersReplace(result);
    // Credentials are filled last, after SpecialCharactersReplace, and only when a handler can
    // supply them; otherwise their placeholders stay as they are.
    if (FOnServiceAutorize) {
        result = ReplaceNoCase(result, "%username%", FUsername);
        result = ReplaceNoCase(result, "%password%", FPassword);
    }
    return result;
}

// The template's own line breaks are kept, whether real CR or LF or the markers "~13~" and "~10~",
// while any CR or LF a value brings in is dropped, so a value cannot add a header line. For
// example, "X-A: %v%~13~~10~X-B: 1" with v = "a\r\nEvil: 1" gives "X-A: aEvil: 1", then CR, LF and
// "X-B: 1".
std::string TServiceXMLParser::ReplaceParamsInHeaders(const std::string& Text) const
{
    std::string result;
    std::size_t from = 0;
    // Fills one stretch between the template's own line breaks; whatever CR or LF remains came
    // from a value.
    auto fill = [&](std::size_t to) {
        std::string piece = ReplaceParamsWithValues(Text.substr(from, to - from));
        std::erase_if(piece, [](char c) { return c == '\r' || c == '\n'; });
        result += piece;
    };
    for (std::size_t i = 0; i < Text.size();) {
        std::size_t length = 0;
        char lineBreak = 0;
        if (Text[i] == '\r' || Text[i] == '\n') {
            length = 1;
            lineBreak = Text[i];
        } else if (Text.compare(i, 4, "~13~") == 0 || Text.compare(i, 4, "~10~") == 0) {
            length = 4;
            // The third byte tells the two markers apart: "3" gives CR, anything else LF.
            lineBreak = Text[i + 2] == '3' ? '\r' : '\n';
        }
        if (length == 0) {
            ++i;
            continue;
        }
        fill(i);
        result += lineBreak;
        i += length;
        from = i;
    }
    // The stretch after the last break is filled too, so a template with no breaks is filled as
    // one stretch.
    fill(Text.size());
    return result;
}

std::string TServiceXMLParser::GetTitle() const
{
    // A local file's title is its file name without extension. Any other address takes the found
    // title with entities decoded twice, then trimmed, or the translated unknown text when that
    // leaves nothing.
    if (LowerCaseASCII(FURL).starts_with("file://")) return GetFilenameURLWithoutExtension(FURL);
    std::string t = SpecialCharactersReplace(FTitle);
    t = TrimBlanks(TextFromHTML(TextFromHTML(t)));
    if (t.empty()) return GetLangStr("cSUnknown");
    return t;
}

std::vector<std::string> TServiceXMLParser::GetServicesList(bool IncludeProtocols, bool IncludeWebsites,
                                                             bool IncludeAdultWebsites) const
{
    std::vector<std::string> list;
    const std::shared_ptr<const TRWWebsites> sites = RWWebsites();
    if (!sites) return list;
    for (int i = 0; i < sites->Count(); ++i) {
        const TRWWebsiteObj* site = sites->GetWebsiteObj(i);
        // An adult site needs its own flag besides the protocol or website one, and a site without
        // a display name is never listed.
        if (site->IsAdultContent() && !IncludeAdultWebsites) continue;
        if (site->IsProtocol() && !IncludeProtocols) continue;
        if (!site->IsProtocol() && !IncludeWebsites) continue;
        if (site->DisplayName().empty()) continue;
        list.push_back(site->DisplayName());
    }
    return list;
}

std::string TServiceXMLParser::GetExampleURL(const std::string& DisplayName) const
{
    const std::shared_ptr<const TRWWebsites> sites = RWWebsites();
    const TRWWebsiteObj* site = sites ? sites->GetWebsiteObjByName(DisplayName) : nullptr;
    return site ? site->ExampleURL() : std::string();
}

bool TServiceXMLParser::ParseResultsOfVirtual(const TVirtualWebsiteCallback& Callback)
{
    std::vector<std::string> urls, titles;
    std::string next;
    for (const TParsedParam& p : FParams) {
        if (p.ParamName == "virtual-url")
            urls.push_back(p.ParamValue);
        else if (p.ParamName == "virtual-title")
            titles.push_back(p.ParamValue);
        else if (p.ParamName == "virtual-next")
            next = p.ParamValue;
    }
    // Titles go with addresses by position only when both lists have the same length; otherwise
    // each address gets an empty title.
    const bool withTitles = urls.size() == titles.size();
    for (std::size_t i = 0; i < urls.size(); ++i)
        if (Callback) Callback(urls[i], withTitles ? TextFromHTML(titles[i]) : std::string());
    // All virtual-* parameters go, virtual-prev included, so each page of results starts clean.
    // The last virtual-next found becomes the new virtual-prev, and true means a further page
    // exists.
    std::erase_if(FParams, [](const TParsedParam& p) { return p.ParamName.starts_with("virtual-"); });
    if (next.empty()) return false;
    AddParam("virtual-prev", next);
    return true;
}

void TServiceXMLParser::Terminate()
{
    // The flag is read between actions and by running scripts. The video downloader is aborted
    // under FBinaryLock, because DownloadVideo installs and removes it on the worker thread.
    FTerminated = true;
    {
        std::lock_guard<std::mutex> lock(FBinaryLock);
        if (FBinaryDownloader && FBinaryDownloader->GetIsBusy()) FBinaryDownloader->AbortDownload();
    }
    if (FDownloader->GetIsBusy()) FDownloader->AbortDownload();
}

bool TServiceXMLParser::GetVideoURL()
{
    FWorking = true;
    bool result = false;
    try {
        // Each resolution starts at inherit depth 0, and an escaped exception becomes an error
        // report and a false result.
        FInheritDepth = 0;
        result = FWebsite != nullptr && GetVideoURLBase(*FWebsite);
    } catch (const std::exception& e) {
        // A broken template, page or expression ends this resolution, not the program.
        DoOnError(this, e.what());
        result = false;
    }
    FWorking = false;
    return result;
}

std::unique_ptr<const TServiceXMLParser::TPage> TServiceXMLParser::MakePage(std::string Text)
{
    auto page = std::make_unique<TPage>();
    // Line breaks are made line feeds in place: the text only ever shrinks.
    std::size_t out = Text.find('\r');
    // Only a text holding a CR is rewritten: CRLF and a lone CR both become LF, written over the
    // text from the first CR on. For example, "a\r\nb\rc" becomes "a\nb\nc", and then "a\nb\nc\n".
    if (out != std::string::npos) {
        for (std::size_t in = out; in < Text.size(); ++in) {
            char c = Text[in];
            if (c == '\r') {
                if (in + 1 < Text.size() && Text[in + 1] == '\n') ++in;
                c = '\n';
            }
            Text[out++] = c;
        }
        Text.resize(out);
    }
    // A non-empty page always ends in LF, and Lines relies on it, since each line ends at the next
    // LF.
    if (!Text.empty() && Text.back() != '\n') Text += '\n';
    page->Text = std::move(Text);
    return page;
}

const std::vector<std::string_view>& TServiceXMLParser::TPage::Lines() const
{
    // The lines are built on first use and kept. The views point into Text, so they stay valid
    // only while this page lives; an empty page has no lines.
    if (FLines.empty() && !Text.empty()) {
        const std::string_view text = Text;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            FLines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return FLines;
}

const TRegExSubject& TServiceXMLParser::TPage::Subject() const
{
    // Made once per page, so every regular expression run on one page shares it.
    if (!FSubject) FSubject.emplace(Text);
    return *FSubject;
}

void TServiceXMLParser::DropPage() { FPage.reset(); }

std::string TServiceXMLParser::ForDebug(const std::string& Text) const
{
    std::string shown = URLForDebug(Text);
    // The password is masked in every logged text.
    if (!FPassword.empty()) shown = ReplaceNoCase(shown, FPassword, "********");
    return shown;
}

bool TServiceXMLParser::GetVideoURLBase(const TRWWebsiteAction& Action)
{
    bool result = true;
    DebugStr("TServiceXMLParser.GetVideoURLBase()");
    DoStatusChange("Getting video URL...");
    // byteForm follows the last GET, telling whether its page was read as bytes, which the
    // ParseKeyword actions after it must know.
    bool byteForm = false;
    for (int i = 0; i < Action.Count(); ++i) {
        // A stop is seen between actions, and the result so far is returned.
        if (FTerminated) break;
        const TRWWebsiteAction* A = Action.GetItem(i);
        if (const auto* inherit = dynamic_cast<const TRWWebsiteActionINHERIT*>(A)) {
            // INHERIT ends this action list: the actions after it never run, and the other site's
            // result is the result.
            return RunInherit(*inherit);
        } else if (const auto* auth = dynamic_cast<const TRWWebsiteActionAuth*>(A)) {
            // Without a handler, an Auth action and its children are skipped.
            if (!FOnServiceAutorize) continue;
            bool wrong = false;
            for (;;) {
                // Each try starts without a failure marker and without old credentials.
                std::erase_if(FParams, [](const TParsedParam& p) { return p.ParamName == LoginFailed; });
                FUsername.clear();
                FPassword.clear();
                bool proceed = false;
                FOnServiceAutorize(this, FServiceName, wrong, FUsername, FPassword, proceed);
                // If the user declines, the loop leaves the Auth action and goes on with the next
                // action.
                if (!proceed) break;
                result = GetVideoURLBase(*auth);
                wrong = true;
                const std::string marker = "%" + LoginFailed + "%";
                // An unchanged marker means no LOGIN_FAILED parameter was stored, so the log-in is
                // taken as done and its children's result is returned. Otherwise the user is asked
                // again and told the password was wrong.
                if (FTerminated || ReplaceParamsWithValues(marker) == marker) return result;
            }
        } else if (const auto* script = dynamic_cast<const TRWWebsiteActionPScript*>(A)) {
            RunScriptCall(*script);
        } else if (const auto* video = dynamic_cast<const TRWWebsiteActionVIDEOURL*>(A)) {
            if (!RunVideoURL(*video)) return false;
        } else if (const auto* get = dynamic_cast<const TRWWebsiteActionGET*>(A)) {
            if (!RunGet(*get, byteForm)) return false;
        } else if (const auto* cond = dynamic_cast<const TRWWebsiteActionIF*>(A)) {
            DebugStr("TServiceXMLParser.GetVideoURLBase IF node found");
            const std::string& v1 = cond->Val1();
            const std::string& v2 = cond->Val2();
            bool holds = false;
            switch (cond->IfType()) {
            // Exists holds when filling Val1 changes it, meaning some placeholder in it has a
            // stored value, and it needs an empty Val2; Equal needs both values and compares them
            // filled. For example, Val1 "%id%" with id stored holds as Exists.
            case iftExists: holds = !v1.empty() && v2.empty() && ReplaceParamsWithValues(v1) != v1; break;
            case iftNotExists: holds = !v1.empty() && v2.empty() && ReplaceParamsWithValues(v1) == v1; break;
            case iftEqual:
                holds = !v1.empty() && !v2.empty() && ReplaceParamsWithValues(v1) == ReplaceParamsWithValues(v2);
                break;
            }
            // A false test skips the children; a true one whose children fail ends the whole
            // resolution.
            if (holds && !GetVideoURLBase(*cond)) return false;
        } else if (const auto* parse = dynamic_cast<const TRWWebsiteActionParseKeyword*>(A)) {
            // A search that finds nothing does not stop the resolution; later templates then keep
            // that placeholder unless an earlier value of the name exists.
            RunParseKeyword(*parse, byteForm);
        }
    }
    return result;
}

bool TServiceXMLParser::RunInherit(const TRWWebsiteActionINHERIT& A)
{
    // The depth limit stops sites that keep handing the address on to each other.
    if (FInheritDepth >= MaxInheritDepth) {
        DoOnError(this, "The site hands the address over to other sites too many times.");
        return false;
    }
    FURL = ReplaceParamsWithValues(A.URL());
    DebugStr("inheritwebsite URL = %s", {URLForDebug(FURL)});
    // The site running now belongs to this catalogue; keep it while the new site runs.
    const std::shared_ptr<const TRWWebsites> keep = FCatalogue;
    // The new site starts with no parameters except what its own check stores; the old ones come
    // back if no site takes the address.
    std::vector<TParsedParam> saved = std::move(FParams);
    FParams.clear();
    // Check replaces FCatalogue with the current catalogue; the copy kept above holds alive the
    // one that contains the action A and the site now running.
    if (!Check()) {
        FParams = std::move(saved);
        return false;
    }
    saved.clear();
    ++FInheritDepth;
    const bool result = GetVideoURLBase(*FWebsite);
    --FInheritDepth;
    return result;
}

void TServiceXMLParser::RunScriptCall(const TRWWebsiteActionPScript& A)
{
    DebugStr("PScript");
    TVariantArray args;
    // Each argument is filled, then URL-decoded, then passed as a UTF-8 variant.
    for (const std::string& t : A.Params()) args.push_back(Variant::FromUtf8(urldecodeText(ReplaceParamsWithValues(t))));
    Variant value;
    std::string failure;
    TScriptLimit limit = TScriptLimit::None;
    static const std::shared_ptr<const TScriptProgram> none;
    // The stop flag is passed to the script, so Terminate can end a running script.
    if (!ExecPascalCompiledScript(FCatalogue ? FCatalogue->PScriptProgram() : none, A.Func(), args, value, &FTerminated,
                                  &failure, &limit)) {
        DebugStr("PScript failed: %s", {failure});
        // A script stopped for what it used ends the resolution with that reason.
        switch (limit) {
            case TScriptLimit::None: break;
            case TScriptLimit::Memory: throw Exception(GetLangStr("cSErrorScriptMemory"));
            case TScriptLimit::Files: throw Exception(GetLangStr("cSErrorScriptFiles"));
            case TScriptLimit::Time: throw Exception(GetLangStr("cSErrorScriptTime"));
            case TScriptLimit::Nesting: throw Exception(GetLangStr("cSErrorScriptNesting"));
        }
        // A plain failure is only logged: the resolution goes on and FPage stays as it was.
        return;
    }
    std::string text = VarToUtf8(value);
    // The script's result becomes the page, with "###" on each side; the 6 counts those markers.
    CheckTextSize(text.size() + 6);
    FPage = MakePage("###" + text + "###");
}

bool TServiceXMLParser::RunGet(const TRWWebsiteActionGET& A, bool& ByteForm)
{
    DebugStr("TServiceXMLParser.GetVideoURLBase GET node found");
    // The old page goes first, so a failed byte download leaves no page rather than a stale one.
    DropPage();
    THTTPDownloader& client = *FDownloader;
    client.SetPostQuery(ReplaceParamsWithValues(A.PostQuery()));
    client.SetReferer(ReplaceParamsWithValues(A.Referer()));
    client.SetAddHeaders(ReplaceParamsInHeaders(A.AddHeaders()));
    const std::string accept = ReplaceParamsWithValues(A.Accepttypes());
    // An accept list that fills to nothing but blanks falls back to the default types.
    client.SetAcceptTypes(TrimBlanks(accept).empty() ? std::string(DefaultAcceptTypes) : accept);
    client.SetAgent(ReplaceParamsWithValues(A.Agent()));
    const int codePage = A.Codepage();
    const std::string address = ReplaceParamsWithValues(A.URL());
    client.SetURL(A.EncodeURL() ? urldecode(address) : address);
    // ByteForm is set even when the download then fails.
    ByteForm = A.ToMemStream();
    DebugStr("PostQuery = \"%s\"", {ForDebug(client.GetPostQuery())});
    DebugStr("Referer = \"%s\"", {ForDebug(client.GetReferer())});
    DebugStr("AddHeaders = \"%s\"", {ForDebug(client.GetAddHeaders())});
    DebugStr("AcceptTypes = \"%s\"", {client.GetAcceptTypes()});
    DebugStr("Agent = \"%s\"", {client.GetAgent()});
    DebugStr("Code page = %d", {codePage});
    DebugStr("encodeURL = \"%s\"", {A.EncodeURL()});
    DebugStr("ToMemStream = \"%s\"", {A.ToMemStream()});
    DebugStr("URL = \"%s\"", {ForDebug(client.GetURL())});
    std::string body;
    if (!ByteForm) {
        // A text page is kept even when the download fails; only the returned flag reports the
        // failure.
        const bool ok = client.DownloadAsText(body, codePage);
        FPage = MakePage(std::move(body));
        return ok;
    }
    if (!client.DownloadAsBytes(body)) return false;
    // A page read as bytes is one line in decimal code form, whatever its bytes.
    TStringArray codeForm = FromBytesToTStringsInDecimal(body);
    // The raw bytes are freed before the page is built.
    body = std::string();
    auto page = std::make_unique<TPage>();
    // Only the first line of the code form is kept, followed by the LF that Lines needs.
    if (!codeForm.empty()) {
        page->Text = std::move(codeForm.front());
        page->Text += '\n';
    }
    FPage = std::move(page);
    return true;
}

void TServiceXMLParser::RunParseKeyword(const TRWWebsiteActionParseKeyword& A, bool ByteForm)
{
    const std::string& name = A.ParamName();
    std::string pattern = ReplaceParamsWithValues(A.ParamValue());
    // A page in decimal code form is searched with the pattern passed through StrToASCII.
    if (ByteForm) pattern = StrToASCII(pattern);
    DebugStr("TServiceXMLParser.GetVideoURLBase ParseKeyword node found");
    DebugStr("Node value = " + ForDebug(pattern));
    // Each value is stored as it is found, so a search with many matches holds its values
    // once; a search that fails part way takes back what it stored.
    const std::size_t before = FParams.size();
    std::size_t found = 0;
    auto take = [&](std::string value) {
        if (DebugMode) DebugStr("Param parsed ParamName=\"%s\" ParamValue=\"%s\"", {name, ForDebug(value)});
        // A title parameter also sets FTitle, trimmed, each time a value is taken, so the last one
        // wins.
        if (A.IsTitleParam()) FTitle = TrimBlanks(value);
        AddParam(name, std::move(value));
        ++found;
    };
    // Values cut out of a page fetched as bytes are in decimal code form; turn them back
    // into the exact bytes.
    auto fromPage = [&](std::string value) { return ByteForm ? DecodeDecimalForm(value) : value; };
    try {
        switch (A.ParseType()) {
        case pktStrParse: {
            std::string value;
            if (FPage && ParseFromStrings(pattern, FPage->Lines(), value)) take(fromPage(value));
            break;
        }
        case pktStrParseFromKeyword: {
            std::string value;
            // The text comes from a filled template, not from a page, so its value is never
            // decoded from code form.
            if (ParseFromString(pattern, ReplaceParamsWithValues(A.From()), value)) take(value);
            break;
        }
        case pktXMLSelectSingleNode: {
            if (!FPage) break;
            std::string value;
            if (std::unique_ptr<pugi::xml_document> doc = GetXMLDocumentFromXML(FPage->Text)) {
                // The path is ParamValue as written, not the filled pattern, and an attribute's
                // value is preferred over the node's text.
                pugi::xpath_node node = SelectSingleNode(doc->document_element(), A.ParamValue());
                if (node.attribute())
                    value = node.attribute().value();
                else if (node.node())
                    value = GetLeafText(node.node());
            }
            // A value is stored even when the document does not parse or the path selects nothing;
            // it is then empty.
            take(value);
            break;
        }
        case pktRegExp: {
            const bool onPage = A.From().empty();
            // The page is searched where it lies, checked once for all its expressions; only a
            // text made from parameters is built.
            const std::string fromText = onPage ? std::string() : ReplaceParamsWithValues(A.From());
            std::optional<TRegExSubject> fromSubject;
            if (!onPage) fromSubject.emplace(fromText);
            static const TRegExSubject noPage{std::string_view()};
            // With no From text and no page, the expression runs on an empty subject.
            const TRegExSubject& subject = !onPage ? *fromSubject : FPage ? FPage->Subject() : noPage;
            const TRegEx re(pattern);
            std::unique_ptr<TRegEx> check;
            if (!A.PostCheck().empty()) check = std::make_unique<TRegEx>(A.PostCheck());
            // Each value costs its text and its place in the store; the values of one search
            // together stay within the limit of a page, however many empty matches a page has.
            constexpr std::size_t perValue = sizeof(TParsedParam);
            // Caps the number of matches so that their stored places alone fit within the text
            // limit.
            constexpr std::size_t maxMatches = MaxResolverText / perValue;
            std::size_t total = 0, matches = 0;
            // Matches are taken one by one: a page with many of them never holds a list of all.
            re.EachMatch(subject, [&](const TRegExMatch& m) {
                if (++matches > maxMatches)
                    throw ERegExError("the expression matches more than " + std::to_string(maxMatches) + " times");
                const std::string text(m.Value());
                // A match the post-check refuses is skipped but still counts toward the cap;
                // returning true asks for the next match.
                if (check && !check->IsMatch(text)) return true;
                // PostReplace rewrites the match through the same expression, with its output
                // bounded by the text limit.
                std::string value = A.PostReplace().empty() ? text : re.Replace(text, A.PostReplace(), MaxResolverText);
                total += value.size() + perValue;
                CheckTextSize(total);
                take(onPage ? fromPage(std::move(value)) : std::move(value));
                return true;
            });
            break;
        }
        }
    } catch (...) {
        // Any failure, the limits included, removes the values this action added before the
        // exception is passed on; FTitle keeps whatever a title value set.
        FParams.resize(before);
        throw;
    }
    if (found == 0) DebugStr("Param parsed NOT FOUND Name=\"%s\" Pattern=\"%s\"", {name, ForDebug(pattern)});
}

bool TServiceXMLParser::RunVideoURL(const TRWWebsiteActionVIDEOURL& A)
{
    DebugStr("TServiceXMLParser.GetVideoURLBase VideoURL node found");
    FVideoURL = ReplaceParamsWithValues(A.URL());
    FDontDecodeURL = A.DontDecodeURL();
    FVideoURLReferer = ReplaceParamsWithValues(A.Referer());
    FVideoURLCustomHeaders = ReplaceParamsInHeaders(A.AddHeaders());
    FVideoURLAcceptTypes = ReplaceParamsWithValues(A.Accepttypes());
    FVideoURLPostQuery = ReplaceParamsWithValues(A.PostQuery());
    // With no agent of its own, the request uses the one the pages were fetched with.
    FVideoURLAgent = A.Agent().empty() ? FDownloader->GetAgent() : ReplaceParamsWithValues(A.Agent());
    FDisableResume = A.DisableResume();
    FNeedToForceProtocol = !A.ForceProtocol().empty();
    if (FNeedToForceProtocol) FForceProtocol = StringToURLProtocol(A.ForceProtocol());
    FDoTestingDownload = A.AllowTestingDownload();
    if (A.EncodeURL()) FVideoURL = urldecode(FVideoURL);
    DebugStr("Video URL: " + ForDebug(FVideoURL));
    // An address identical to its template text is refused as not found, as happens when none of
    // its placeholders had a stored value.
    if (FVideoURL == A.URL()) {
        DoOnError(this, GetLangStr("sSErrorVideoURLError"));
        return false;
    }
    // A page may not point the downloaders at local files or pipes; only the address the
    // user gave may be one.
    const TURLProtocol protocol = GetURLProtocol(FVideoURL);
    // Local means a file or pipe protocol, a "file:" prefix or a forced file protocol; only the
    // very address the user gave may be local.
    const bool local = protocol == upFILE || protocol == upPipe || LowerCaseASCII(FVideoURL).starts_with("file:") ||
                       (FNeedToForceProtocol && FForceProtocol == upFILE);
    if (local && FVideoURL != FGivenURL) {
        DoOnError(this, "The video address names a local file, which a site may not do: " + ForDebug(FVideoURL));
        return false;
    }
    return true;
}

bool TServiceXMLParser::Download(const std::string& aFilepath, bool aResumeIfExists, bool aCopyFile)
{
    try {
        // Exceptions, such as a target that cannot be created, become error reports and false.
        return DownloadVideo(aFilepath, aResumeIfExists, aCopyFile);
    } catch (const std::exception& e) {
        // A target that cannot be created, for one: the item gets the error, the job ends.
        DoOnError(this, e.what());
        return false;
    }
}

bool TServiceXMLParser::DownloadVideo(const std::string& aFilepath, bool aResumeIfExists, bool aCopyFile)
{
    const TURLProtocol pageProtocol = GetURLProtocol(FURL);
    // When the page address itself is a local file or uses a stream protocol and no copy is
    // wanted, nothing is downloaded, because the conversion reads the source itself.
    if (!aCopyFile && (pageProtocol == upFILE || pageProtocol == upMMS || pageProtocol == upRTSP ||
                       pageProtocol == upRTMP || pageProtocol == upTCP || pageProtocol == upUDP)) {
        // The conversion reads such a source itself; an empty file marks the item as done.
        // Never through a symbolic link: a list file may name a path someone linked elsewhere.
        const int marker = OpenOwnFile(aFilepath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (marker < 0)
            throw EFCreateError("Cannot create the file \"" + aFilepath + "\": " + std::strerror(errno));
        ::close(marker);
        // The done event gets an empty content type, size 0 and no stream.
        if (FOnDoneFileEvent) FOnDoneFileEvent(this, "", 0, nullptr);
        return true;
    }
    DebugStr("TServiceXMLParser.Download()");
    DoStatusChange(GetLangStr("cSStatusDownloadingVideo"));
    DebugStr("aResumeIfExists = %s", {aResumeIfExists});
    FDownloadedFile = aFilepath;
    DropPage();
    // A forced protocol picks the downloader; otherwise the video address does.
    std::unique_ptr<TDownloader> created = FNeedToForceProtocol ? GetDownloaderInstanceForProtocol(FForceProtocol)
                                                                : GetDownloaderInstanceForURL(FVideoURL);
    if (!created) {
        DebugStr("GetDownloaderInstanceForURL() returns NIL :(");
        return false;
    }
    TDownloader* downloader = created.get();
    {
        std::lock_guard<std::mutex> lock(FBinaryLock);
        // Published under the lock, so Terminate from another thread can abort it while it runs.
        FBinaryDownloader = std::move(created);
    }
    bool result = false;
    try {
        downloader->Clear();
        downloader->SetOnProgressEvent(FOnProgressEvent);
        downloader->SetOnDoneFileEvent(FOnDoneFileEvent);
        downloader->SetFirstAnswer(FFirstAnswer);
        downloader->SetOnFirstAnswer(FOnFirstAnswer);
        // Errors go to the page client's handler, so both clients report in one place.
        downloader->SetOnDownloaderErrorEvent(FDownloader->GetOnDownloaderErrorEvent());
        downloader->SetURL(FVideoURL);
        downloader->SetFilename(aFilepath);
        downloader->SetDontDecodeURL(FDontDecodeURL);
        if (auto* http = dynamic_cast<THTTPDownloader*>(downloader)) {
            http->SetPostQuery(FVideoURLPostQuery);
            http->SetReferer(FVideoURLReferer);
            http->SetAddHeaders(FVideoURLCustomHeaders);
            http->SetAcceptTypes(FVideoURLAcceptTypes.empty() ? std::string(DefaultAcceptTypes) : FVideoURLAcceptTypes);
            http->SetAgent(FVideoURLAgent);
            // The page client's cookies go to the video request, so a session started while
            // resolving carries on.
            FDownloader->CopyCookies(*http);
        }
        // A stop that came before this point skips the download altogether.
        if (!FTerminated) result = downloader->DownloadBinary(aResumeIfExists);
    } catch (const std::exception& e) {
        DoOnError(this, e.what());
        result = false;
    }
    std::unique_ptr<TDownloader> done;
    {
        std::lock_guard<std::mutex> lock(FBinaryLock);
        // Taken back under the lock and destroyed when the function returns, after the lock is
        // released, so Terminate never reaches a downloader being destroyed.
        done = std::move(FBinaryDownloader);
    }
    return result;
}

}  // namespace reelwink

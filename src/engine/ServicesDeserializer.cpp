/*
 * Reads the site catalogue from XML into an immutable tree and publishes it as a shared snapshot.
 * TRWWebsites takes the root element, compiles its PascalScript text once, and builds one
 * TRWWebsiteObj per webservice, webservice2 or webserviceprotocol element. Each site and each if
 * or autorize action calls ScanKids, which walks the child elements, picks an action class by
 * lower-cased name, and recurses one level deeper. The current snapshot sits behind CurrentLock
 * and the single pending offer behind OfferedLock. InitializeRWWebsites first tries the offer for
 * the file, then decrypts and parses the file itself, and only then swaps the result in.
 */
#include "engine/ServicesDeserializer.h"

#include <sys/stat.h>

#include <mutex>

#include "engine/ScriptCache.h"
#include "foundation/Debug.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/StringUtils.h"
#include "foundation/XMLUtils.h"
#include "foundation/enc/Encryption.h"
#include "platform/rtl/Streams.h"
#include "scripting/PascalScript.h"

namespace reelwink {

namespace {

// Shorthand over SelectNodeAttributeAsString that passes Default through.
std::string Attr(pugi::xml_node Node, std::string_view Name, const std::string& Default = {})
{
    return SelectNodeAttributeAsString(Node, Name, Default);
}

// Every flag read through this falls back to false.
bool BoolAttr(pugi::xml_node Node, std::string_view Name) { return SelectNodeAttributeAsBool(Node, Name, false); }

// The first direct child element named Name (folded case).
pugi::xml_node Child(pugi::xml_node Node, std::string_view Name)
{
    for (pugi::xml_node c : Node.children())
        if (c.type() == pugi::node_element && SameXMLName(c.name(), Name)) return c;
    return {};
}

// The codepage attribute as an int, or -1 when it is absent or is not wholly a decimal number in
// 32-bit range. Example: "1252" gives 1252, and "1252x" stops with used at 4 of 5 characters and
// gives -1. A missing attribute yields the default text "-1", which parses to -1.
int CodepageAttr(pugi::xml_node Node)
{
    const std::string text = Attr(Node, "codepage", "-1");
    try {
        std::size_t used = 0;
        const long value = std::stol(text, &used, 10);
        // The range test matters where long is wider than 32 bits, since stol accepts any value
        // long can hold.
        if (used != text.size() || value < INT32_MIN || value > INT32_MAX) return -1;
        return static_cast<int>(value);
    } catch (const std::exception&) {
        return -1;
    }
}

// Only the path part of the address is compared, after lower-casing, so the host and the letter
// case of the path do not affect the match.
bool IsScriptCall(const std::string& Address)
{
    std::string prot, user, pass, host, port, path, para;
    ParseURL(Address, prot, user, pass, host, port, path, para);
    return LowerCaseASCII(path) == ScriptCallPath;
}

// Deepest nesting of "if" and "autorize" actions a catalogue may have. Reading the tree
// recurses per level, so the bound keeps a hostile file from exhausting the stack; real
// catalogues nest a handful of levels.
constexpr int MaxActionNesting = 256;

// The published snapshot. Readers copy the shared_ptr under the lock and then use the tree without
// it, since the tree never changes.
std::mutex CurrentLock;
std::shared_ptr<const TRWWebsites> Current;

// A catalogue loaded elsewhere from a file, with what the file was then.
struct TOffered
{
    std::string File;
    struct stat Was {};
    std::shared_ptr<const TRWWebsites> Sites;
};
std::mutex OfferedLock;
TOffered Offered;

// Device, inode, size and modification time down to the nanosecond must all agree for the file to
// count as unchanged.
bool SameFile(const struct stat& A, const struct stat& B)
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
           A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
}

// The offered catalogue of FileName when the file is still the one it was loaded from.
std::shared_ptr<const TRWWebsites> TakeOffered(const std::string& FileName)
{
    TOffered taken;
    {
        std::lock_guard<std::mutex> lock(OfferedLock);
        // An offer for another file is left in place for its own caller.
        if (Offered.File != FileName || !Offered.Sites) return nullptr;
        // The offer is cleared before the file is checked, so it is used at most once. If the file
        // has changed since, the offer is dropped and the caller reads the file.
        taken = std::move(Offered);
        Offered = TOffered{};
    }
    struct stat now {};
    // stat runs outside the lock, so file-system delays do not hold up other threads.
    if (::stat(FileName.c_str(), &now) != 0 || !SameFile(now, taken.Was)) return nullptr;
    return taken.Sites;
}

}  // namespace

void TRWWebsiteAction::ScanKids(pugi::xml_node Node, int Level)
{
    // Text, comments and other non-element children are skipped. Elements with a name not listed
    // here are skipped as well, so nothing is appended for them.
    for (pugi::xml_node c : Node.children()) {
        if (c.type() != pugi::node_element) continue;
        const std::string name = LowerCaseASCII(c.name());
        std::unique_ptr<TRWWebsiteAction> action;
        // A get whose address is a script call becomes a PScript action; any other get is a page
        // request.
        if (name == "get") {
            if (IsScriptCall(GetLeafText(c)))
                action = std::make_unique<TRWWebsiteActionPScript>(c);
            else
                action = std::make_unique<TRWWebsiteActionGET>(c);
        } else if (name == "videourl")
            action = std::make_unique<TRWWebsiteActionVIDEOURL>(c);
        else if (name == "parsekeyword")
            action = std::make_unique<TRWWebsiteActionParseKeyword>(c);
        else if (name == "autorize" || name == "if") {
            // Only if and autorize recurse, so only they are checked. A site's own actions are at
            // level 1, so an if at level 256 is still accepted, and one nested inside it, at 257,
            // raises.
            if (Level > MaxActionNesting)
                throw EXMLCatalogueError("The catalogue nests actions deeper than " + std::to_string(MaxActionNesting) +
                                         " levels");
            if (name == "if")
                action = std::make_unique<TRWWebsiteActionIF>(c, Level);
            else
                action = std::make_unique<TRWWebsiteActionAuth>(c, Level);
        }
        else if (name == "inheritwebsite")
            action = std::make_unique<TRWWebsiteActionINHERIT>(c);
        if (action) FItems.push_back(std::move(action));
    }
}

// Its children sit one level deeper than the autorize element itself.
TRWWebsiteActionAuth::TRWWebsiteActionAuth(pugi::xml_node Node, int Level) { ScanKids(Node, Level + 1); }

TRWWebsiteActionINHERIT::TRWWebsiteActionINHERIT(pugi::xml_node Node) : FURL(GetLeafText(Node)) {}

TRWWebsiteActionPScript::TRWWebsiteActionPScript(pugi::xml_node Node)
{
    // The query is the text after the first '?', with the PostQuery attribute appended after '&'.
    // With neither, the function name and the parameters stay empty.
    const std::string address = GetLeafText(Node);
    const std::size_t q = address.find('?');
    std::string query = q == std::string::npos ? std::string() : address.substr(q + 1);
    const std::string post = Attr(Node, "PostQuery");
    if (!post.empty()) query += "&" + post;
    if (query.empty()) return;
    std::vector<std::string> pairs;
    ParseURLParams(query, pairs);
    bool named = false;
    for (const std::string& pair : pairs) {
        // Each pair splits at its first '=': "a=1=2" gives name "a" and value "1=2", and a pair
        // without '=' gives the whole text as the name and an empty value.
        const std::size_t eq = pair.find('=');
        const std::string name = pair.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        // The first pair named action, in any letter case, names the function; later ones do not
        // replace it.
        if (!named && SameXMLName(name, "action")) {
            FFunc = value;
            named = true;
        }
        // The value of each pair not named exactly action becomes a parameter, in order; the names
        // are dropped.
        if (name != "action") FParams.push_back(value);
    }
}

TRWWebsiteActionGET::TRWWebsiteActionGET(pugi::xml_node Node)
    : FURL(GetLeafText(Node)),
      FAgent(Attr(Node, "agent")),
      FPostQuery(Attr(Node, "PostQuery")),
      FReferer(Attr(Node, "Referer")),
      FAddHeaders(Attr(Node, "AddHeaders")),
      FAccepttypes(Attr(Node, "accepttypes")),
      FCodepage(CodepageAttr(Node)),
      FEncodeURL(BoolAttr(Node, "encodeURL")),
      FToMemStream(BoolAttr(Node, "ToMemStream"))
{
}

// The GET base reads the URL and the request fields from the same element.
TRWWebsiteActionVIDEOURL::TRWWebsiteActionVIDEOURL(pugi::xml_node Node)
    : TRWWebsiteActionGET(Node),
      FDontDecodeURL(BoolAttr(Node, "DontDecodeURL")),
      FDisableResume(BoolAttr(Node, "DisableResume")),
      FForceProtocol(Attr(Node, "ForceProtocol")),
      FAllowTestingDownload(BoolAttr(Node, "allowTestingDownload"))
{
}

TRWWebsiteActionParseKeyword::TRWWebsiteActionParseKeyword(pugi::xml_node Node)
    : FParamName(Attr(Node, "param")), FParamValue(GetLeafText(Node)), FFrom(Attr(Node, "from"))
{
    // An absent type defaults to str:parse, and any type not recognised here also keeps
    // pktStrParse.
    const std::string type = LowerCaseASCII(Attr(Node, "type", "str:parse"));
    if (type == "str:parsefromkeyword")
        FParseType = pktStrParseFromKeyword;
    else if (type == "xml:selectsinglenode")
        FParseType = pktXMLSelectSingleNode;
    else if (type == "str:regexp") {
        // post-check and post-replace are read only for regular-expression parsing and stay empty
        // otherwise.
        FParseType = pktRegExp;
        FPostCheck = Attr(Node, "post-check");
        FPostReplace = Attr(Node, "post-replace");
    }
}

bool TRWWebsiteActionParseKeyword::IsTitleParam() const { return LowerCaseASCII(FParamName) == "title"; }

TRWWebsiteActionIF::TRWWebsiteActionIF(pugi::xml_node Node, int Level) : FVal1(Attr(Node, "val1")), FVal2(Attr(Node, "val2"))
{
    // An absent type means exists, and so does any type not recognised here.
    const std::string type = LowerCaseASCII(Attr(Node, "type", "exists"));
    if (type == "equal")
        FIfType = iftEqual;
    else if (type == "not-exists")
        FIfType = iftNotExists;
    ScanKids(Node, Level + 1);
}

TRWWebsiteObj::TRWWebsiteObj(pugi::xml_node Node)
{
    // A site is a protocol only when its element is webserviceprotocol; apart from that, all three
    // site elements are read the same way.
    FIsProtocol = LowerCaseASCII(Node.name()) == "webserviceprotocol";
    FIsAdultContent = BoolAttr(Node, "AdultContent");
    FURL = Attr(Node, "URL");
    FShouldSkipTesting = BoolAttr(Node, "testingSkip");
    FDisplayName = Attr(Node, "DisplayName");
    // Only the first ExampleURL and ValidURL children count. Without ValidURL the pattern stays
    // empty and the parameter name keeps its default, video_id.
    if (pugi::xml_node example = Child(Node, "ExampleURL")) FExampleURL = GetLeafText(example);
    if (pugi::xml_node valid = Child(Node, "ValidURL")) {
        FValidURLParamName = Attr(valid, "param", "video_id");
        FValidURLPattern = GetLeafText(valid);
    }
    // The type must be exactly "virtual" in lower case; anything else gives wtDefault.
    FType = Attr(Node, "type") == "virtual" ? wtVirtual : wtDefault;
    // The site's own actions count as level 1 for the nesting bound.
    ScanKids(Node, 1);
}

TRWWebsites::TRWWebsites(pugi::xml_node Root, const TScriptCache* Cache)
{
    // The script may be the root itself or its first PascalScript child. Empty script text leaves
    // PScript empty and the program null.
    pugi::xml_node script = SameXMLName(Root.name(), "PascalScript") ? Root : Child(Root, "PascalScript");
    if (script) {
        const std::string text = GetLeafText(script);
        if (!text.empty()) {
            // With a cache the byte code may come from it; without one the script is compiled
            // here.
            TCompiledScript compiled = Cache ? Cache->Compile(text) : CompileAndLoadScript(text);
            FPScript = std::move(compiled.ByteCode);
            FPScriptProgram = std::move(compiled.Program);
        }
    }
    for (pugi::xml_node c : Root.children()) {
        if (c.type() != pugi::node_element) continue;
        const std::string name = LowerCaseASCII(c.name());
        // Other root children, including the PascalScript element, are not sites.
        if (name == "webservice" || name == "webservice2" || name == "webserviceprotocol")
            FSites.push_back(std::make_unique<TRWWebsiteObj>(c));
    }
    // Both lists are filled after all the sites exist, so index i in them matches
    // GetWebsiteObj(i).
    for (const auto& site : FSites) {
        FWebsitesNames.push_back(site->DisplayName());
        FWebsitesExampleURLs.push_back(site->ExampleURL());
    }
}

const TRWWebsiteObj* TRWWebsites::GetWebsiteObjByName(std::string_view DisplayName) const
{
    for (const auto& site : FSites)
        if (site->DisplayName() == DisplayName) return site.get();
    return nullptr;
}

std::shared_ptr<const TRWWebsites> RWWebsites()
{
    std::lock_guard<std::mutex> lock(CurrentLock);
    return Current;
}

void SetRWWebsites(std::shared_ptr<const TRWWebsites> Sites)
{
    std::shared_ptr<const TRWWebsites> previous;
    {
        std::lock_guard<std::mutex> lock(CurrentLock);
        previous = std::move(Current);
        Current = std::move(Sites);
    }
    // previous is released outside the lock: freeing a catalogue may take a while.
}

std::shared_ptr<const TRWWebsites> LoadRWWebsitesFromXML(std::string_view XMLText, const TScriptCache* Cache)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(XMLText.data(), XMLText.size(), pugi::parse_default);
    // A document with no root element, such as empty text, gives null rather than an error.
    if (parsed.status == pugi::status_no_document_element) return nullptr;
    if (!parsed)
        throw EXMLCatalogueError(std::string("The catalogue is not well-formed XML: ") + parsed.description() +
                                 " at offset " + std::to_string(parsed.offset));
    pugi::xml_node root = doc.document_element();
    if (!root) return nullptr;
    return std::make_shared<const TRWWebsites>(root, Cache);
}

std::shared_ptr<const TRWWebsites> LoadRWWebsitesFromFile(const std::string& FileName)
{
    TFileStream file(FileName, fmOpenRead);
    // The size is checked before any decrypting, so an oversized file is refused early.
    if (file.Size() > kMaxCatalogueSize)
        throw EXMLCatalogueError("The catalogue file is larger than " + std::to_string(kMaxCatalogueSize) + " bytes");
    TMemoryStream plain;
    DecryptEx(file, plain, true, kMaxCatalogueSize);
    const std::string xml = plain.DataString();
    // The cache is local to this load; the shown TRWWebsites constructor uses it only while
    // building.
    const TScriptCache cache = TScriptCache::ForUser();
    return LoadRWWebsitesFromXML(xml, &cache);
}

void OfferRWWebsites(const std::string& FileName, std::shared_ptr<const TRWWebsites> Sites)
{
    TOffered offer;
    // A null Sites, or a file that stat cannot read, leaves offer empty, so the swap below
    // withdraws any earlier offer.
    if (Sites && ::stat(FileName.c_str(), &offer.Was) == 0) {
        offer.File = FileName;
        offer.Sites = std::move(Sites);
    }
    std::lock_guard<std::mutex> lock(OfferedLock);
    std::swap(Offered, offer);
    // The one replaced goes when offer does, outside the lock.
}

void InitializeRWWebsites(const std::string& FileName, bool Force)
{
    DebugStr("begin InitializeRWWebsites");
    // Without Force an already published catalogue is kept and the file is not touched.
    if (RWWebsites() && !Force) return;
    std::shared_ptr<const TRWWebsites> sites = TakeOffered(FileName);
    // A file load that raises leaves the current catalogue as it was, because nothing is published
    // before this load returns.
    if (!sites) sites = LoadRWWebsitesFromFile(FileName);
    if (sites) SetRWWebsites(std::move(sites));
    DebugStr("end InitializeRWWebsites");
}

void FinalizeRWWebsites() { SetRWWebsites(nullptr); }

}  // namespace reelwink

// The site catalogue: every web site, stream protocol and multi-video page the program can
// resolve, read once from the encrypted catalogue file into a tree that never changes
// afterwards.
//
// The current catalogue is published as an immutable snapshot. A job takes the snapshot
// when it starts and keeps it, so a catalogue replaced by an update lives on until the last
// job that uses it ends:
//
//   InitializeRWWebsites(Options()->ServicesFilePath, false);   // main thread
//   std::shared_ptr<const TRWWebsites> sites = RWWebsites();    // any thread
//   if (sites) for (int i = 0; i < sites->Count(); ++i) use(*sites->GetWebsiteObj(i));
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "platform/rtl/Exception.h"
#include "scripting/PascalScript.h"

namespace reelwink {

// Catalogue text that is not well-formed XML.
class EXMLCatalogueError : public Exception
{
public:
    using Exception::Exception;
};

enum TRWWebsiteType { wtDefault, wtVirtual };
enum TParseKeywordType { pktStrParse, pktStrParseFromKeyword, pktXMLSelectSingleNode, pktRegExp };
enum TIfType { iftExists, iftEqual, iftNotExists };

// The address path of "get" elements that call a function of the catalogue's script
// instead of fetching a page (compared in lower case).
inline constexpr std::string_view ScriptCallPath = "/reelwink/reelwink_helper.php";

// One action of a site, and the list of actions nested in it.
class TRWWebsiteAction
{
public:
    TRWWebsiteAction() = default;
    virtual ~TRWWebsiteAction() = default;
    TRWWebsiteAction(const TRWWebsiteAction&) = delete;
    TRWWebsiteAction& operator=(const TRWWebsiteAction&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    const TRWWebsiteAction* GetItem(int Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }

protected:
    // Reads the child actions of Node, in document order, and appends them. Level is the
    // nesting level of those children (1 for a site's own actions); nesting deeper than the
    // catalogue allows raises EXMLCatalogueError.
    void ScanKids(pugi::xml_node Node, int Level);

private:
    std::vector<std::unique_ptr<TRWWebsiteAction>> FItems;
};

// Log-in actions: run again while the site reports a refused log-in.
class TRWWebsiteActionAuth : public TRWWebsiteAction
{
public:
    TRWWebsiteActionAuth(pugi::xml_node Node, int Level);
};

// Hands the resolution over to the site of another address.
class TRWWebsiteActionINHERIT : public TRWWebsiteAction
{
public:
    explicit TRWWebsiteActionINHERIT(pugi::xml_node Node);
    const std::string& URL() const { return FURL; }

private:
    std::string FURL;
};

// A call of a function of the catalogue's script; its arguments are templates.
class TRWWebsiteActionPScript : public TRWWebsiteAction
{
public:
    explicit TRWWebsiteActionPScript(pugi::xml_node Node);
    const std::string& Func() const { return FFunc; }
    const std::vector<std::string>& Params() const { return FParams; }

private:
    std::string FFunc;
    std::vector<std::string> FParams;
};

// A page request.
class TRWWebsiteActionGET : public TRWWebsiteAction
{
public:
    explicit TRWWebsiteActionGET(pugi::xml_node Node);
    const std::string& URL() const { return FURL; }
    const std::string& Agent() const { return FAgent; }
    const std::string& PostQuery() const { return FPostQuery; }
    const std::string& Referer() const { return FReferer; }
    const std::string& AddHeaders() const { return FAddHeaders; }
    const std::string& Accepttypes() const { return FAccepttypes; }
    int Codepage() const { return FCodepage; }
    bool EncodeURL() const { return FEncodeURL; }
    bool ToMemStream() const { return FToMemStream; }

private:
    std::string FURL, FAgent, FPostQuery, FReferer, FAddHeaders, FAccepttypes;
    int FCodepage = -1;
    bool FEncodeURL = false;
    bool FToMemStream = false;
};

// The video itself: its address and request fields.
class TRWWebsiteActionVIDEOURL : public TRWWebsiteActionGET
{
public:
    explicit TRWWebsiteActionVIDEOURL(pugi::xml_node Node);
    bool DontDecodeURL() const { return FDontDecodeURL; }
    bool DisableResume() const { return FDisableResume; }
    const std::string& ForceProtocol() const { return FForceProtocol; }
    bool AllowTestingDownload() const { return FAllowTestingDownload; }

private:
    bool FDontDecodeURL = false;
    bool FDisableResume = false;
    std::string FForceProtocol;
    bool FAllowTestingDownload = false;
};

// Cuts a named value out of the page or out of a template.
class TRWWebsiteActionParseKeyword : public TRWWebsiteAction
{
public:
    explicit TRWWebsiteActionParseKeyword(pugi::xml_node Node);
    const std::string& ParamName() const { return FParamName; }
    const std::string& ParamValue() const { return FParamValue; }
    TParseKeywordType ParseType() const { return FParseType; }
    const std::string& From() const { return FFrom; }
    const std::string& PostCheck() const { return FPostCheck; }
    const std::string& PostReplace() const { return FPostReplace; }
    bool IsTitleParam() const;

private:
    std::string FParamName, FParamValue;
    TParseKeywordType FParseType = pktStrParse;
    std::string FFrom, FPostCheck, FPostReplace;
};

// Runs its children when its condition holds.
class TRWWebsiteActionIF : public TRWWebsiteAction
{
public:
    TRWWebsiteActionIF(pugi::xml_node Node, int Level);
    const std::string& Val1() const { return FVal1; }
    const std::string& Val2() const { return FVal2; }
    TIfType IfType() const { return FIfType; }

private:
    std::string FVal1, FVal2;
    TIfType FIfType = iftExists;
};

// One site: how it is recognised and the chain of its actions.
class TRWWebsiteObj : public TRWWebsiteAction
{
public:
    explicit TRWWebsiteObj(pugi::xml_node Node);
    bool IsAdultContent() const { return FIsAdultContent; }
    const std::string& URL() const { return FURL; }
    bool ShouldSkipTesting() const { return FShouldSkipTesting; }
    const std::string& DisplayName() const { return FDisplayName; }
    const std::string& ExampleURL() const { return FExampleURL; }
    const std::string& ValidURLParamName() const { return FValidURLParamName; }
    const std::string& ValidURLPattern() const { return FValidURLPattern; }
    bool IsProtocol() const { return FIsProtocol; }
    TRWWebsiteType _Type() const { return FType; }

private:
    bool FIsAdultContent = false;
    std::string FURL;
    bool FShouldSkipTesting = false;
    std::string FDisplayName, FExampleURL, FValidURLParamName = "video_id", FValidURLPattern;
    bool FIsProtocol = false;
    TRWWebsiteType FType = wtDefault;
};

class TScriptCache;

class TRWWebsites
{
public:
    // Builds the catalogue from the document's root element; compiles its script, or reads its
    // byte code from Cache when that holds it (and keeps it there when it does not).
    explicit TRWWebsites(pugi::xml_node Root, const TScriptCache* Cache = nullptr);
    TRWWebsites(const TRWWebsites&) = delete;
    TRWWebsites& operator=(const TRWWebsites&) = delete;

    int Count() const { return static_cast<int>(FSites.size()); }
    const TRWWebsiteObj* GetWebsiteObj(int Index) const { return FSites.at(static_cast<std::size_t>(Index)).get(); }
    // The first site with exactly this DisplayName, or null.
    const TRWWebsiteObj* GetWebsiteObjByName(std::string_view DisplayName) const;
    // Every site's DisplayName / ExampleURL in catalogue order (empty ones included).
    const std::vector<std::string>& WebsitesNames() const { return FWebsitesNames; }
    const std::vector<std::string>& WebsitesExampleURLs() const { return FWebsitesExampleURLs; }
    // The compiled site script; empty when there is none or it did not compile.
    const std::string& PScript() const { return FPScript; }
    // The same decoded and linked once, for every call; null when there is no usable script.
    const std::shared_ptr<const TScriptProgram>& PScriptProgram() const { return FPScriptProgram; }

private:
    std::vector<std::unique_ptr<TRWWebsiteObj>> FSites;
    std::vector<std::string> FWebsitesNames;
    std::vector<std::string> FWebsitesExampleURLs;
    std::string FPScript;
    std::shared_ptr<const TScriptProgram> FPScriptProgram;
};

// The current catalogue; null before the first load that succeeded.
std::shared_ptr<const TRWWebsites> RWWebsites();
// Makes Sites the current catalogue (null: none). Jobs holding the previous one keep it.
void SetRWWebsites(std::shared_ptr<const TRWWebsites> Sites);

// A catalogue from the plain XML text; null when the text has no root element. Text that is
// not well-formed XML, or nests actions deeper than 256 levels, raises EXMLCatalogueError.
// Its script is compiled, or read from Cache when given.
std::shared_ptr<const TRWWebsites> LoadRWWebsitesFromXML(std::string_view XMLText, const TScriptCache* Cache = nullptr);
// The largest catalogue file, and the largest XML text inside it (the shipped one is 24 KB).
constexpr int64_t kMaxCatalogueSize = 64 * 1024 * 1024;

// A catalogue from a file holding an envelope of the XML. Raises on an unreadable file, a
// bad envelope, broken XML, or a file or XML text larger than kMaxCatalogueSize; null when
// the document has no root element. Its script's byte code comes from the user's script cache
// (TScriptCache::ForUser) when it holds this script, and is kept there otherwise.
std::shared_ptr<const TRWWebsites> LoadRWWebsitesFromFile(const std::string& FileName);

// Loads FileName as the current catalogue unless one is loaded and Force is false. Raises
// like LoadRWWebsitesFromFile, leaving the current catalogue as it was; a document without a
// root element leaves it unchanged too. A catalogue offered for the file (below) is taken
// instead of reading the file again, while the file is still the one it was loaded from.
void InitializeRWWebsites(const std::string& FileName, bool Force);
// Sites, loaded from FileName on another thread (the update checks a downloaded catalogue on a
// worker), for the next InitializeRWWebsites of that file: so the main thread need not load
// it again. One offer is kept at a time; null withdraws it.
void OfferRWWebsites(const std::string& FileName, std::shared_ptr<const TRWWebsites> Sites);
// Drops the current catalogue; it is freed when the last job holding it ends.
void FinalizeRWWebsites();

}  // namespace reelwink

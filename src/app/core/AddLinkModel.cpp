/*
 * Builds the add-link sheet's site list once, from the resolver's names, and keeps the result of
 * recognising the typed address. SetLink runs recognition on the resolver and sets the two flags
 * that StatusText, OKEnabled, IsVirtualSite and Fields read. SelectSite only rebuilds the paste
 * label from the chosen row.
 */
#include "app/core/AddLinkModel.h"

#include "app/core/CoreText.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/KXStrings.h"

#include <algorithm>
#include <cctype>

namespace reelwink {

namespace {

bool LessNoCase(const std::string& a, const std::string& b)
{
    // Bytes are compared as unsigned char, so bytes above 127 never reach tolower as negative
    // values. With stable_sort, names that differ only in case keep the catalogue's order.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

}  // namespace

TAddLinkModel::TAddLinkModel() : FResolver(std::make_unique<TServiceXMLParser>())
{
    std::vector<std::string> names = FResolver->GetServicesList(false, true, false);
    std::stable_sort(names.begin(), names.end(), LessNoCase);
    FSiteItems.push_back(GetLangStr("cSAutoRecognize"));
    FSiteItems.push_back(kSiteListSeparator);
    FSiteItems.insert(FSiteItems.end(), names.begin(), names.end());
    FPasteLabel = GetLangStr("cSPasteURLLabel");
}

bool TAddLinkModel::TakesClipboardText(const std::string& Text)
{
    // rfind from position 0 can only match at the start, so this is a prefix test.
    return Text.rfind("http:", 0) == 0 || Text.rfind("file:", 0) == 0;
}

std::string TAddLinkModel::ClipboardLink(const std::string& Clipboard)
{
    std::string link = FirstPastedLine(Clipboard);
    return TakesClipboardText(link) ? link : std::string();
}

void TAddLinkModel::SetLink(const std::string& Text)
{
    FLink = FirstPastedLine(Text);
    // FEdited is set even for an empty address, so the status moves from the empty text to the
    // not-found text.
    FEdited = true;
    FResolver->Clear();
    FResolver->SetURL(FLink);
    FRecognised = FResolver->Check();
}

std::string TAddLinkModel::StatusText() const
{
    std::string name;
    if (!FEdited)
        name = GetLangStr("cSEmptyServiceName");
    else if (!FRecognised)
        name = GetLangStr("cSNotFoundServiceName");
    else
        name = FResolver->ServiceName();
    return LangFormat("cSServiceName", {name});
}

bool TAddLinkModel::IsVirtualSite() const
{
    // Website() is checked before _Type() is called on it.
    return FRecognised && FResolver->Website() && FResolver->Website()->_Type() == wtVirtual;
}

int TAddLinkModel::SelectSite(int Index)
{
    // Row 1 is the separator, and any out-of-range row falls back to row 0: with four items, the
    // rows 1, -1 and 4 all give 0.
    if (Index == 1 || Index < 0 || Index >= static_cast<int>(FSiteItems.size()))
        Index = 0;
    std::string example = kAutoRecognizeExample;
    if (Index > 1)
        example = FResolver->GetExampleURL(FSiteItems[static_cast<size_t>(Index)]);
    FPasteLabel = GetLangStr("cSPasteURLLabel") + " " + example;
    return Index;
}

TAddLinkFields TAddLinkModel::Fields(bool SetTitle, const std::string& Title, bool SetFormat,
                                     const std::string& Format) const
{
    TAddLinkFields f;
    f.URL = FLink;
    f.SetTitle = SetTitle;
    f.Title = Title;
    f.SetFormat = SetFormat;
    f.Format = Format;
    f.VirtualSite = IsVirtualSite();
    return f;
}

}  // namespace reelwink

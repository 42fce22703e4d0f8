#pragma once
// The model of the add-link sheet (TAddLinkDlg): recognition of the typed address against the
// catalogue, which enables OK; the clipboard prefill; the site list with its separator and the
// example address it shows; and the list items made from the sheet's fields.
//
// Who calls it: the add-link sheet creates one model per sheet and forwards its events:
// edtLinkChange -> SetLink, cbServicesChange -> SelectSite; it shows StatusText(), enables OK
// from OKEnabled() and shows PasteLabel(). On OK the sheet hands Fields(...) to the core's
// AddFormOKClicked, which makes the item (or, for a multi-video site, has the page walk of
// TVirtualPageWalker make one per video). Main thread only.
//
// Ownership: the model owns its resolver, which keeps the catalogue it recognised with.
//
//   TAddLinkModel model;
//   if (auto link = TAddLinkModel::ClipboardLink(clip); !link.empty()) { edtLink.SetText(link); model.SetLink(link); }
//   combo items: model.SiteItems();  status: model.StatusText();  OK: model.OKEnabled()

#include "app/core/CoreInterfaces.h"
#include "engine/Services.h"

#include <memory>
#include <string>
#include <vector>

namespace reelwink {

// The separator row of the site list (15 underscores).
inline constexpr const char* kSiteListSeparator = "_______________";
// The example address shown while the first row ("recognise automatically") is selected.
inline constexpr const char* kAutoRecognizeExample = "http://www.example.com/watch?v=abc123";

class TAddLinkModel
{
public:
    // Fills the site list from the current catalogue (none loaded: the first two rows only).
    TAddLinkModel();

    // The prefill rule: only a text that begins with "http:" or "file:" (exact case) is taken
    // from the clipboard; "https:" is not.
    static bool TakesClipboardText(const std::string& Text);
    // What the address field is filled with from the clipboard's text: its first line that holds
    // more than blanks, trimmed, when TakesClipboardText takes it; else empty (no prefill).
    static std::string ClipboardLink(const std::string& Clipboard);

    // The address text changed: recognition runs again on its first line that holds more than
    // blanks, trimmed, which is the address the sheet gives (Link, Fields).
    void SetLink(const std::string& Text);
    const std::string& Link() const { return FLink; }
    bool OKEnabled() const { return FRecognised; }
    // "cSServiceName" with the site's name, "cSNotFoundServiceName", or at first
    // "cSEmptyServiceName".
    std::string StatusText() const;
    // The recognised site lists many videos on a page (wtVirtual).
    bool IsVirtualSite() const;
    // The resolver that recognised the address (for the page walk).
    TServiceXMLParser& Resolver() { return *FResolver; }

    // "cSAutoRecognize", the separator, then the catalogue's site names (no protocols, no
    // adult sites) sorted without regard to case.
    const std::vector<std::string>& SiteItems() const { return FSiteItems; }
    // A row of the site list was chosen; returns the row that ends up selected (the separator
    // jumps back to row 0) and sets PasteLabel.
    int SelectSite(int Index);
    // "cSPasteURLLabel", followed after a blank by the chosen site's example address (or
    // kAutoRecognizeExample for row 0) once a row was chosen.
    const std::string& PasteLabel() const { return FPasteLabel; }

    // The sheet's fields as the core's AddFormOKClicked receives them.
    TAddLinkFields Fields(bool SetTitle, const std::string& Title, bool SetFormat, const std::string& Format) const;

private:
    std::unique_ptr<TServiceXMLParser> FResolver;
    std::string FLink;
    bool FEdited = false;
    bool FRecognised = false;
    std::vector<std::string> FSiteItems;
    std::string FPasteLabel;
};

}  // namespace reelwink

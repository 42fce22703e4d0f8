#pragma once
// A window's toolbar, described by a list of item identifiers; Cocoa asks for the items when the
// toolbar is attached, and each becomes a TCocoaToolbarButton that the toolbar keeps and finds by
// identifier. Main thread only.

#include "cocoa/CocoaControls.h"

#include <memory>
#include <string>
#include <vector>

namespace reelwink {

// The protocol by which Cocoa asks an item whether it is enabled.
struct NSToolbarItemValidation : objc::IObjectiveC {
    virtual BOOL validateToolbarItem(id theItem) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(NSToolbarItemValidation, validateToolbarItem, "theItem")};
    }
};

struct INSToolbarItem : objc::IObjectiveC {
    static constexpr const char* ClassName = "INSToolbarItem";
    static constexpr const char* SuperClassName = "NSToolbarItem";
    virtual void DoAction(id Sender) = 0;
    static std::vector<objc::MethodSpec> Methods() { return {RW_OBJC_EXPORT(INSToolbarItem, DoAction, "Sender")}; }
    static std::vector<std::string> Protocols() { return {"NSToolbarItemValidation"}; }
};

// The toolbar's delegate: the questions Cocoa asks about the items.
struct NSToolbarDelegate : objc::IObjectiveC {
    static constexpr const char* ClassName = "NSToolbarDelegate";
    static constexpr const char* SuperClassName = "NSObject";
    virtual id toolbar(id toolbar, id itemForItemIdentifier, BOOL willBeInsertedIntoToolbar) = 0;
    virtual id toolbarAllowedItemIdentifiers(id toolbar) = 0;
    virtual id toolbarDefaultItemIdentifiers(id toolbar) = 0;
    virtual void toolbarDidRemoveItem(id notification) = 0;
    virtual id toolbarSelectableItemIdentifiers(id toolbar) = 0;
    virtual void toolbarWillAddItem(id notification) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(NSToolbarDelegate, toolbar, "toolbar, itemForItemIdentifier, willBeInsertedIntoToolbar"),
                RW_OBJC_EXPORT(NSToolbarDelegate, toolbarAllowedItemIdentifiers, "toolbar"),
                RW_OBJC_EXPORT(NSToolbarDelegate, toolbarDefaultItemIdentifiers, "toolbar"),
                RW_OBJC_EXPORT(NSToolbarDelegate, toolbarDidRemoveItem, "notification"),
                RW_OBJC_EXPORT(NSToolbarDelegate, toolbarSelectableItemIdentifiers, "toolbar"),
                RW_OBJC_EXPORT(NSToolbarDelegate, toolbarWillAddItem, "notification")};
    }
    static std::vector<std::string> Protocols() { return {}; }
};

// One toolbar item. A click raises OnClick; Cocoa shows it enabled while Enabled is true.
class TCocoaToolbarButton : public TNSToolbarItem<INSToolbarItem>, public NSToolbarItemValidation {
public:
    explicit TCocoaToolbarButton(const std::string& Identifier);
    ~TCocoaToolbarButton() override;

    const std::string& Identifier() const { return FIdentifier; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& value);  // the label under the item
    std::string PaletteLabel() const;
    void SetPaletteLabel(const std::string& value);
    std::string ToolTip() const;
    void SetToolTip(const std::string& value);
    // Shown at Cocoa's next validation of the toolbar's items.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent value) { FOnClick = std::move(value); }

    // The image in the file; a file that cannot be read leaves the item without one.
    void SetImage(const std::string& FileName);
    void SetView(id View);
    // Marks the item as the toolbar's selected one (shown only for selectable identifiers): its
    // button is drawn with a border, the other items' without. A click on a selectable item
    // selects it the same way.
    void SetAsSelected();

    void DoAction(id Sender) override;
    BOOL validateToolbarItem(id theItem) override;

private:
    TNotifyEvent FOnClick;
    std::string FIdentifier;
    std::string FName;
    bool FEnabled = true;
};

class TCocoaToolbar : public TOCLocal, public NSToolbarDelegate {
public:
    explicit TCocoaToolbar(id Window);  // an NSWindow
    ~TCocoaToolbar() override;

    // Appends an item identifier; all come before CreateToolbar. A standard identifier such as
    // "NSToolbarFlexibleSpaceItem" is drawn by Cocoa itself.
    void AddButton(const std::string& Identifier);
    // Makes the Cocoa toolbar and attaches it to the window, which makes Cocoa ask for every item.
    void CreateToolbar();
    // The first button made for Identifier (case-sensitive), or nil.
    TCocoaToolbarButton* GetButtonByIdentifier(const std::string& Identifier) const;

    // Every button made so far, in the order made; owned.
    const std::vector<std::unique_ptr<TCocoaToolbarButton>>& Buttons() const { return FButtons; }
    const std::vector<std::string>& Identifiers() const { return FIdentifiers; }
    // The identifier of the Cocoa toolbar: unique per toolbar, because GNUstep gives toolbars
    // with the same identifier the same items. Empty until CreateToolbar.
    const std::string& ToolbarIdentifier() const { return FToolbarIdentifier; }
    id Toolbar() const { return FToolbar; }
    // Visible and Customizable act on the Cocoa toolbar: use them after CreateToolbar.
    bool Visible() const;
    void SetVisible(bool value);
    bool Customizable() const;
    void SetCustomizable(bool value);
    bool ItemsSelectable() const { return FItemsSelectable; }
    void SetItemsSelectable(bool value) { FItemsSelectable = value; }
    // The space between the toolbar's left and right edges and the label (or image, when that is
    // wider) of its first and last item, kept at every layout of the items; the last item keeps
    // it when a flexible space stands before it. GNUstep puts the items against the edges.
    void SetSideMargins(float Left, float Right);

    // Sent by Cocoa only.
    id toolbar(id toolbar, id itemForItemIdentifier, BOOL willBeInsertedIntoToolbar) override;
    id toolbarAllowedItemIdentifiers(id toolbar) override;
    id toolbarDefaultItemIdentifiers(id toolbar) override;
    void toolbarDidRemoveItem(id notification) override;
    id toolbarSelectableItemIdentifiers(id toolbar) override;
    void toolbarWillAddItem(id notification) override;

    // Moves the items laid out by GNUstep's view of the toolbar inside the side margins.
    void KeepSideMargins();

private:
    id IdentifierArray(bool empty) const;

    std::vector<std::unique_ptr<TCocoaToolbarButton>> FButtons;
    id FToolbar = nullptr;  // owned (the window holds its own reference)
    std::vector<std::string> FIdentifiers;
    id FWindow = nullptr;
    bool FItemsSelectable = true;
    std::string FToolbarIdentifier;
    float FLeftMargin = 0, FRightMargin = 0;
};

}  // namespace reelwink

#include "cocoa/CocoaToolbar.h"

#include "cocoa/Tools.h"

#include <algorithm>

namespace reelwink {

// --- button ---

TCocoaToolbarButton::TCocoaToolbarButton(const std::string& Identifier)
    : TNSToolbarItem(objc::ClassSpec::Of<INSToolbarItem, NSToolbarItemValidation>(), TCreateMode::AllocOnly),
      FIdentifier(Identifier),
      FName(Identifier)
{
    objc::AutoreleasePool pool;
    UpdateObjectID(ns::initWithItemIdentifier(Super(), objc::NSSTR(Identifier)));
    ns::setToolbarItemAction(Super(), objc::Selector("DoAction:"));
    ns::setToolbarItemTarget(Super(), GetObjectID());
    ns::setLabel(Super(), objc::NSSTR(Identifier));
    ns::setToolbarItemEnabled(Super(), 1);
}

TCocoaToolbarButton::~TCocoaToolbarButton()
{
    // The toolbar may keep the item; it then answers clicks and validation without us.
    objc::SuperRef self = DetachForRelease();
    NoThrowInDestructor([&] { ns::release(self); });
}

void TCocoaToolbarButton::SetName(const std::string& value)
{
    objc::AutoreleasePool pool;
    FName = value;
    ns::setLabel(Super(), objc::NSSTR(value));
}

std::string TCocoaToolbarButton::PaletteLabel() const { return NSToString(ns::paletteLabel(Super())); }

void TCocoaToolbarButton::SetPaletteLabel(const std::string& value)
{
    objc::AutoreleasePool pool;
    ns::setPaletteLabel(Super(), objc::NSSTR(value));
}

std::string TCocoaToolbarButton::ToolTip() const { return NSToString(ns::toolTip(Super())); }

void TCocoaToolbarButton::SetToolTip(const std::string& value)
{
    objc::AutoreleasePool pool;
    ns::setToolTip(Super(), objc::NSSTR(value));
}

void TCocoaToolbarButton::SetImage(const std::string& FileName)
{
    objc::AutoreleasePool pool;
    id image = ns::initWithContentsOfFile(ns::alloc.To(objc::ClassNamed("NSImage")), objc::NSSTR(FileName));
    if (!image)
        return;
    ns::setToolbarItemImage(Super(), image);
    ns::release(image);  // the item keeps its own reference
}

void TCocoaToolbarButton::SetView(id View) { ns::setView(Super(), View); }

namespace {
// GNUstep marks the selected item of a selectable toolbar only by the state of the item's button,
// which its flat toolbar buttons never show: the selected item's button gets a border instead.
void ShowSelection(id toolbar)
{
    if (!toolbar)
        return;
    const std::string selected = NSToString(ns::selectedItemIdentifier(toolbar));
    id items = ns::toolbarItems(toolbar);
    for (NSUInteger i = 0, n = ns::count(items); i < n; ++i) {
        id item = ns::objectAtIndex(items, i);
        id button = ns::toolbarItemBackView(item);
        if (!button || !ns::isKindOfClass(button, objc::ClassNamed("NSButton")))
            continue;  // an item with a view of its own, or a space
        ns::setBackViewBordered(button, static_cast<BOOL>(!selected.empty() &&
                                                          NSToString(ns::itemIdentifier(item)) == selected));
        ns::display(button);
    }
}
}  // namespace

void TCocoaToolbarButton::SetAsSelected()
{
    objc::AutoreleasePool pool;
    id toolbar = ns::toolbar(Super());
    ns::setSelectedItemIdentifier(toolbar, objc::NSSTR(FIdentifier));
    ShowSelection(toolbar);
}

void TCocoaToolbarButton::DoAction(id /*Sender*/)
{
    // A click on a selectable item has just selected it.
    ShowSelection(ns::toolbar(Super()));
    if (FOnClick)
        FOnClick(this);
}

BOOL TCocoaToolbarButton::validateToolbarItem(id /*theItem*/) { return FEnabled ? 1 : 0; }

// --- toolbar ---

namespace {
// "toolbar" for the program's first toolbar, then "toolbar.2", "toolbar.3" ...
std::string NextToolbarIdentifier()
{
    static int made = 0;
    ++made;
    return made == 1 ? std::string("toolbar") : "toolbar." + std::to_string(made);
}
}  // namespace

TCocoaToolbar::TCocoaToolbar(id Window) : FWindow(ns::retain(Window))
{
    // The window is kept until the toolbar is taken off it again (destructor).
    Construct(objc::ClassSpec::Of<NSToolbarDelegate>());
    UpdateObjectID(ns::init(GetSuper()));
}

TCocoaToolbar::~TCocoaToolbar()
{
    NoThrowInDestructor([&] {
        if (FToolbar) {
            // The toolbar must not ask a freed delegate. Taken off its window, it also goes
            // before the window: GNUstep crashes when it frees a window that still has one.
            ns::setToolbarDelegate(FToolbar, nullptr);
            if (ns::windowToolbar(FWindow) == FToolbar)
                ns::setToolbar(FWindow, nullptr);
            ns::release(FToolbar);
        }
    });
    FButtons.clear();
    id self = DetachObjectID();
    NoThrowInDestructor([&] {
        ns::release(self);
        ns::release(FWindow);
    });
}

void TCocoaToolbar::AddButton(const std::string& Identifier) { FIdentifiers.push_back(Identifier); }

void TCocoaToolbar::CreateToolbar()
{
    objc::AutoreleasePool pool;
    FToolbarIdentifier = NextToolbarIdentifier();
    FToolbar = ns::toolbarInitWithIdentifier(ns::alloc.To(objc::ClassNamed("NSToolbar")),
                                             objc::NSSTR(FToolbarIdentifier));
    ns::setToolbarDelegate(FToolbar, GetObjectID());
    ns::setAllowsUserCustomization(FToolbar, 0);
    ns::setDisplayMode(FToolbar, ns::NSToolbarDisplayModeIconAndLabel);
    ns::setSizeMode(FToolbar, ns::NSToolbarSizeModeRegular);
    ns::setToolbarVisible(FToolbar, 1);
    ns::setToolbar(FWindow, FToolbar);
}

namespace {
using ReloadToolbarView = void (*)(id, SEL);
ReloadToolbarView g_reloadToolbarView = nullptr;

// GNUstep lays a toolbar's items out whenever the toolbar or its window changes (a label, a
// resize), always from the view's left edge to its right one: the toolbar of ours that asked for
// margins moves them in afterwards.
void ReloadToolbarViewWithinMargins(id self, SEL selector)
{
    g_reloadToolbarView(self, selector);
    try {
        id delegate = ns::toolbarDelegate(ns::toolbarOfView(self));
        if (auto* toolbar = dynamic_cast<TCocoaToolbar*>(objc::detail::BackPointer(delegate)))
            toolbar->KeepSideMargins();
    } catch (...) {
        // The items stay where GNUstep put them.
    }
}

// The space between an item's edges and its label or image, whichever is wider (GNUstep centres
// both in the item's button).
double ContentInset(id item)
{
    id button = ns::toolbarItemBackView(item);
    if (!button || ns::toolbarItemView(item) || !ns::isKindOfClass(button, objc::ClassNamed("NSButton")))
        return 0;
    double content = ns::attributedStringSize(ns::attributedTitle(button)).width;
    if (id image = ns::image(button))
        content = std::max(content, ns::imageSize(image).width);
    return std::max(0.0, (ns::frame(button).size.width - content) / 2);
}
}  // namespace

void TCocoaToolbar::SetSideMargins(float Left, float Right)
{
    if (!g_reloadToolbarView)
        g_reloadToolbarView = objc::detail::FromImp<ReloadToolbarView>(objc::ReplaceMethodImplementation(
            "GSToolbarView", "_reload", objc::detail::ToImp(&ReloadToolbarViewWithinMargins)));
    FLeftMargin = Left;
    FRightMargin = Right;
    if (FToolbar)
        ns::reloadToolbarView(ns::toolbarView(FToolbar));
}

void TCocoaToolbar::KeepSideMargins()
{
    id items = ns::toolbarItems(FToolbar);
    const NSUInteger n = ns::count(items);
    if (n == 0 || (FLeftMargin <= 0 && FRightMargin <= 0))
        return;
    const double lead = std::max(0.0, FLeftMargin - ContentInset(ns::objectAtIndex(items, 0)));
    const double trail = std::max(0.0, FRightMargin - ContentInset(ns::objectAtIndex(items, n - 1)));
    // The first flexible space gives up the room the margins take.
    bool shrunk = false;
    double x = lead;
    for (NSUInteger i = 0; i < n; ++i) {
        id item = ns::objectAtIndex(items, i);
        id view = ns::toolbarItemBackView(item);
        if (!view)
            continue;
        NSRect frame = ns::frame(view);
        if (!shrunk && NSToString(ns::itemIdentifier(item)) == "NSToolbarFlexibleSpaceItem") {
            frame.size.width = std::max(0.0, frame.size.width - lead - trail);
            shrunk = true;
        }
        frame.origin.x = x;
        ns::setFrame(view, frame);
        x += frame.size.width;
    }
}

TCocoaToolbarButton* TCocoaToolbar::GetButtonByIdentifier(const std::string& Identifier) const
{
    for (const auto& button : FButtons)
        if (button->Identifier() == Identifier)
            return button.get();
    return nullptr;
}

bool TCocoaToolbar::Visible() const { return ns::toolbarIsVisible(FToolbar) != 0; }

void TCocoaToolbar::SetVisible(bool value) { ns::setToolbarVisible(FToolbar, static_cast<BOOL>(value)); }

bool TCocoaToolbar::Customizable() const { return ns::allowsUserCustomization(FToolbar) != 0; }

void TCocoaToolbar::SetCustomizable(bool value)
{
    ns::setAllowsUserCustomization(FToolbar, static_cast<BOOL>(value));
}

id TCocoaToolbar::toolbar(id /*toolbar*/, id itemForItemIdentifier, BOOL /*willBeInsertedIntoToolbar*/)
{
    std::string identifier = NSToString(itemForItemIdentifier);
    // GNUstep asks again whenever it rebuilds the toolbar: the item made first answers.
    if (TCocoaToolbarButton* existing = GetButtonByIdentifier(identifier))
        return existing->GetObjectID();
    auto button = std::make_unique<TCocoaToolbarButton>(identifier);
    button->SetName(identifier);
    FButtons.push_back(std::move(button));
    return FButtons.back()->GetObjectID();
}

id TCocoaToolbar::IdentifierArray(bool empty) const
{
    id array = ns::arrayWithCapacity(empty ? 0 : FIdentifiers.size());
    if (!empty)
        for (const std::string& identifier : FIdentifiers)
            ns::addObject(array, NSSTRp(identifier));
    return array;
}

id TCocoaToolbar::toolbarAllowedItemIdentifiers(id /*toolbar*/) { return IdentifierArray(false); }

id TCocoaToolbar::toolbarDefaultItemIdentifiers(id /*toolbar*/) { return IdentifierArray(false); }

void TCocoaToolbar::toolbarDidRemoveItem(id /*notification*/) {}

id TCocoaToolbar::toolbarSelectableItemIdentifiers(id /*toolbar*/) { return IdentifierArray(!FItemsSelectable); }

void TCocoaToolbar::toolbarWillAddItem(id /*notification*/) {}

}  // namespace reelwink

#include "app/gui/StatusCell.h"

#include "app/gui/AppKitApp.h"
#include "foundation/KXStrings.h"
#include "platform/objc/Bridge.h"

namespace reelwink {

namespace {
id g_play = nullptr;
id g_error = nullptr;
Class g_cellClass = nullptr;

void DrawInterior(id self, SEL selector, NSRect frame, id view)
{
    try {
        ns::drawInteriorWithFrame_inView(objc::SuperRef{self, g_cellClass}, frame, view);
        objc::AutoreleasePool pool;
        TStatusIcon kind = StatusIconForText(objc::FromNSSTR(ns::cellStringValue(self)), GetLangStr("cSOK"),
                                             GetLangStr("cSError"));
        id image = kind == TStatusIcon::Play ? g_play : kind == TStatusIcon::Error ? g_error : nullptr;
        if (!image || !g_play)
            return;
        NSRect icon = StatusIconRect(frame, ns::imageSize(g_play));
        // The table is flipped: drawn as it stands, the icon would be upside down ("!" as "i").
        ns::drawInRect_fromRect_operation_fraction_respectFlipped_hints(image, icon, NSRect{}, ns::NSCompositeSourceOver,
                                                                        1.0, 1, nullptr);
    } catch (...) {
        objc::detail::ReportException(selector);
    }
}
}  // namespace

NSRect StatusIconRect(NSRect Cell, NSSize Icon)
{
    return NSMakeRect(Cell.origin.x + Cell.size.width - Icon.width - 2,
                      Cell.origin.y + (Cell.size.height - Icon.height) / 2, Icon.width, Icon.height);
}

bool PointInRectInclusive(NSPoint Point, NSRect Rect)
{
    return Point.x >= Rect.origin.x && Point.x <= Rect.origin.x + Rect.size.width && Point.y >= Rect.origin.y &&
           Point.y <= Rect.origin.y + Rect.size.height;
}

TStatusIcon StatusIconForText(const std::string& Text, const std::string& OkText, const std::string& ErrorText)
{
    // A language without these words must not give every idle (empty) status an icon.
    if (!OkText.empty() && Text == OkText)
        return TStatusIcon::Play;
    if (!ErrorText.empty() && Text == ErrorText)
        return TStatusIcon::Error;
    return TStatusIcon::None;
}

void SetStatusCellImages(id Play, id Error)
{
    g_play = Play;
    g_error = Error;
}

id CreateStatusCell()
{
    if (!g_cellClass)
        g_cellClass = objc::RegisterClass(
            {"TStatusTextFieldCell_impl",
             "NSTextFieldCell",
             {{"drawInteriorWithFrame:inView:", objc::MethodEncoding<void, NSRect, id>(),
               objc::detail::ToImp(&DrawInterior)}},
             {}});
    id cell = ns::init(ns::alloc.To(g_cellClass));
    // A status longer than the column ends with an ellipsis, as the other columns' texts do.
    ns::setLineBreakMode(cell, ns::NSLineBreakByTruncatingTail);
    return cell;
}

}  // namespace reelwink

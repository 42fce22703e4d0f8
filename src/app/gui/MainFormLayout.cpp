// The main window's controls, in the order and at the places the window is built with: status
// bar, output-folder row, converter box with its eight option rows, the grid with its status cell.
#include "app/gui/AppKitApp.h"
#include "app/gui/MainForm.h"
#include "app/gui/StatusCell.h"
#include "cocoa/Tools.h"
#include "foundation/Debug.h"
#include "foundation/Tools.h"

#include <algorithm>

namespace reelwink {

template <class T>
T* TReelwinkMainForm::Own(std::unique_ptr<T> Control)
{
    T* raw = Control.get();
    FCocoaControlsList.push_back(std::move(Control));
    return raw;
}

namespace {
// Places a control `top` below the parent's top edge (Cocoa counts from the bottom).
template <class C>
void PlaceTop(C& Control, id Parent, float Left, float Top, float Width, float Height)
{
    float parentHeight = static_cast<float>(ns::bounds(Parent).size.height);
    Control.SetBounds(Left, CorrectTopValue(parentHeight, Height, Top), Width, Height);
}

// The option grid: four rows of two caption-and-box pairs, in the core's row order
// (width/height and frame rate, audio and video quality, video and audio encoder, sampling
// rate and channels: the first of each pair on the left).
constexpr TConvRow kPairs[4][2] = {{crWidthHeight, crFrameRate},
                                   {crAudioQuality, crVideoQuality},
                                   {crVideoEncoder, crAudioEncoder},
                                   {crAudioSamplingRate, crChanels}};
// The boxes' left edge, the left boxes' width and the gap before the second captions.
constexpr float kBoxLeft = 170, kBoxWidth = 150, kColumnGap = 10;
// The narrowest the right-hand boxes may become before the window grows instead.
constexpr float kMinRightBoxWidth = 120;

}  // namespace

id LoadImage(const std::string& RelativePath)
{
    objc::AutoreleasePool pool;
    return ns::initWithContentsOfFile(ns::alloc.To(objc::ClassNamed("NSImage")),
                                      objc::NSSTR(GetResourcesPath() + RelativePath));
}

void TReelwinkMainForm::LoadCocoaControls()
{
    DebugStr("begin TMainForm.LoadCocoaControls");
    objc::AutoreleasePool pool;
    PrepareToolbar();
    // GNUstep draws the toolbar (and the in-window menu) inside the content area, where Cocoa
    // adds them to the frame: grow the window so the controls get the content height they are
    // laid out for. GNUstep has no content border of the bottom edge; the status bar keeps its
    // place without one.
    RestoreClientHeight();

    lStatusBarLeft = Own(std::make_unique<TCocoaLabel>());
    lStatusBarLeft->SetParent(view);
    lStatusBarLeft->SetBounds(5, 5, lStatusBarLeft->Width(), lStatusBarLeft->Height());
    lStatusBarLeft->SetAnchors({akLeft, akBottom});

    lStatusBarRight = Own(std::make_unique<TCocoaLabel>());
    lStatusBarRight->SetParent(view);
    lStatusBarRight->SetBounds(326, 5, ClientWidth - 326 - 10, lStatusBarRight->Height());
    lStatusBarRight->SetAlignment(NSRightTextAlignment);
    lStatusBarRight->SetAnchors({akRight, akBottom});

    lOutputFolder = Own(std::make_unique<TCocoaLabel>());
    lOutputFolder->SetParent(view);
    PlaceTop(*lOutputFolder, view, 10, 260, lOutputFolder->Width(), lOutputFolder->Height());
    lOutputFolder->SetAnchors({akLeft, akBottom});

    btnOutputFolder = Own(std::make_unique<TCocoaButton>());
    btnOutputFolder->SetParent(view);
    btnOutputFolder->SetBezelStyle(ns::NSTexturedSquareBezelStyle);
    PlaceTop(*btnOutputFolder, view, 665, 257, 30, btnOutputFolder->Height() - 7);
    btnOutputFolder->SetCaption("...");
    btnOutputFolder->SetOnAction([this](TOCLocal*) { FCore->btnOutputFolderClick(); });
    btnOutputFolder->SetAnchors({akRight, akBottom});

    edtOutputFolder = Own(std::make_unique<TCocoaEdit>());
    edtOutputFolder->SetParent(view);
    const float editLeft = lOutputFolder->Left() + 140;
    PlaceTop(*edtOutputFolder, view, editLeft, 258, 695 - editLeft - btnOutputFolder->Width(),
             edtOutputFolder->Height());
    edtOutputFolder->SetOnChange([this](TOCLocal*) {
        if (!FUpdatingControls)
            FCore->edtOutputFolderChange(edtOutputFolder->Text());
    });
    edtOutputFolder->SetAnchors({akLeft, akRight, akBottom});

    gbConvert = Own(std::make_unique<TCocoaBox>());
    gbConvert->SetParent(view);
    gbConvert->SetAnchors({akLeft, akRight, akBottom});
    id box = gbConvert->SelfAsView();

    cbConvert = Own(std::make_unique<TCocoaCheckBox>());
    cbConvert->SetParent(box);
    cbConvert->SetOnAction([this](TOCLocal*) {
        if (!FUpdatingControls)
            FCore->cbConvertClick(cbConvert->Checked());
    });
    lOutputFormat = Own(std::make_unique<TCocoaLabel>());
    lOutputFormat->SetParent(box);
    cbOutputFormat = Own(std::make_unique<TCocoaComboBox>());
    cbOutputFormat->SetParent(box);

    // The option rows follow each other at this step; GNUstep gives a combo box a fixed height,
    // lower than the layout's, which leaves this space between them.
    const float step = -cbOutputFormat->Height() - 2;
    const float comboHeight = static_cast<float>(ns::frame(cbOutputFormat->GetObjectID()).size.height);
    const float rowGap = 4 - step - comboHeight;
    // The layout puts the box's top 5 points above the output-folder row's bottom and the check
    // box 30 below it, under a title margin that GNUstep's untitled box does not have: its border
    // would cross the folder field and its button, with an empty band under it, and the check box
    // would touch the output-format row. The folder row, the box's border, the check box and the
    // output-format row are spaced as the option rows are instead (the window grows by the
    // difference).
    const float rowBottom = std::min(edtOutputFolder->Top(), btnOutputFolder->Top());
    gbConvert->SetBounds(10, 28, ClientWidth - 2 * 10, rowBottom - rowGap - 28);
    // The box's border is drawn along its edges, around the view that holds its controls.
    const NSRect inside = ns::frame(ns::superview(cbConvert->GetObjectID()));
    const float borderTop = gbConvert->Height() - static_cast<float>(inside.origin.y) - 1;
    const float borderBottom = 1 - static_cast<float>(inside.origin.y);
    // The check box as high as its caption will size it.
    const float checkHeight = static_cast<float>(ns::cellSize(ns::cell(cbConvert->GetObjectID())).height);
    cbConvert->SetBounds(5, borderTop - rowGap - checkHeight, cbConvert->Width(), checkHeight);
    const float formatY = cbConvert->Top() - rowGap - comboHeight;
    lOutputFormat->SetBounds(5, formatY + 4, lOutputFormat->Width(), lOutputFormat->Height());
    cbOutputFormat->SetBounds(170, formatY, gbConvert->Width() - 170 - 20, cbOutputFormat->Height());
    cbOutputFormat->SetAnchors({akLeft, akTop, akRight});
    cbOutputFormat->SetOnChange([this](TOCLocal*) {
        if (!FUpdatingControls)
            FCore->cbOutputFormatChange(cbOutputFormat->ItemIndex());
    });

    const float secondCaption = kBoxLeft + kBoxWidth + kColumnGap, secondBox = secondCaption + kBoxWidth;
    float captionY = cbOutputFormat->Top() + step;
    for (const auto& pair : kPairs) {
        for (int side = 0; side < 2; ++side) {
            TConvRow row = pair[side];
            TCocoaLabel* label = FRowLabels[row] = Own(std::make_unique<TCocoaLabel>());
            label->SetParent(box);
            label->SetBounds(side == 0 ? 5 : secondCaption, captionY, label->Width(), label->Height());
            TCocoaComboBox* combo = FRowBoxes[row] = Own(std::make_unique<TCocoaComboBox>());
            combo->SetParent(box);
            if (side == 0) {
                combo->SetBounds(170, captionY - 4, 150, combo->Height());
            } else {
                combo->SetBounds(secondBox, captionY - 4, cbOutputFormat->Left() + cbOutputFormat->Width() - secondBox,
                                 combo->Height());
                combo->SetAnchors({akLeft, akTop, akRight});
            }
            label->SetTagObject(combo);
            combo->SetOnChange([this, row, combo](TOCLocal*) {
                if (!FUpdatingControls)
                    FCore->cbWidthHeightChange(row, combo->ItemIndex());
            });
        }
        captionY = FRowBoxes[pair[0]]->Top() + step;
    }
    // GNUstep's boxes and pick lists are taller than the sizes this layout was made for, so the
    // last option row would fall below the box: make the box as much taller as it needs to end
    // as far below that row as the rows are apart (its contents keep their distance to its top),
    // move the output-folder row up with it, and take the height from the grid, which the window
    // then gets back.
    const float lowest = FRowBoxes[crAudioSamplingRate]->Top();
    FLayoutGrowth = std::max(0.f, borderBottom + rowGap - lowest);
    if (FLayoutGrowth > 0) {
        gbConvert->SetHeight(gbConvert->Height() + FLayoutGrowth);
        lOutputFolder->SetTop(lOutputFolder->Top() + FLayoutGrowth);
        btnOutputFolder->SetTop(btnOutputFolder->Top() + FLayoutGrowth);
        edtOutputFolder->SetTop(edtOutputFolder->Top() + FLayoutGrowth);
    }

    ScrollView = Own(std::make_unique<TCocoaScrollView>());
    ScrollView->SetParent(view);
    PlaceTop(*ScrollView, view, 10, 15, 685, 230 - FLayoutGrowth);
    ScrollView->SetAnchors({akLeft, akTop, akRight, akBottom});
    id scroll = ScrollView->GetObjectID();
    ns::setScrollBorderType(scroll, ns::NSBezelBorder);
    ns::setHasVerticalScroller(scroll, 1);
    ns::setHasHorizontalScroller(scroll, 0);
    ns::setAutohidesScrollers(scroll, 1);
    // The toolbar's items keep the grid's distance from the window's sides.
    FCocoaToolbar->SetSideMargins(ScrollView->Left(), ClientWidth - ScrollView->Left() - ScrollView->Width());

    FGrid = Own(std::make_unique<TCocoaTableView>());
    FGrid->RegisterForDragTypes();
    colURL = FGrid->AddColumn("URL");
    colName = FGrid->AddColumn("Name");
    colProgress = FGrid->AddColumn("Progress");
    colStatus = FGrid->AddColumn("Status");
    for (id column : {colURL, colProgress, colStatus})
        ns::setColumnEditable(column, 0);
    ns::setColumnEditable(colName, 1);

    imgPlay = LoadImage("Img/StatusPlay.png");
    imgError = LoadImage("Img/StatusError.png");
    SetStatusCellImages(imgPlay, imgError);
    // Rows tall enough for the whole icon: a cell is the row less the spacing between rows.
    if (imgPlay) {
        id table = FGrid->GetObjectID();
        const double needed = ns::imageSize(imgPlay).height + ns::intercellSpacing(table).height + 2;
        if (ns::rowHeight(table) < needed)
            ns::setRowHeight(table, needed);
    }
    id cell = CreateStatusCell();
    ns::setDataCell(colStatus, cell);
    ns::release(cell);

    FGrid->SetOnGetValue([this](TOCLocal*, int Row, const std::string& ColName, std::string& Value) {
        if (Row < 0 || Row >= FCore->RowCount())
            return;
        for (auto [name, column] : {std::pair{"URL", gcURL}, {"Name", gcName}, {"Progress", gcProgress},
                                    {"Status", gcStatus}})
            if (ColName == name)
                Value = FCore->GridGetValue(Row, column);
    });
    FGrid->SetOnSetValue([this](TOCLocal*, int Row, const std::string& ColName, const std::string& Value) {
        if (Row >= 0 && Row < FCore->RowCount() && ColName == "Name")
            FCore->GridSetValue(Row, gcName, Value);
    });
    FGrid->SetOnFileDropped([this](TOCLocal*, const std::string& Path) { FCore->OnFileDropped(Path); });
    id table = FGrid->GetObjectID();
    ns::setTarget(table, GetObjectID());
    ns::setAction(table, objc::Selector("GridMouseUp:"));

    ns::setDocumentView(scroll, table);
    // Widths once the table has its width in the scroll view: GNUstep spreads a table's width
    // over its columns evenly while the table has none.
    ns::setColumnWidth(colStatus, 100);
    AdjustGridSizes();
    CreateMainMenu();
    RestoreClientHeight();
    FGrid->SetOnSelectionChange([this](TOCLocal*) { FCore->TimerTimer(); });
    FGrid->SetOnPaste([this](TOCLocal*) { FCore->miPasteClick(); });
    DebugStr("end TMainForm.LoadCocoaControls");
}

void TReelwinkMainForm::RestoreClientHeight()
{
    double missing = ClientHeight + FLayoutGrowth - ns::bounds(view).size.height;
    if (missing > 0.5) {
        NSRect frame = ns::windowFrame(window);
        frame.size.height += missing;
        frame.origin.y -= missing;
        ns::setWindowFrame_display(window, frame, 0);
    }
    NSRect frame = ns::windowFrame(window);
    FChromeHeight = static_cast<float>(frame.size.height) - Height;
    ns::setMinSize(window, NSSize{600, 470 + FChromeHeight});
    FChromeHeight -= FLayoutGrowth;
}

// Captions longer than the layout's columns (other languages) push the boxes to the right of
// them; when the right-hand boxes would become too narrow, the window grows, and it may not be
// made narrower than that. Runs after every change of language, from the texts as they are.
void TReelwinkMainForm::FitTextsOfTheLanguage()
{
    objc::AutoreleasePool pool;
    id box = gbConvert->SelfAsView();
    float leftCaptions = TextWidth(lOutputFormat->GetObjectID()), rightCaptions = 0;
    for (const auto& pair : kPairs) {
        leftCaptions = std::max(leftCaptions, TextWidth(FRowLabels[pair[0]]->GetObjectID()));
        rightCaptions = std::max(rightCaptions, TextWidth(FRowLabels[pair[1]]->GetObjectID()));
    }
    const float boxLeft = std::max(kBoxLeft, 5 + leftCaptions + 8);
    const float secondCaption = boxLeft + kBoxWidth + kColumnGap;
    const float secondBox = secondCaption + std::max(kBoxWidth, rightCaptions + 8);

    // The converter box spans the window less 10 on each side; its boxes end 20 before its edge.
    const NSRect frame = ns::windowFrame(window);
    const float chrome = static_cast<float>(frame.size.width - ns::bounds(view).size.width);
    const float shift = std::max(0.f, secondBox - (kBoxLeft + 2 * kBoxWidth + kColumnGap));
    ns::setMinSize(window, NSSize{600 + shift, ns::minSize(window).height});
    const float wanted = shift > 0 ? std::max(600 + shift, secondBox + kMinRightBoxWidth + 20 + 2 * 10 + chrome) : 0;
    if (frame.size.width < wanted) {
        NSRect wider = frame;
        wider.size.width = wanted;
        ns::setWindowFrame_display(window, wider, 1);
    }

    const float boxesRight = static_cast<float>(ns::bounds(box).size.width) - 20;
    PlaceAcross(cbOutputFormat->GetObjectID(), boxLeft, boxesRight - boxLeft);
    for (const auto& pair : kPairs) {
        PlaceAcross(FRowBoxes[pair[0]]->GetObjectID(), boxLeft, kBoxWidth);
        PlaceAcross(FRowLabels[pair[1]]->GetObjectID(), secondCaption, TextWidth(FRowLabels[pair[1]]->GetObjectID()));
        PlaceAcross(FRowBoxes[pair[1]]->GetObjectID(), secondBox, boxesRight - secondBox);
    }

    // The folder field starts after its caption and keeps its right edge.
    const float editLeft = std::max(lOutputFolder->Left() + 140, lOutputFolder->Left() + TextWidth(lOutputFolder->GetObjectID()) + 8);
    const NSRect edit = ns::frame(edtOutputFolder->GetObjectID());
    PlaceAcross(edtOutputFolder->GetObjectID(), editLeft, static_cast<float>(edit.origin.x + edit.size.width) - editLeft);
}

void TReelwinkMainForm::AdjustGridSizes()
{
    double sum = 0;
    id columns = ns::tableColumns(FGrid->GetObjectID());
    for (NSUInteger i = 0, n = ns::count(columns); i < n; ++i)
        sum += ns::columnWidth(ns::objectAtIndex(columns, i));
    // The URL column takes what the others leave of the table's visible width, so the columns
    // fill the header (no room is kept for a scroller, which GNUstep shows only when the rows
    // need it; the columns then shrink in proportion).
    id clip = ns::superview(FGrid->GetObjectID());
    const double visible = clip ? ns::bounds(clip).size.width : ScrollView->Width() - 20;
    ns::setColumnWidth(colURL, ns::columnWidth(colURL) + visible - sum);
}

}  // namespace reelwink

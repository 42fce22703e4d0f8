// The add-link sheet on a real window over a small catalogue: texts and controls, typing an
// address enables OK, the site list's separator, "More" and "Less" growing and shrinking the sheet
// by 75 points with its top edge fixed, the title row enabled by its box, the clipboard rule, and
// OK handing the fields on; under a window manager, the sheet on the screen where GNUstep has it.
#include "app/dialogs/AddLinkDlg.h"
#include "app/dialogs/DialogKit.h"

#include "app/core/CoreText.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/StringUtils.h"
#include "support/DialogFixture.h"

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

class AddLinkDlgTest : public DialogGuiTest {
protected:
    void SetUp() override
    {
        DialogGuiTest::SetUp();
        SetRWWebsites(LoadRWWebsitesFromXML(R"(<services>
          <webservice URL="/zeta.test/" DisplayName="zeta"><ExampleURL>http://zeta.test/v/1</ExampleURL>
            <ValidURL>/zeta.test/v/%PARAM%</ValidURL></webservice>
          <webservice URL="/alpha.test/" DisplayName="Alpha"><ExampleURL>http://alpha.test/a</ExampleURL></webservice>
        </services>)"));
    }
    void TearDown() override { FinalizeRWWebsites(); }

    std::unique_ptr<TAddLinkDlg> Open(const std::string& Clipboard)
    {
        auto d = std::make_unique<TAddLinkDlg>(Clipboard, std::vector<std::string>{"MP4 (*.mp4)", "AVI (*.avi)"});
        d->OnOKClick = [this](const TAddLinkFields& f) { added.push_back(f); };
        d->OnClosed = [this] { ++closed; };
        d->BeginSheetOn(mainWindow.Window());
        EXPECT_TRUE(Until([&] { return ns::isVisible(d->Window()) != 0; }));
        return d;
    }

    std::vector<TAddLinkFields> added;
    int closed = 0;
};

TEST_F(AddLinkDlgTest, TypingARecognisedAddressEnablesOKWhichHandsTheFieldsOn)
{
    auto dlg = Open("https://zeta.test/v/7");  // https is not taken from the clipboard
    EXPECT_EQ(dlg->edtLink->Text(), "");
    EXPECT_EQ(ContentHeight(dlg->Window()), TAddLinkDlg::kHeight);
    EXPECT_EQ(dlg->lPaste->Text(), GetLangStr("cSPasteURLLabel"));
    EXPECT_EQ(dlg->stStatus->Text(), LangFormat("cSServiceName", {GetLangStr("cSEmptyServiceName")}));
    EXPECT_EQ(dlg->btnOK->Caption(), "OK");
    EXPECT_EQ(dlg->btnCancel->Caption(), "Cancel");
    EXPECT_EQ(dlg->btnMore->Caption(), RemoveAmpersand(GetLangStr("cSbtnMore")));
    EXPECT_FALSE(dlg->btnOK->Enabled());
    EXPECT_EQ(ns::defaultButtonCell(dlg->Window()), ns::cell(dlg->btnOK->Super()));
    ASSERT_EQ(dlg->cbServices->Count(), 4);
    EXPECT_EQ(dlg->cbServices->GetItem(0), GetLangStr("cSAutoRecognize"));
    EXPECT_EQ(dlg->cbServices->GetItem(2), "Alpha") << "sorted without regard to case";
    EXPECT_EQ(dlg->cbServices->GetItem(3), "zeta");
    // The bottom-row buttons stand side by side without overlapping.
    EXPECT_LE(dlg->btnMore->Left() + dlg->btnMore->Width(), dlg->btnOK->Left());
    EXPECT_LE(dlg->btnOK->Left() + dlg->btnOK->Width(), dlg->btnCancel->Left());
    EXPECT_LE(dlg->btnCancel->Left() + dlg->btnCancel->Width(), TAddLinkDlg::kWidth);

    // The separator row jumps back to the first; a site shows its example address.
    dlg->cbServices->SetItemIndex(1);
    EXPECT_EQ(dlg->cbServices->ItemIndex(), 0);
    dlg->cbServices->SetItemIndex(3);
    EXPECT_EQ(dlg->lPaste->Text(), GetLangStr("cSPasteURLLabel") + " http://zeta.test/v/1");

    ns::makeFirstResponder(dlg->Window(), dlg->edtLink->GetObjectID());
    ASSERT_TRUE(TypeText("http://zeta.test/v/42", [&] { return dlg->btnOK->Enabled(); }));
    EXPECT_EQ(dlg->stStatus->Text(), LangFormat("cSServiceName", {"zeta"}));
    ASSERT_TRUE(Until([&] { return ShowsText(dlg->stStatus->SelfAsView()); }, 5));
    CaptureWindow(mainWindow.Window(), "dialog_addlink");

    ASSERT_TRUE(ClickView(dlg->btnOK->SelfAsView(), [&] { return !added.empty(); }));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(IsSheetOpen(dlg->Window()));
    EXPECT_EQ(added[0].URL, "http://zeta.test/v/42");
    EXPECT_FALSE(added[0].SetTitle);
    EXPECT_FALSE(added[0].VirtualSite);
}

TEST_F(AddLinkDlgTest, MoreGrowsTheSheetBy75KeepingItsTopAndLessShrinksItBack)
{
    auto dlg = Open(" \r\nhttp://alpha.test/a \nhttp://zeta.test/v/1\n");
    EXPECT_EQ(dlg->edtLink->Text(), "http://alpha.test/a")
        << "an http address is taken from the clipboard: its first line, trimmed";
    EXPECT_TRUE(dlg->btnOK->Enabled());
    const NSRect before = ns::windowFrame(dlg->Window());

    ASSERT_TRUE(ClickView(dlg->btnMore->SelfAsView(), [&] { return dlg->Expanded(); }));
    NSRect after = ns::windowFrame(dlg->Window());
    EXPECT_DOUBLE_EQ(after.size.height, before.size.height + 75);
    EXPECT_DOUBLE_EQ(after.origin.y + after.size.height, before.origin.y + before.size.height) << "top edge fixed";
    EXPECT_EQ(dlg->btnMore->Caption(), RemoveAmpersand(GetLangStr("cSbtnLess")));
    EXPECT_EQ(dlg->cbSetTitle->Parent(), ns::contentView(dlg->Window()));
    EXPECT_FALSE(dlg->edtTitle->Enabled());
    // The new rows lie between the status line and the buttons.
    const NSRect status = ns::frame(dlg->stStatus->Super());
    for (id row : {dlg->cbSetTitle->SelfAsView(), dlg->edtTitle->SelfAsView(), dlg->cbSetFormat->SelfAsView(),
                   dlg->edtFormat->SelfAsView()}) {
        NSRect r = ns::frame(row);
        EXPECT_LE(r.origin.y + r.size.height, status.origin.y);
        EXPECT_GE(r.origin.y, dlg->btnOK->Top() + dlg->btnOK->Height());
    }
    ASSERT_TRUE(ClickView(dlg->cbSetTitle->SelfAsView(), [&] { return dlg->edtTitle->Enabled(); }));
    ns::makeFirstResponder(dlg->Window(), dlg->edtTitle->GetObjectID());
    ASSERT_TRUE(TypeText("Holiday", [&] { return dlg->edtTitle->Text() == "Holiday"; }));
    ASSERT_TRUE(Until([&] { return ShowsText(dlg->edtTitle->SelfAsView()); }, 5));
    CaptureWindow(mainWindow.Window(), "dialog_addlink_more");
    EXPECT_TRUE(dlg->Fields().SetTitle);
    EXPECT_EQ(dlg->Fields().Title, "Holiday");
    // "Convert to:" starts with no format chosen, so checking it alone chooses none.
    EXPECT_EQ(dlg->edtFormat->ItemIndex(), -1);
    EXPECT_EQ(dlg->edtFormat->Text(), "");
    ASSERT_TRUE(ClickView(dlg->cbSetFormat->SelfAsView(), [&] { return dlg->edtFormat->Enabled(); }));
    EXPECT_TRUE(dlg->Fields().SetFormat);
    EXPECT_EQ(dlg->Fields().Format, "") << "the item follows the main window's format";

    ASSERT_TRUE(ClickView(dlg->btnMore->SelfAsView(), [&] { return !dlg->Expanded(); }));
    after = ns::windowFrame(dlg->Window());
    EXPECT_DOUBLE_EQ(after.size.height, before.size.height);
    EXPECT_DOUBLE_EQ(after.origin.y, before.origin.y);
    EXPECT_EQ(dlg->cbSetTitle->Parent(), nullptr);

    ASSERT_TRUE(ClickView(dlg->btnCancel->SelfAsView(), [&] { return closed == 1; }));
    EXPECT_TRUE(added.empty()) << "Cancel adds nothing";
}

class AddLinkDlgUnderOpenboxTest : public OpenboxFirst, public AddLinkDlgTest {};

// Under a window manager, which draws no frame around a sheet, the sheet stands on the screen at
// the window's content top, More and Less grow and shrink it there by 75 pixels, and GNUstep has
// it where it is: a frame with a title bar that was not there made it grow by 96 and rise by 21.
TEST_F(AddLinkDlgUnderOpenboxTest, MoreAndLessGrowAndShrinkTheSheetOnScreenAtTheWindowsContentTop)
{
    ASSERT_TRUE(openbox.Running());
    if (!WindowManagerFramesWindows())
        GTEST_SKIP() << "GNUstep started before openbox and draws window frames itself: run the test alone";
    auto dlg = Open("http://alpha.test/a");
    id window = dlg->Window();
    ASSERT_TRUE(Until([&] { return FramedByWindowManager(window) && FramedByWindowManager(mainWindow.Window()); }));
    // The window's content top on the screen: its X window's top, below its in-window menu.
    id content = ns::contentView(mainWindow.Window());
    int x = 0, contentTop = 0, w = 0, h = 0;
    ScreenRectOfView(content, &x, &contentTop, &w, &h);
    contentTop += XGeometryOf(mainWindow.Window()).Y - ContentRectOnScreen(mainWindow.Window()).Y;

    const XRect before = XGeometryOf(window);
    EXPECT_EQ(before.Y, contentTop) << "the sheet starts at the window's content top";
    EXPECT_EQ(ContentRectOnScreen(window), before) << "GNUstep has the sheet where it is";

    const XRect grown{before.X, before.Y, before.Width, before.Height + 75};
    ASSERT_TRUE(ClickView(dlg->btnMore->SelfAsView(), [&] { return dlg->Expanded(); }));
    EXPECT_TRUE(Until([&] { return XGeometryOf(window) == grown; }, 5)) << XGeometryOf(window) << ", not " << grown;
    EXPECT_EQ(ContentRectOnScreen(window), grown);

    ASSERT_TRUE(ClickView(dlg->btnMore->SelfAsView(), [&] { return !dlg->Expanded(); }));
    EXPECT_TRUE(Until([&] { return XGeometryOf(window) == before; }, 5)) << XGeometryOf(window) << ", not " << before;
    EXPECT_EQ(ContentRectOnScreen(window), before);
    ASSERT_TRUE(ClickView(dlg->btnCancel->SelfAsView(), [&] { return closed == 1; }));
}

}  // namespace

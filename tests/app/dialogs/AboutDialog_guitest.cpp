// The about window and the list-file panels on a real display: the about window's texts, logo and
// place, released through its close box; the panels' settings, pick list and answers when they
// are cancelled.
#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/DialogKeeper.h"
#include "app/dialogs/DialogKit.h"
#include "app/dialogs/ListFileDialogs.h"
#include "app/dialogs/ListFileRules.h"

#include "foundation/Types.h"
#include "support/DialogFixture.h"
#include "support/ScratchHome.h"

#include <optional>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

// Runs during static initialisation, so the display environment is in place before any test's
// SetUp; the flag itself is never read.
[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

class AboutDialogTest : public DialogGuiTest {
protected:
    void SetUp() override
    {
        DialogGuiTest::SetUp();
        // Fixed names make the expected texts known: the window title "About Reelwink" and the
        // product and company labels all come from these two options.
        ChangeOptions([](TOptionGlobals& o) {
            o.ProductName = "Reelwink";
            o.CompanyName = "Reelwink Makers";
        });
    }
    // Clears the panel hook, whose lambdas capture a finished test's locals by reference, so a
    // later panel cannot call into them.
    void TearDown() override { SetOnBatchPanel({}); }
};

TEST_F(AboutDialogTest, ShowsNameVersionAndCompanyOverTheMainWindowAndGoesWhenClosed)
{
    TDialogKeeper keeper;
    auto* about = keeper.Keep(std::make_unique<TAboutDialog>());
    about->OnClosed = [&keeper, about] { keeper.Release(about); };
    NSRect m = ns::windowFrame(mainWindow.Window());
    about->Show(m.origin.x, m.origin.y, m.size.width, m.size.height);
    ASSERT_TRUE(Until([&] { return ns::isVisible(about->Window()) != 0; }));

    EXPECT_EQ(dlg::WindowTitle(about->Window()), "About Reelwink");
    EXPECT_EQ(about->lblProduct->Text(), "Reelwink");
    EXPECT_EQ(about->lblVersion->Text(), "Version " + dlg::BundleVersion());
    EXPECT_EQ(about->lblCopyright->Text(), "Reelwink Makers");
    NSRect a = ns::windowFrame(about->Window());
    // The about window must be centred over the main window to within one point on each axis.
    EXPECT_NEAR(a.origin.x + a.size.width / 2, m.origin.x + m.size.width / 2, 1);
    EXPECT_NEAR(a.origin.y + a.size.height / 2, m.origin.y + m.size.height / 2, 1);
    // Logo, name, version and company one under the other.
    EXPECT_GT(about->imgLogo->Top(), about->lblProduct->Top() + about->lblProduct->Height() - 1);
    // Top grows upwards, and the minus one lets frames touch: a product Top of 100 over a version
    // at Top 80 with Height 20 gives 100 > 99, which passes.
    EXPECT_GT(about->lblProduct->Top(), about->lblVersion->Top() + about->lblVersion->Height() - 1);
    EXPECT_GT(about->lblVersion->Top(), about->lblCopyright->Top() + about->lblCopyright->Height() - 1);
    EXPECT_GE(about->lblCopyright->Top(), 0);
    ASSERT_TRUE(Until([&] { return ShowsText(about->lblProduct->SelfAsView()); }, 5));
    CaptureWindow(about->Window(), "dialog_about");
    EXPECT_TRUE(ShowsText(about->lblCopyright->SelfAsView()));

    // Closes the window as its close box would, with a nil sender.
    ns::performClose(about->Window(), nullptr);
    ASSERT_TRUE(Until([&] { return keeper.Count() == 0; })) << "released once closed";
}

// The pick list speaks the window's language.
TEST_F(AboutDialogTest, TheSavePanelOffersXmlOrTextAndTheExtensionFollowsThePickList)
{
    struct Case {
        const char* language;
        std::vector<std::string> items;
    } cases[] = {
        {"English", {"Save to XML file (*.xml)", "Save to text file (*.txt)"}},
        {"Dutch", {"Opslaan als XML-bestand (*.xml)", "Opslaan als tekstbestand (*.txt)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(InitializeLanguage(c.language));
        std::vector<std::string> items;
        // The timer is made only once the panel shows, and it ends with each loop pass.
        std::optional<TTimer> cancel;
        SetOnBatchPanel([&](id panel, TCocoaComboBox* pick) {
            ASSERT_NE(pick, nullptr);
            for (int i = 0; i < pick->Count(); ++i)
                items.push_back(pick->GetItem(i));
            EXPECT_EQ(pick->ItemIndex(), 0);
            // After 0.3 s this switches the pick list to text and cancels, so ext being ".txt"
            // shows the extension follows the pick list even when the panel is cancelled.
            cancel.emplace(0.3, false, TTimer::All, [panel, pick] {
                pick->SetItemIndex(1);
                ns::cancel(panel, nullptr);
            });
        });
        // Both outputs start as "x", so the checks prove that the call overwrote them.
        std::string file = "x", ext = "x";
        EXPECT_FALSE(SaveBatchDlg("/tmp", file, ext));
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(ext, ".txt");
    }
    // Puts English back so later tests see English texts.
    ASSERT_TRUE(InitializeLanguage("English"));
}

// A name typed in the save panel, then Return: the pick list's type decides the extension added to
// a name without one; a typed extension stays (text written under a name ending in .xml stays so).
TEST_F(AboutDialogTest, TheSavePanelAddsThePickedTypesExtensionToATypedName)
{
    test::ScratchHome home;
    struct Case {
        int pick;
        const char* typed;
        const char* file;
        const char* ext;
        const char* why;
    } cases[] = {
        {1, "mylist", "mylist.txt", ".txt", "text chosen: .txt added"},
        {0, "mylist", "mylist.xml", ".xml", "XML chosen: .xml added"},
        {1, "typed.xml", "typed.xml", ".txt", "a typed extension stays; the pick list decides the form"},
        {0, "UPPER.TXT", "UPPER.TXT", ".xml", "an upper-case extension can be typed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::optional<TTimer> type;
        SpawnedProgram typing;
        SetOnBatchPanel([&](id panel, TCocoaComboBox* pick) {
            // The opposite type is picked first, so only the change at 0.5 s can give the expected
            // extension: pick 1 starts at 0, and pick 0 starts at 1.
            pick->SetItemIndex(1 - c.pick);
            type.emplace(0.5, false, TTimer::All, [&, panel, pick] {
                pick->SetItemIndex(c.pick);  // chosen while the panel runs
                ns::makeKeyAndOrderFront(panel, nullptr);
                // End and 20 BackSpaces clear whatever name the panel proposed, and then the name
                // is typed with 60 ms between keys.
                typing = SpawnProgram({"xdotool", "key", "End", "key", "--repeat", "20", "BackSpace", "type", "--delay", "60", c.typed});
            });
        });
        std::optional<TTimer> confirm;
        bool pressed = false;
        int ticks = 0;
        // Repeats every 0.2 s. Return is pressed once, only after the typing program has been
        // spawned and has finished.
        confirm.emplace(0.2, true, TTimer::All, [&] {
            int status = 0;
            if (!pressed && typing.Pid > 0 && ProgramFinished(typing, &status)) {
                pressed = true;
                SpawnProgram({"xdotool", "key", "Return"});
            }
            // Bounded: after 20 s whatever runs modally (the panel, or a box it opened) is ended.
            if (++ticks > 100)
                ns::stopModalWithCode(ns::sharedApplication(), 0);
        });
        std::string file, ext;
        EXPECT_TRUE(SaveBatchDlg(home.Root(), file, ext));
        // The answer is the full path under the scratch home, not just the typed name.
        EXPECT_EQ(file, home.Path(c.file));
        EXPECT_EQ(ext, c.ext);
    }
}

TEST_F(AboutDialogTest, TheOpenPanelCancelledAnswersFalse)
{
    std::optional<TTimer> cancel;
    bool shown = false;
    SetOnBatchPanel([&](id panel, TCocoaComboBox* pick) {
        // The open panel gets no pick list; only the save panel has one.
        EXPECT_EQ(pick, nullptr);
        shown = true;
        cancel.emplace(0.3, false, TTimer::All, [panel] { ns::cancel(panel, nullptr); });
    });
    std::string file = "x", ext = "x";
    EXPECT_FALSE(OpenBatchDlg("/tmp", file, ext));
    EXPECT_TRUE(shown);
    // Even when cancelled, ext is whatever OpenBatchExtension derives from the file left behind.
    EXPECT_EQ(ext, OpenBatchExtension(file));
}

}  // namespace

// The catalogue update sheet on a real window, over the loopback server: its texts, progress bar
// and progress line while a download runs, Cancel through the button, a whole update, and the
// error box for a refused server setting.
#include "app/dialogs/ServiceUpdaterDlg.h"

#include "foundation/StringUtils.h"
#include "support/DialogFixture.h"
#include "support/ScratchHome.h"
#include "support/TestHttpServer.h"

#include <sys/stat.h>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

// Runs once at static initialisation, ahead of every test in this file; the returned flag is kept
// only so the call happens.
[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

class ServiceUpdaterDlgTest : public DialogGuiTest {
protected:
    void SetUp() override
    {
        DialogGuiTest::SetUp();
        // Both paths lie under the scratch home, so a test's download or install never touches a
        // real catalogue.
        places.CatalogueFile = home.Path("product/Services.zip.enc");
        places.ResourcesFolder = home.Path("resources");
        places.TimeoutMs = 5000;
        ::mkdir(home.Path("product").c_str(), 0700);
        ::mkdir(home.Path("resources").c_str(), 0700);
        // The loopback server's base URL, so both the version and catalogue requests are answered
        // by the routes each test sets.
        settings.Strings["UpdateServer"] = server.url("");
        // An old catalogue is in place before each test, so a cancelled or failed update can be
        // told apart from a completed one by comparing the file's bytes.
        test::WriteTextFile(places.CatalogueFile, oldCatalogue);
    }

    std::unique_ptr<TServiceUpdaterDlg> NewDialog(bool CheckVersions)
    {
        auto d = std::make_unique<TServiceUpdaterDlg>(settings, places);
        d->NeedToCheckVersions = CheckVersions;
        // Every call is recorded, so a test can check both which result came and how many times
        // the end was reported.
        d->OnDone = [this](TServiceUpdaterDlg*, TServiceUpdaterResult r) { results.push_back(r); };
        return d;
    }
    std::string Catalogue() const { return test::ReadTextFile(places.CatalogueFile).value_or("<none>"); }

    test::ScratchHome home;
    test::TestHttpServer server;
    TServiceUpdater::TPlaces places;
    std::vector<TServiceUpdaterResult> results;
    const std::string oldCatalogue = test::PackCatalogue(test::CatalogueXml("Old"));
    const std::string newCatalogue = test::PackCatalogue(test::CatalogueXml("New"));
};

TEST_F(ServiceUpdaterDlgTest, ShowsProgressAndCancelStopsTheDownload)
{
    // A catalogue large enough to stall in the middle (noise compresses badly).
    std::string noise;
    // A fixed seed makes the 20000 pseudo-random letters the same on every run.
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>('a' + (x >> 16) % 26);
    }
    // The XML comment carries the noise inside the document; the generated XML is kept after its
    // first ten characters, with this prefix opening it instead.
    const std::string bigCatalogue = test::PackCatalogue("<services><!--" + noise + "-->" +
                                                         test::CatalogueXml("New").substr(10));
    server.route(kCataloguePath, [&](const test::TestRequest&, test::TestResponse& r) {
        r.body = bigCatalogue;
        r.stallAfter = 100;
    });
    auto dlg = NewDialog(false);
    dlg->BeginSheetModal(mainWindow.Window());
    id panel = dlg->Alert().Window();
    ASSERT_TRUE(IsSheetShown(panel));
    EXPECT_EQ(SheetParent(panel), mainWindow.Window());
    EXPECT_EQ(dlg->Alert().Title(), GetLangStr("cSGettingUpdates"));
    EXPECT_EQ(ButtonTitles(panel), std::vector<std::string>{RemoveAmpersand(GetLangStr("cSUpdatesCancelButton"))});
    // With Max at 100, the bar's position can be compared directly with the percentage in the
    // progress line below.
    EXPECT_EQ(dlg->ProgressBar().Width(), 300);
    EXPECT_EQ(dlg->ProgressBar().Max(), 100);
    // Where Cancel is on the screen: the progress line, when it comes, takes a line kept for it.
    auto cancelY = [&] { return ns::windowFrame(panel).origin.y + ns::frame(dlg->btnCancel()).origin.y; };
    const double cancelBefore = cancelY();

    // The progress line: "<n>% done of <size>", the bar at n.
    ASSERT_TRUE(Until([&] { return dlg->Alert().MessageText().find("% done of ") != std::string::npos; }));
    // stoi reads the leading digits of "<n>% done of <size>" and stops at the percent sign.
    int percent = std::stoi(dlg->Alert().MessageText());
    EXPECT_EQ(dlg->ProgressBar().Position(), percent);
    ASSERT_TRUE(Until([&] { return ShowsText(dlg->btnCancel()); }, 5));
    EXPECT_EQ(cancelY(), cancelBefore) << "Cancel stays where it was when the progress line came";
    CaptureWindow(mainWindow.Window(), "dialog_update");
    EXPECT_TRUE(ShowsText(ns::contentView(panel)));

    // The click counts as handled once OnDone has reported, which is what makes the next check on
    // results meaningful.
    ASSERT_TRUE(ClickView(dlg->btnCancel(), [&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<TServiceUpdaterResult>{surTerminated});
    EXPECT_FALSE(IsSheetOpen(panel));
    EXPECT_FALSE(ns::isVisible(panel));
    // Destroying the dialog and then pumping the dispatcher delivers any worker reports still
    // queued, so a second OnDone from a late report would show up in the count.
    dlg.reset();
    MainDispatcher::instance().pump();
    EXPECT_EQ(results.size(), 1u) << "one end for one Cancel";
    EXPECT_EQ(Catalogue(), oldCatalogue);
}

TEST_F(ServiceUpdaterDlgTest, AWholeUpdateEndsTheSheetAndInstallsTheCatalogue)
{
    // The version file is fetched only because NewDialog(true) sets NeedToCheckVersions; its
    // number should end up in the ServicesVer setting.
    server.serve(kVersionPath, "7\n", "text/plain");
    server.serve(kCataloguePath, newCatalogue, "application/octet-stream");
    auto dlg = NewDialog(true);
    dlg->BeginSheetModal(mainWindow.Window());
    ASSERT_TRUE(Until([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<TServiceUpdaterResult>{surOK});
    EXPECT_FALSE(IsSheetOpen(dlg->Alert().Window()));
    // While the sheet is up the main window ignores the mouse; this checks that it takes input
    // again afterwards.
    EXPECT_FALSE(ns::ignoresMouseEvents(mainWindow.Window())) << "the window is itself again";
    EXPECT_EQ(Catalogue(), newCatalogue);
    EXPECT_EQ(settings.Ints["ServicesVer"], 7);
}

TEST_F(ServiceUpdaterDlgTest, ARefusedServerSettingIsShownAndTheUpdateFails)
{
    settings.Strings["UpdateServer"] = "http://updates.example.com";  // plain http off loopback
    auto dlg = NewDialog(true);
    // The error box waits for OK on the window; Return presses it once it shows.
    InputLater input;
    std::vector<std::string> shownButtons;
    // The timer repeats every 0.3 s until some sheet other than the update sheet is shown. The
    // empty check makes it record that sheet's buttons and press Return only once. It is started
    // before BeginSheetModal because the error box waits for OK.
    TTimer press(0.3, true, TTimer::Default, [&] {
        id sheet = ShownSheetOf(mainWindow.Window());
        if (shownButtons.empty() && sheet && sheet != dlg->Alert().Window()) {
            shownButtons = ButtonTitles(sheet);
            input.Key("Return");
        }
    });
    dlg->BeginSheetModal(mainWindow.Window());
    ASSERT_TRUE(Until([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<TServiceUpdaterResult>{surFailed});
    EXPECT_EQ(shownButtons, std::vector<std::string>{"OK"}) << "the error box";
    // The refused URL is reported before any download starts, so the update sheet never opens.
    EXPECT_FALSE(IsSheetOpen(dlg->Alert().Window())) << "no update sheet for a refused server";
    EXPECT_EQ(Catalogue(), oldCatalogue);
}

}  // namespace

// The preferences window on a real display: its pages through the toolbar (each page's height,
// the top edge fixed), switches stored at once, the proxy choice enabling its fields, the port
// taking whole numbers only, the proxy password typed in its field reaching the proxy and the
// secret store, the server addresses' note, the language switch re-texting the window, and the
// window closed and opened again under a window manager.
#include "app/core/RealServices.h"
#include "app/dialogs/DialogKit.h"
#include "app/dialogs/OptionsDlg.h"
#include "engine/HTTPDownloader.h"
#include "platform/system/SecretStore.h"
#include "foundation/Settings.h"
#include "support/PrivateSecretService.h"
#include "support/TestHttpServer.h"

#include "cocoa/CocoaToolbar.h"
#include "cocoa/Tools.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Types.h"
#include "support/DialogFixture.h"
#include "support/ScratchHome.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

class OptionsDlgTest : public DialogGuiTest {
protected:
    void SetUp() override
    {
        DialogGuiTest::SetUp();
        ChangeOptions([](TOptionGlobals& o) {
            o.InetAccess = 2;
            o.ProxyHost = "proxy.example.test";
            o.ProxyPort = 3128;
            o.ProxyUsername = "";
            o.MaxDownloadersThreads = 3;
            o.MaxConvertersThreads = 1;
            o.AutoShutdown = false;
            o.TempFolder = "/tmp";
        });
    }
    void TearDown() override
    {
        XMLLanguage().SetCustomLangFolder("");
        InitializeLanguage("English");
    }
    std::unique_ptr<TOptionsDlg> Open()
    {
        auto d = std::make_unique<TOptionsDlg>(settings);
        NSRect m = ns::windowFrame(mainWindow.Window());
        d->Show(m.origin.x, m.origin.y, m.size.width, m.size.height);
        EXPECT_TRUE(Until([&] { return ns::isVisible(d->Window()) != 0; }));
        return d;
    }
    // Clicks a toolbar item as the user does.
    static bool ClickPage(TOptionsDlg& Dlg, const std::string& Identifier, TCocoaBox* Page)
    {
        TCocoaToolbarButton* item = Dlg.Toolbar().GetButtonByIdentifier(Identifier);
        return item && ClickView(ns::toolbarItemBackView(item->GetObjectID()), [&] { return Dlg.CurrentPage() == Page; });
    }
};

TEST_F(OptionsDlgTest, PagesKeepTheTopEdgeAndTakeTheirHeights)
{
    auto dlg = Open();
    EXPECT_EQ(dlg::WindowTitle(dlg->Window()), GetLangStr("cSOptionsCaption"));
    EXPECT_EQ(dlg->CurrentPage(), dlg->FTabGeneral.get());
    EXPECT_EQ(ContentHeight(dlg->Window()), TOptionsDlg::kGeneralHeight);
    std::vector<std::string> names;
    for (const auto& b : dlg->Toolbar().Buttons())
        names.push_back(b->Name());
    EXPECT_EQ(names, (std::vector<std::string>{GetLangStr("cStsGeneral"), GetLangStr("cStsAutoUpdater"),
                                               GetLangStr("cSConnectionSettings"), GetLangStr("cStsAdvanced")}));
    EXPECT_EQ(dlg->cbYouTubeHQ->Caption(), RemoveAmpersand(GetLangStr("cScbYouTubeHQ")));
    ASSERT_TRUE(Until([&] { return ShowsText(dlg->cbAutoShutdown->SelfAsView()); }, 5));
    CaptureWindow(dlg->Window(), "dialog_preferences_general");

    struct Case {
        const char* id;
        TCocoaBox* page;
        float height;
        const char* picture;
    } cases[] = {
        {"IdAdvanced", dlg->FTabAdvanced.get(), TOptionsDlg::kAdvancedHeight, "dialog_preferences_advanced"},
        {"IdAutoUpdater", dlg->FTabAutoUpdater.get(), TOptionsDlg::kUpdaterHeight, "dialog_preferences_updates"},
        {"IdConnectionSettings", dlg->FTabConnectionSettings.get(), TOptionsDlg::kConnectionHeight,
         "dialog_preferences_connection"},
        {"IdGeneral", dlg->FTabGeneral.get(), TOptionsDlg::kGeneralHeight, nullptr},
    };
    NSRect before = ns::windowFrame(dlg->Window());
    float beforeHeight = TOptionsDlg::kGeneralHeight;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(ClickPage(*dlg, c.id, c.page));
        NSRect after = ns::windowFrame(dlg->Window());
        EXPECT_EQ(ContentHeight(dlg->Window()), c.height);
        EXPECT_DOUBLE_EQ(after.size.height - before.size.height, c.height - beforeHeight);
        EXPECT_DOUBLE_EQ(after.origin.y + after.size.height, before.origin.y + before.size.height) << "top edge fixed";
        if (c.picture) {
            ASSERT_TRUE(Until([&] { return ShowsText(ns::contentView(dlg->Window())); }, 5));
            CaptureWindow(dlg->Window(), c.picture);
        }
        before = after;
        beforeHeight = c.height;
    }
}

// Every caption of every page as the user sees it: on one line, level with its control, and
// greyed like a disabled check box's text while its field is disabled (no proxy used).
TEST_F(OptionsDlgTest, EachCaptionStandsOnOneLineBesideItsControlGreyedWhenTheControlIsDisabled)
{
    auto dlg = Open();
    ASSERT_TRUE(ClickPage(*dlg, "IdConnectionSettings", dlg->FTabConnectionSettings.get()));
    ASSERT_TRUE(ClickView(dlg->rbDirect->SelfAsView(), [&] { return !dlg->cbAuth->Enabled(); }));
    ASSERT_TRUE(Until([&] { return ShowsText(dlg->FTabConnectionSettings->SelfAsView()); }, 5));
    const TextInk disabled = InkOf(CaptureView(dlg->cbAuth->SelfAsView()));
    ASSERT_TRUE(disabled.Found());
    struct Row {
        TCocoaLabel* caption;
        id control;
        bool disabled;
    };
    struct Page {
        const char* id;
        TCocoaBox* page;
        std::vector<Row> rows;
        const char* picture;
    } pages[] = {
        {"IdConnectionSettings", dlg->FTabConnectionSettings.get(),
         {{dlg->lProxy.get(), dlg->edtProxy->SelfAsView(), true}, {dlg->lPort.get(), dlg->edtPort->SelfAsView(), true},
          {dlg->lUsername.get(), dlg->edtUsername->SelfAsView(), true},
          {dlg->lPassword.get(), dlg->edtPassword->SelfAsView(), true}},
         "dialog_preferences_direct"},
        {"IdGeneral", dlg->FTabGeneral.get(), {{dlg->lLang.get(), dlg->cbLang->SelfAsView(), false}}, nullptr},
        {"IdAutoUpdater", dlg->FTabAutoUpdater.get(),
         {{dlg->lUpdateServer.get(), dlg->edtUpdateServer->SelfAsView(), false},
          {dlg->lReportServer.get(), dlg->edtReportServer->SelfAsView(), false}},
         nullptr},
        {"IdAdvanced", dlg->FTabAdvanced.get(),
         {{dlg->lConvPri.get(), dlg->cbConverterPriority->SelfAsView(), false},
          {dlg->lDownThreads.get(), dlg->seDownThreads->Editor().GetObjectID(), false},
          {dlg->lConvThreads.get(), dlg->seConvThreads->Editor().GetObjectID(), false},
          {dlg->lTempFolder.get(), dlg->edtTempFolder->SelfAsView(), false}},
         "dialog_preferences_advanced_captions"},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.id);
        ASSERT_TRUE(dlg->CurrentPage() == p.page || ClickPage(*dlg, p.id, p.page));
        ASSERT_TRUE(Until([&] { return ShowsText(p.page->SelfAsView()); }, 5));
        if (p.picture)
            CaptureWindow(dlg->Window(), p.picture);
        for (const Row& r : p.rows)
            ExpectCaptionBesideField(r.caption->SelfAsView(), r.control, ns::frame(r.control).size.height,
                                     r.disabled ? &disabled.Darkest : nullptr, r.caption->Text());
    }
}

// Tab through every page: the accent ring of a focused check box or radio button surrounds its
// box and text, and does not run on across the page.
TEST_F(OptionsDlgTest, TheFocusRingOfASwitchSurroundsOnlyTheSwitch)
{
    const ScreenImage::Pixel accent{0x25, 0x63, 0xD9};
    auto dlg = Open();
    const std::pair<const char*, TCocoaBox*> pages[] = {{"IdGeneral", dlg->FTabGeneral.get()},
                                                        {"IdConnectionSettings", dlg->FTabConnectionSettings.get()}};
    int switches = 0;
    for (auto [identifier, page] : pages) {
        SCOPED_TRACE(identifier);
        ASSERT_TRUE(dlg->CurrentPage() == page || ClickPage(*dlg, identifier, page));
        // The focused control: the first responder, or the field its field editor edits.
        auto focusedControl = [&] {
            id responder = ns::firstResponder(dlg->Window());
            return responder && ns::isKindOfClass(responder, objc::ClassNamed("NSTextView")) ? ns::textDelegate(responder)
                                                                                            : responder;
        };
        std::vector<id> seen;
        for (int tab = 0; tab < 12; ++tab) {
            id before = focusedControl();
            ASSERT_TRUE(PressKey("Tab", [&] { return focusedControl() != before; }));
            id focused = focusedControl();
            if (std::find(seen.begin(), seen.end(), focused) != seen.end())
                break;  // round the loop
            seen.push_back(focused);
            const bool isSwitch = ns::isKindOfClass(focused, objc::ClassNamed("CocoaCheckBox")) ||
                                  ns::isKindOfClass(focused, objc::ClassNamed("CocoaRadioButton"));
            if (!isSwitch)
                continue;
            ++switches;
            // The switch's row across the whole page, a little above and below it.
            int px, py, pw, ph, x, y, w, h;
            ScreenRectOfView(page->SelfAsView(), &px, &py, &pw, &ph);
            ScreenRectOfView(focused, &x, &y, &w, &h);
            ScreenImage row;
            ASSERT_TRUE(Until([&] {
                row = CaptureScreen(px, y - 5, pw, h + 10);
                return row.ShareOf(accent, 40) > 0.01;
            }, 5)) << "a ring is drawn";
            const std::string name = objc::FromNSSTR(ns::title(focused));
            CaptureWindow(dlg->Window(), "dialog_preferences_focus_" + std::to_string(switches));
            const TextInk text = InkOf(row.Crop(x - px + 20, 0, pw, row.Height));  // right of the box
            ASSERT_TRUE(text.Found()) << name;
            const int textEnd = x - px + 20 + text.Right;
            // The switch ends a few points after its text, and its ring a few points further out.
            const ScreenImage beyond = row.Crop(textEnd + 12, 0, pw, row.Height);
            EXPECT_EQ(beyond.ShareOf(accent, 40), 0.0) << "the ring of \"" << name << "\" runs on past its text";
        }
    }
    EXPECT_EQ(switches, 7) << "the four check boxes of General, the two radio buttons and the box of Connection";
}

TEST_F(OptionsDlgTest, TheProxyChoiceEnablesItsFieldsAndEveryChangeIsStored)
{
    auto dlg = Open();
    ASSERT_TRUE(ClickPage(*dlg, "IdConnectionSettings", dlg->FTabConnectionSettings.get()));
    // A proxy without a stored user name: the credentials are off.
    EXPECT_TRUE(dlg->rbProxy->Checked());
    EXPECT_FALSE(dlg->rbDirect->Checked());
    EXPECT_FALSE(dlg->cbAuth->Checked());
    EXPECT_TRUE(dlg->edtProxy->Enabled());
    EXPECT_FALSE(dlg->edtUsername->Enabled());
    EXPECT_FALSE(dlg->edtPassword->Enabled());
    EXPECT_EQ(dlg->edtProxy->Text(), "proxy.example.test");
    EXPECT_TRUE(ns::isKindOfClass(dlg->edtPassword->GetObjectID(), objc::ClassNamed("NSSecureTextField")));

    ASSERT_TRUE(ClickView(dlg->cbAuth->SelfAsView(), [&] { return dlg->edtUsername->Enabled(); }));
    EXPECT_TRUE(dlg->edtPassword->Enabled());
    EXPECT_EQ(settings.Ints["Inet Access"], 2);
    ASSERT_TRUE(ClickView(dlg->rbDirect->SelfAsView(), [&] { return !dlg->edtProxy->Enabled(); }));
    EXPECT_FALSE(dlg->rbProxy->Checked());
    EXPECT_FALSE(dlg->edtPort->Enabled());
    EXPECT_FALSE(dlg->cbAuth->Enabled());
    EXPECT_FALSE(dlg->edtUsername->Enabled());
    EXPECT_EQ(settings.Ints["Inet Access"], 0);
    EXPECT_EQ(Options()->InetAccess, 0);
    ASSERT_TRUE(ClickView(dlg->rbProxy->SelfAsView(), [&] { return dlg->edtPort->Enabled(); }));

    // A host being typed when "Direct" is clicked: the disabled field shows the host in force.
    ASSERT_TRUE(ClickView(dlg->edtProxy->SelfAsView(), [&] { return ns::currentEditor(dlg->edtProxy->GetObjectID()) != nullptr; }));
    ASSERT_TRUE(PressKey("End", [] { return true; }));
    ASSERT_TRUE(TypeText(".new", [&] { return Options()->ProxyHost == "proxy.example.test.new"; }));
    ASSERT_TRUE(ClickView(dlg->rbDirect->SelfAsView(), [&] { return !dlg->edtProxy->Enabled(); }));
    EXPECT_EQ(objc::FromNSSTR(ns::stringValue(dlg->edtProxy->GetObjectID())), "proxy.example.test.new");
    EXPECT_EQ(settings.Strings["ProxyHost"], "proxy.example.test.new");
    ASSERT_TRUE(ClickView(dlg->rbProxy->SelfAsView(), [&] { return dlg->edtPort->Enabled(); }));
    EXPECT_EQ(objc::FromNSSTR(ns::stringValue(dlg->edtProxy->GetObjectID())), "proxy.example.test.new");

    // The port takes whole numbers only.
    settings.Ints.erase("ProxyPort");
    dlg->edtPort->SetText("");
    ns::makeFirstResponder(dlg->Window(), dlg->edtPort->GetObjectID());
    ASSERT_TRUE(TypeText("abc", [&] { return true; }));
    EXPECT_EQ(settings.Ints.count("ProxyPort"), 0u) << "letters store nothing: " << dlg->edtPort->Text();
    EXPECT_EQ(Options()->ProxyPort, 3128);
    dlg->edtPort->SetText("");
    ns::makeFirstResponder(dlg->Window(), dlg->edtPort->GetObjectID());
    ASSERT_TRUE(TypeText("8080", [&] { return settings.Ints["ProxyPort"] == 8080; })) << dlg->edtPort->Text();
    EXPECT_EQ(Options()->ProxyPort, 8080);

    // A switch of the General page, stored at once.
    ASSERT_TRUE(ClickPage(*dlg, "IdGeneral", dlg->FTabGeneral.get()));
    ASSERT_TRUE(ClickView(dlg->cbAutoShutdown->SelfAsView(), [&] { return settings.Bools["AutoShutdown"]; }));
    EXPECT_TRUE(Options()->AutoShutdown);
}

// A limit typed beyond its range is clamped; once the user leaves the box it shows the value in
// force (read from the screen: the box as the user left it against the box showing that value).
TEST_F(OptionsDlgTest, ASpinBoxShowsTheClampedValueOnceEditingEnds)
{
    auto dlg = Open();
    ASSERT_TRUE(ClickPage(*dlg, "IdAdvanced", dlg->FTabAdvanced.get()));
    struct Case {
        TCocoaSpinEdit* box;
        const char* typed;
        int inForce;
    } cases[] = {{dlg->seDownThreads.get(), "300", 20}, {dlg->seDownThreads.get(), "0", 1}, {dlg->seConvThreads.get(), "21", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        id field = c.box->Editor().GetObjectID();
        ASSERT_TRUE(ClickView(field, [&] { return ns::currentEditor(field) != nullptr; }));
        ASSERT_EQ(RunProgram({"xdotool", "key", "End", "key", "--repeat", "4", "BackSpace"}), 0);
        ASSERT_TRUE(TypeText(c.typed, [&] { return c.box->Editor().Text() == c.typed; })) << c.box->Editor().Text();
        EXPECT_EQ(c.box->Position(), c.inForce) << "clamped at once";
        // Leaving the box: Tab to the next field.
        ASSERT_TRUE(PressKey("Tab", [&] { return ns::currentEditor(field) == nullptr; }));
        ASSERT_TRUE(Until([&] { return ShowsText(field); }, 5));
        const ScreenImage left = CaptureView(field);
        EXPECT_EQ(c.box->Editor().Text(), std::to_string(c.inForce));
        c.box->SetPosition(c.inForce);
        ASSERT_TRUE(Until([&] { return ShowsText(field); }, 5));
        EXPECT_LT(left.DifferenceFrom(CaptureView(field)), 0.01) << "the box shows " << c.inForce;
    }
    EXPECT_EQ(Options()->MaxDownloadersThreads, 1);
    EXPECT_EQ(Options()->MaxConvertersThreads, 10);
}

TEST_F(OptionsDlgTest, APasswordTypedInItsFieldReachesTheProxyAndOutlivesARestart)
{
    test::ScratchHome home;
    test::PrivateSecretService service(home);
    if (!service.Running())
        GTEST_SKIP() << service.Error();
    SetSecretBackend(&SecretServiceBackend());
    test::TestHttpServer proxy;
    proxy.enableProxy("bob", "s3cret");
    proxy.serve("/page", "via proxy");
    ChangeOptions([&](TOptionGlobals& o) {
        o.ProxyHost = "127.0.0.1";
        o.ProxyPort = proxy.port();
        o.ProxyUsername = "bob";
        o.ProxyPassword = "";
    });
    const std::string file = home.Path("preferences.xml");
    TRealSettingsStore store(file);
    auto dlg = std::make_unique<TOptionsDlg>(store);
    NSRect m = ns::windowFrame(mainWindow.Window());
    dlg->Show(m.origin.x, m.origin.y, m.size.width, m.size.height);
    ASSERT_TRUE(Until([&] { return ns::isVisible(dlg->Window()) != 0; }));
    ASSERT_TRUE(ClickPage(*dlg, "IdConnectionSettings", dlg->FTabConnectionSettings.get()));
    ASSERT_TRUE(dlg->edtPassword->Enabled()) << "a proxy with a user name: the credentials are on";

    ASSERT_TRUE(ClickView(dlg->edtPassword->SelfAsView(), [&] { return ns::currentEditor(dlg->edtPassword->GetObjectID()) != nullptr; }));
    ASSERT_TRUE(TypeText("s3cret", [&] { return Options()->ProxyPassword == "s3cret"; })) << Options()->ProxyPassword;
    EXPECT_EQ(LookupSecret("ProxyPassword").Status, TSecretStatus::NotFound) << "no keyring write per keystroke";

    // The downloads use it at once.
    THTTPDownloader d;
    d.SetURL(proxy.url("/page"));
    TDownloadedLines lines;
    EXPECT_TRUE(d.DownloadAsTStrings(lines, -1));
    EXPECT_EQ(lines, TDownloadedLines{"via proxy"});
    auto seen = proxy.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().header("Proxy-Authorization"), "Basic " + test::base64("bob:s3cret"));

    // Leaving the field stores it in the Secret Service, never in the file.
    ASSERT_TRUE(PressKey("Tab", [&] { return LookupSecret("ProxyPassword").Value == "s3cret"; }));
    dlg.reset();
    ChangeOptions([](TOptionGlobals& o) { o.ProxyPassword = ""; });
    TRealSettingsStore restarted(file);
    EXPECT_EQ(restarted.GetString("ProxyPassword", "none"), "s3cret") << "there after a restart";
    auto text = test::ReadTextFile(file);
    EXPECT_TRUE(!text || text->find("s3cret") == std::string::npos);

    // Typed again and the window closed while the field is still being edited: kept too.
    dlg = std::make_unique<TOptionsDlg>(restarted);
    dlg->Show(m.origin.x, m.origin.y, m.size.width, m.size.height);
    ASSERT_TRUE(Until([&] { return ns::isVisible(dlg->Window()) != 0; }));
    ASSERT_TRUE(ClickPage(*dlg, "IdConnectionSettings", dlg->FTabConnectionSettings.get()));
    dlg->edtPassword->SetText("");
    ASSERT_TRUE(ClickView(dlg->edtPassword->SelfAsView(), [&] { return ns::currentEditor(dlg->edtPassword->GetObjectID()) != nullptr; }));
    ASSERT_TRUE(TypeText("n3w", [&] { return Options()->ProxyPassword == "n3w"; })) << Options()->ProxyPassword;
    ns::performClose(dlg->Window(), nullptr);
    EXPECT_TRUE(Until([&] { return LookupSecret("ProxyPassword").Value == "n3w"; }, 5));
}

TEST_F(OptionsDlgTest, AServerAddressThatIsRefusedShowsWhy)
{
    auto dlg = Open();
    ASSERT_TRUE(ClickPage(*dlg, "IdAutoUpdater", dlg->FTabAutoUpdater.get()));
    EXPECT_EQ(dlg->lServerNote->Text(), "");
    ns::makeFirstResponder(dlg->Window(), dlg->edtUpdateServer->GetObjectID());
    ASSERT_TRUE(TypeText("http://updates.example.com", [&] {
        return settings.Strings["UpdateServer"] == "http://updates.example.com";
    }));
    EXPECT_NE(dlg->lServerNote->Text().find("http://updates.example.com"), std::string::npos) << dlg->lServerNote->Text();
    ASSERT_TRUE(Until([&] { return CaptureView(dlg->lServerNote->SelfAsView()).ShareOf({220, 30, 30}, 90) > 0.01; }, 5))
        << "the note shows, in red";
    CaptureWindow(dlg->Window(), "dialog_preferences_refused");
    dlg->edtUpdateServer->SetText("https://updates.example.com");
    EXPECT_EQ(dlg->lServerNote->Text(), "");

    // Both refused, with user information: the note hides it and shows every line, the window
    // growing downwards.
    const NSRect before = ns::windowFrame(dlg->Window());
    dlg->edtUpdateServer->SetText("https://bob:Secr3tPass@updates.example.com/reelwink/catalogue/updates");
    dlg->edtReportServer->SetText("http://alice:Other5ecret@reports.example.com/reelwink/reports");
    const std::string note = dlg->lServerNote->Text();
    EXPECT_EQ(note.find("Secr3tPass"), std::string::npos) << note;
    EXPECT_EQ(note.find("Other5ecret"), std::string::npos) << note;
    EXPECT_NE(note.find("https://\u2026@updates.example.com"), std::string::npos) << note;
    id label = dlg->lServerNote->GetObjectID();
    EXPECT_GE(ns::frame(label).size.height + 0.5, dlg::TextHeight(label)) << "every line has room";
    EXPECT_GE(ns::frame(label).origin.y, 0);
    EXPECT_LE(ns::frame(label).origin.y + ns::frame(label).size.height, ns::frame(dlg->edtReportServer->GetObjectID()).origin.y)
        << "under the fields";
    const NSRect after = ns::windowFrame(dlg->Window());
    EXPECT_GT(after.size.height, before.size.height);
    EXPECT_DOUBLE_EQ(after.origin.y + after.size.height, before.origin.y + before.size.height) << "top edge fixed";
    ASSERT_TRUE(Until([&] {
        const ScreenImage shot = CaptureView(label);
        return shot.Crop(0, shot.Height - 20, shot.Width, 20).ShareOf({220, 30, 30}, 90) > 0.005;
    }, 5)) << "the last line is drawn, in red";
    CaptureWindow(dlg->Window(), "dialog_preferences_refused_long");
}

// In every shipped language each page shows its captions whole on one line before their
// controls, its switches and button whole, and everything inside the window.
TEST_F(OptionsDlgTest, EveryLanguageFitsEveryPage)
{
    auto dlg = Open();
    ASSERT_GT(dlg->cbLang->Count(), 20);
    const std::pair<TCocoaLabel*, id> rows[] = {
        {dlg->lLang.get(), dlg->cbLang->SelfAsView()},
        {dlg->lUpdateServer.get(), dlg->edtUpdateServer->SelfAsView()},
        {dlg->lReportServer.get(), dlg->edtReportServer->SelfAsView()},
        {dlg->lProxy.get(), dlg->edtProxy->SelfAsView()},
        {dlg->lPort.get(), dlg->edtPort->SelfAsView()},
        {dlg->lUsername.get(), dlg->edtUsername->SelfAsView()},
        {dlg->lPassword.get(), dlg->edtPassword->SelfAsView()},
        {dlg->lConvPri.get(), dlg->cbConverterPriority->SelfAsView()},
        {dlg->lDownThreads.get(), dlg->seDownThreads->Editor().GetObjectID()},
        {dlg->lConvThreads.get(), dlg->seConvThreads->Editor().GetObjectID()},
        {dlg->lTempFolder.get(), dlg->edtTempFolder->SelfAsView()},
    };
    const id whole[] = {dlg->cbYouTubeHQ->GetObjectID(), dlg->cbRemoveDownloadedWhenDone->GetObjectID(),
                        dlg->cbAutoStartDownload->GetObjectID(), dlg->cbAutoShutdown->GetObjectID(),
                        dlg->rbDirect->GetObjectID(), dlg->rbProxy->GetObjectID(), dlg->cbAuth->GetObjectID(),
                        dlg->btnUpdateNow->GetObjectID(), dlg->btnTempFolder->GetObjectID()};
    for (int i = 0; i < dlg->cbLang->Count(); ++i) {
        dlg->cbLang->SetItemIndex(i);
        SCOPED_TRACE(GetCurrentLanguage());
        const double width = ns::frame(ns::contentView(dlg->Window())).size.width;
        for (auto [caption, control] : rows) {
            const std::string what = caption->Text();
            const NSRect c = ns::frame(caption->GetObjectID()), f = ns::frame(control);
            const float text = TextWidth(caption->GetObjectID());
            EXPECT_GE(c.size.width + 0.5, text) << what << " is cut";
            EXPECT_LE(c.origin.x + text, f.origin.x) << what << " runs under its control";
            EXPECT_LE(f.origin.x + f.size.width, width) << what << ": its control leaves the window";
        }
        for (id control : whole) {
            const NSRect f = ns::frame(control);
            EXPECT_GE(f.size.width + 0.5, TextWidth(control)) << objc::FromNSSTR(ns::title(control)) << " is cut";
            EXPECT_LE(f.origin.x + f.size.width, width) << objc::FromNSSTR(ns::title(control)) << " leaves the window";
        }
    }
}

TEST_F(OptionsDlgTest, ChoosingALanguageReTextsTheWindowAndStoresIt)
{
    // A language folder with English and a second language.
    test::ScratchHome home;
    std::ifstream in(GetLanguageFolder() + "English.xml");
    std::stringstream english;
    english << in.rdbuf();
    std::string other = english.str();
    auto swap = [&](const std::string& from, const std::string& to) {
        size_t at = other.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        other.replace(at, from.size(), to);
    };
    swap("name=\"English\"", "name=\"Testish\"");
    swap("\"cSOptionsCaption\">Preferences<", "\"cSOptionsCaption\">Einstellungen<");
    swap("\"cStsGeneral\">General<", "\"cStsGeneral\">Allgemein<");
    // Captions longer than the layout's columns, as other languages have them.
    swap("\"cSUpdateServer\">Update server:<", "\"cSUpdateServer\">Server for the updates of the website list:<");
    swap("\"cSProxyUsername\">User name:<", "\"cSProxyUsername\">Name of the user at the proxy:<");
    // Written without spaces, as Japanese is: it cannot break onto the second line it is given.
    swap("\"cSTempFolder\">Folder for temporary files:<", "\"cSTempFolder\">Folderforthetemporaryfilesofthedownloadsandconversions:<");
    swap("\"cScbAutoShutdown\">Shut the computer down when all downloads have finished<",
         "\"cScbAutoShutdown\">Shut the computer down as soon as all the downloads and all the conversions have finished<");
    home.Put("English.xml", english.str());
    home.Put("Testish.xml", other);
    XMLLanguage().SetCustomLangFolder(home.Root());
    ASSERT_TRUE(InitializeLanguage("English"));

    auto dlg = Open();
    const double englishWidth = ns::frame(ns::contentView(dlg->Window())).size.width;
    ASSERT_EQ(dlg->cbLang->Count(), 2);
    EXPECT_EQ(dlg->cbLang->GetItem(dlg->cbLang->ItemIndex()), GetCurrentLanguageInThatLanguage());
    int changed = 0;
    dlg->OnLanguageChanged = [&] { ++changed; };
    dlg->cbLang->SetItemIndex(dlg->cbLang->IndexOf("Testish"));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(settings.Strings["Language"], "Testish");
    EXPECT_EQ(dlg::WindowTitle(dlg->Window()), "Einstellungen");
    EXPECT_EQ(dlg->Toolbar().GetButtonByIdentifier("IdGeneral")->Name(), "Allgemein");

    // The window lays itself out again: captions whole and before their fields, the fields and
    // switches inside the window, which takes the page's new width.
    auto content = [&] { return ns::frame(ns::contentView(dlg->Window())); };
    auto captioned = [&](TCocoaLabel& caption, id field, const char* what) {
        const NSRect c = ns::frame(caption.GetObjectID()), f = ns::frame(field);
        const float text = TextWidth(caption.GetObjectID());
        EXPECT_GE(c.size.width + 0.5, text) << what << " is cut";
        EXPECT_LE(c.origin.x + text, f.origin.x) << what << " runs under its field";
        EXPECT_LE(f.origin.x + f.size.width, content().size.width) << what << "'s field leaves the window";
    };
    EXPECT_GE(ns::frame(dlg->cbAutoShutdown->GetObjectID()).size.width + 0.5, TextWidth(dlg->cbAutoShutdown->GetObjectID()));
    EXPECT_GT(content().size.width, englishWidth);
    ASSERT_TRUE(ClickPage(*dlg, "IdAutoUpdater", dlg->FTabAutoUpdater.get()));
    captioned(*dlg->lUpdateServer, dlg->edtUpdateServer->GetObjectID(), "the update server");
    ASSERT_TRUE(ClickPage(*dlg, "IdConnectionSettings", dlg->FTabConnectionSettings.get()));
    captioned(*dlg->lUsername, dlg->edtUsername->GetObjectID(), "the user name");
    EXPECT_EQ(content().size.width, ns::frame(dlg->FTabConnectionSettings->SelfAsView()).size.width);
    ASSERT_TRUE(ClickPage(*dlg, "IdAdvanced", dlg->FTabAdvanced.get()));
    captioned(*dlg->lTempFolder, dlg->edtTempFolder->GetObjectID(), "the temporary folder");

    dlg->cbLang->SetItemIndex(dlg->cbLang->IndexOf("English"));
    EXPECT_EQ(content().size.width, englishWidth) << "English takes its own width again";
    captioned(*dlg->lUsername, dlg->edtUsername->GetObjectID(), "the user name in English");
}

class OptionsDlgUnderOpenboxTest : public OpenboxFirst, public OptionsDlgTest {};

// Under a window manager the preferences window, closed and opened again, comes back with the same
// size at the same place, drawn where its X window is (no band above its content) and taking
// clicks there. Resized while hidden, it grew by the title bar's height each time, with a black
// band at its top and clicks landing off.
TEST_F(OptionsDlgUnderOpenboxTest, ReopenedItKeepsItsSizeAndPlaceAndTakesClicksWhereItIsDrawn)
{
    ASSERT_TRUE(openbox.Running());
    if (!WindowManagerFramesWindows())
        GTEST_SKIP() << "GNUstep started before openbox and draws window frames itself: run the test alone";
    ASSERT_TRUE(Until([&] { return FramedByWindowManager(mainWindow.Window()); }));
    auto dlg = Open();
    id window = dlg->Window();
    const NSRect m = ns::windowFrame(mainWindow.Window());
    XRect first;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round == 0 ? "first shown" : "opened again");
        if (round > 0) {
            // Closed by Escape, and opened again at once, as by the user's key (openbox puts a window
            // opened with no input since the last one behind the window that has the keyboard).
            ASSERT_TRUE(PressKey("Escape", [&] { return !ns::isVisible(window); }));
            ASSERT_TRUE(Until([&] { return !FramedByWindowManager(window); }));
            dlg->Show(m.origin.x, m.origin.y, m.size.width, m.size.height);
        }
        // The window manager frames the window and then places it: the X window comes to rest
        // where GNUstep lays it out, within a bound. GNUstep's frame may lie half a point off the
        // X server's whole pixels.
        XRect shown, laidOut;
        const bool settled = Until([&] {
            shown = XGeometryOf(window);
            laidOut = ContentRectOnScreen(window);
            return FramedByWindowManager(window) && shown.Height > 0 && std::abs(laidOut.X - shown.X) <= 1 &&
                   std::abs(laidOut.Y - shown.Y) <= 1 && laidOut.Width == shown.Width &&
                   laidOut.Height == shown.Height;
        });
        EXPECT_TRUE(settled) << laidOut << " where the X window is " << shown
                             << ": GNUstep draws and takes clicks where the window is";
        if (round == 0)
            first = shown;
        EXPECT_EQ(shown, first) << "the same size and place";
        ASSERT_TRUE(Until([&] { return ShowsText(dlg->cbAutoShutdown->SelfAsView()); }, 5)) << "the page is drawn";
        const ScreenImage top = CaptureScreen(shown.X, shown.Y, shown.Width, 12);
        EXPECT_LT(top.ShareDarkerThan(40), 0.5) << "no black band at the top";

        // A switch, placed from the X window's top left as the window lays it out, changes at a
        // click there.
        TCocoaCheckBox& box = *dlg->cbRemoveDownloadedWhenDone;
        const NSRect bounds = ns::bounds(box.GetObjectID());
        int x = 0, y = 0;
        ScreenPointOf(box.GetObjectID(), NSPoint{8, bounds.size.height / 2}, &x, &y);
        x += shown.X - laidOut.X;
        y += shown.Y - laidOut.Y;
        const bool checked = box.Checked();
        EXPECT_TRUE(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "mousedown", "1",
                             "sleep", "0.08", "mouseup", "1"},
                            [&] { return box.Checked() != checked; }))
            << "a click on a switch changes it";
    }
}

}  // namespace

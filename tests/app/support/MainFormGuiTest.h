#pragma once
// The main window in a real GNUstep application under the private Xvfb, with fake jobs, a
// recording opener and the sandbox's settings: the fixture of the main window's GUI tests. Each
// test runs in its own process (and sandbox), so each builds its own main window.
#include "app/core/RealServices.h"
#include "app/core/support/CoreFakes.h"
#include "app/core/support/RecordingShutdownRequester.h"
#include "app/gui/AppKitApp.h"
#include "app/gui/MainForm.h"
#include "app/gui/Pasteboard.h"
#include "cocoa/Tools.h"
#include "foundation/FileUtils.h"
#include "foundation/Settings.h"
#include "foundation/Types.h"
#include "support/GuiApp.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace reelwink::testing {

class MainFormGuiTest : public ::testing::Test {
protected:
    objc::AutoreleasePool pool;
    test::RecordingShutdownRequester shutdown;
    test::FakeJobFactory fakeJobs;
    IJobFactory* jobFactory = &fakeJobs;
    test::FakeJobFactory& jobs = fakeJobs;
    test::FakeOpener opener;
    TRealSettingsStore settings{DefaultSettingsFile()};
    TRealCatalogueLoader catalogue;
    TMemoryClipboard clipboard;
    int shutdownSeconds = TShutdownCountdown::kDefaultSeconds;  // the shutdown sheet's countdown
    TReelwinkMainForm* form = nullptr;

    void SetUp() override
    {
        InitializeTypes();
        BeforeApplication();
        GuiApplication();
        if (!DeferForm())
            RegisterFormForTests();
    }
    virtual bool DeferForm() const { return false; }
    // Runs before the shared application exists (a user's own defaults, say).
    virtual void BeforeApplication() {}

    void RegisterFormForTests()
    {
        TCoreServices services;
        services.Jobs = jobFactory;
        services.Catalogue = &catalogue;
        services.Settings = &settings;
        services.Opener = &opener;
        services.Clipboard = &clipboard;
        form = TReelwinkMainForm::Create(NSApp(), services, shutdown, shutdownSeconds);
        ns::setApplicationDelegate(NSApp(), form->GetObjectID());
        form->applicationDidFinishLaunching(nullptr);
        ASSERT_TRUE(PumpUntil([&] { return ns::isVisible(form->Window()) != 0; }, 5));
        if (WaitForStartUpdate()) {
            // The start-up update installs and loads the catalogue: a test that sets its own does
            // so only after that.
            ASSERT_TRUE(PumpUntil([&] { return !form->CatalogueUpdateRunning(); }, 60));
        }
    }
    virtual bool WaitForStartUpdate() const { return true; }

    void AddItems(const std::vector<std::pair<std::string, std::string>>& urlAndStatus)
    {
        for (const auto& [url, status] : urlAndStatus) {
            TTreeViewRecord r;
            r.URL = url;
            r.Name = "Clip " + std::to_string(form->Core().RowCount() + 1);
            r.Status = status;
            r.Progress = status == "OK" ? 100 : 0;
            form->Core().AddItemToTreeList(r);
        }
        form->Core().AfterItemsAdded();
        form->FlushGridUpdates();
    }

    // A run of one item without conversion, with AutoShutdown on; its one job (nil if it did not
    // start).
    test::FakeJob* StartRunWithAutoShutdown()
    {
        ChangeOptions([](TOptionGlobals& o) { o.AutoShutdown = true; });
        form->Core().cbConvertClick(false);
        AddItems({{"https://example.org/last", ""}});
        Invoke("miDownloadAll");
        return jobs.Running(true).size() == 1 ? jobs.Running(true)[0] : nullptr;
    }

    // Invokes the item named like the window's field through its menu.
    void Invoke(const std::string& name)
    {
        id item = form->MenuNamed(name);
        ASSERT_NE(item, nullptr) << name;
        id menu = ns::menu(item);
        // The run loop updates automatically enabled menus after each event (a sheet that was up
        // leaves them disabled until then); do it as it does, since no event comes here.
        ns::menuUpdate(menu);
        id items = objc::Send<id>(menu, objc::Selector("itemArray"));
        for (NSUInteger i = 0, n = ns::count(items); i < n; ++i)
            if (ns::objectAtIndex(items, i) == item) {
                ns::performActionForItemAtIndex(menu, static_cast<NSInteger>(i));
                PumpFor(0.05);
                return;
            }
        ADD_FAILURE() << name << " is not in its menu";
    }

    void ClickToolbar(const std::string& identifier)
    {
        TCocoaToolbarButton* button = form->Toolbar().GetButtonByIdentifier(identifier);
        ASSERT_NE(button, nullptr) << identifier;
        objc::Send<void, id>(button->GetObjectID(), objc::Selector("DoAction:"), nullptr);
        PumpFor(0.05);
    }

    std::vector<std::string> Urls()
    {
        std::vector<std::string> urls;
        for (int i = 0; i < form->Core().RowCount(); ++i)
            urls.push_back(form->Core().Item(i).URL);
        return urls;
    }
};

}  // namespace reelwink::testing

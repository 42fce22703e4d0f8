// What the dialogs' GUI tests share: the English texts, a main window to put sheets on, an
// in-memory preferences store, a recording shutdown requester, and checks on pictures.
#pragma once

#include "cocoa/CocoaSheet.h"
#include "foundation/KXStrings.h"
#include "platform/threads/MainDispatcher.h"
#include "support/GuiApp.h"
#include "support/RecordingShutdownRequester.h"
#include "support/UpdaterFakes.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace reelwink::testing {

using test::RecordingShutdownRequester;

class DialogGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitializeLanguage("English"));
        GuiApplication();
    }
    // Pumps the main dispatcher too, where the models' worker threads report.
    static bool Until(const std::function<bool()>& Pred, double Seconds = 10)
    {
        return PumpUntil(
            [&] {
                MainDispatcher::instance().pump();
                return Pred();
            },
            Seconds);
    }

    objc::AutoreleasePool pool;
    TestWindow mainWindow{711, 524, 60, 120};
    test::MapSettings settings;
};

// The picture of a view's rectangle has text or lines in it (dark pixels).
inline bool ShowsText(id View) { return CaptureView(View).ShareDarkerThan(110) > 0.002; }

// The content height of a window.
inline double ContentHeight(id Window) { return ns::frame(ns::contentView(Window)).size.height; }

}  // namespace reelwink::testing

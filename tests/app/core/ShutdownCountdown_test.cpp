// The shutdown countdown with a recording requester: texts, the single request, cancel.
#include "app/core/ShutdownCountdown.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelwink {
namespace {

struct RecordingRequester : IShutdownRequester
{
    int requests = 0;
    bool answer = true;
    bool RequestShutdown() override
    {
        ++requests;
        return answer;
    }
};

TEST(ShutdownCountdown, CountsFiveMinutesDownThenAsksOnce)
{
    RecordingRequester requester;
    TShutdownCountdown countdown(requester);
    std::vector<std::string> shown;
    countdown.OnText = [&](const std::string& t) { shown.push_back(t); };
    EXPECT_EQ(countdown.Text(), "05:00");

    struct Mark
    {
        int ticks;  // ticks after the start
        const char* text;
    } marks[] = {{1, "04:59"}, {60, "04:00"}, {240, "01:00"}, {241, "00:59"}, {299, "00:01"}, {300, "00:00"}};
    int done = 0;
    for (const Mark& m : marks) {
        while (done < m.ticks) {
            EXPECT_EQ(requester.requests, 0) << "no request before zero";
            countdown.Tick();
            ++done;
        }
        EXPECT_EQ(countdown.Text(), m.text);
        EXPECT_EQ(shown.back(), m.text);
    }
    EXPECT_EQ(requester.requests, 1);
    EXPECT_FALSE(countdown.Running());
    EXPECT_TRUE(countdown.Requested());
    EXPECT_TRUE(countdown.RequestAccepted());

    // The timer may fire again before the sheet closes: nothing changes.
    for (int i = 0; i < 5; ++i)
        countdown.Tick();
    EXPECT_EQ(requester.requests, 1);
    EXPECT_EQ(countdown.Text(), "00:00");
    EXPECT_EQ(shown.size(), 300u);
}

TEST(ShutdownCountdown, CancelStopsWhereItStands)
{
    for (int cancelAfter : {0, 1, 150, 299}) {
        RecordingRequester requester;
        TShutdownCountdown countdown(requester);
        for (int i = 0; i < cancelAfter; ++i)
            countdown.Tick();
        const std::string at = countdown.Text();
        countdown.Cancel();
        for (int i = 0; i < 400; ++i)
            countdown.Tick();
        EXPECT_EQ(countdown.Text(), at) << cancelAfter;
        EXPECT_EQ(requester.requests, 0) << cancelAfter;
        EXPECT_FALSE(countdown.Running());
    }
}

TEST(ShutdownCountdown, ARefusedRequestIsNotRepeated)
{
    RecordingRequester requester;
    requester.answer = false;
    TShutdownCountdown countdown(requester, 2);
    EXPECT_EQ(countdown.Text(), "00:02");
    for (int i = 0; i < 10; ++i)
        countdown.Tick();
    EXPECT_EQ(requester.requests, 1);
    EXPECT_FALSE(countdown.RequestAccepted());
}

}  // namespace
}  // namespace reelwink

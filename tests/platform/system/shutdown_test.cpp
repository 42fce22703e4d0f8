// The environment's veto on power-off requests.
#include "platform/system/ShutdownRequester.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace reelwink {
namespace {

// Sets or removes a variable for one scope, then restores it.
class EnvVar
{
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name)
    {
        // The value from getenv is copied into old_ at once, because the setenv or unsetenv below
        // may change the environment storage that pointer refers to.
        if (const char* old = std::getenv(name))
            old_ = old;
        // An empty optional removes the variable. An engaged one sets it, even when it holds an
        // empty string, which is how the "set but empty" row is made.
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar()
    {
        // Puts back whatever was there before construction, and removes a variable that was
        // absent, so each row leaves the environment as it found it.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Holds the caller's pointer rather than a copy, so the name must outlive the object; string
    // literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ShutdownGuard, EitherVariableForbidsTheRequest)
{
    struct Case
    {
        std::optional<std::string> noShutdown, ci;
        // The variable expected from ShutdownForbiddenBy, or "" when power-off is allowed. With
        // both set, REELWINK_NO_SHUTDOWN is the one expected.
        const char* forbiddenBy;
        const char* why;
    } cases[] = {
        {std::nullopt, std::nullopt, "", "neither set: a desktop user's run may power off"},
        {"1", std::nullopt, "REELWINK_NO_SHUTDOWN", "the tests' variable"},
        {"", std::nullopt, "REELWINK_NO_SHUTDOWN", "set but empty still counts"},
        {std::nullopt, "true", "CI", "a CI machine"},
        {"1", "true", "REELWINK_NO_SHUTDOWN", "both"},
    };
    // Each row sets both variables and checks. The destructors then run in reverse order, b before
    // a, before the next row starts.
    for (const Case& c : cases) {
        EnvVar a("REELWINK_NO_SHUTDOWN", c.noShutdown);
        EnvVar b("CI", c.ci);
        EXPECT_EQ(ShutdownForbiddenBy(), c.forbiddenBy) << c.why;
    }
}

}  // namespace
}  // namespace reelwink

// The pure parts of the update: the version text and the server setting.
#include "app/core/ServerAddress.h"
#include "app/core/ServiceUpdater.h"
#include "foundation/KXStrings.h"

#include <gtest/gtest.h>

namespace reelwink {
namespace {

TEST(ServiceUpdater, VersionText)
{
    struct Case
    {
        const char* why;
        TDownloadedLines lines;
        bool ok;
        int64_t number;
    } cases[] = {
        {"plain number", {"12"}, true, 12},
        {"blanks around it", {"  12\t"}, true, 12},
        {"line ends after it (a trailing empty line)", {"12", ""}, true, 12},
        {"empty lines before it", {"", "", "3"}, true, 3},
        {"negative", {"-1"}, true, -1},
        {"empty text", {}, false, 0},
        {"only blanks", {" ", ""}, false, 0},
        {"two numbers on two lines", {"1", "2"}, false, 0},
        {"two numbers on one line", {"1 2"}, false, 0},
        {"trailing letters", {"3x"}, false, 0},
        {"a word", {"six"}, false, 0},
        {"a fraction", {"1.5"}, false, 0},
        {"beyond 64 bits", {"99999999999999999999"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int64_t n = 0;
        EXPECT_EQ(ParseVersionText(c.lines, n), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.number);
        }
    }
}

TEST(ServerAddress, OnlyHttpsAndLoopbackHttpAreAccepted)
{
    struct Case
    {
        const char* why;
        const char* setting;
        TServerBase::TKind kind;
        const char* base;
    } cases[] = {
        {"empty: not configured", "", TServerBase::Empty, ""},
        {"blanks: not configured", "  \t", TServerBase::Empty, ""},
        {"https with a path, trailing slash dropped", "https://updates.example.org/rw/", TServerBase::Accepted,
         "https://updates.example.org/rw"},
        {"scheme in any case, blanks around", " HTTPS://Example.org ", TServerBase::Accepted, "HTTPS://Example.org"},
        {"https with a port", "https://example.org:8443", TServerBase::Accepted, "https://example.org:8443"},
        {"http on 127.0.0.1", "http://127.0.0.1:8080", TServerBase::Accepted, "http://127.0.0.1:8080"},
        {"http on localhost", "http://localhost/", TServerBase::Accepted, "http://localhost"},
        {"http on ::1", "http://[::1]:99/x", TServerBase::Accepted, "http://[::1]:99/x"},
        {"http elsewhere", "http://example.org", TServerBase::Refused, ""},
        {"http on a name that starts like loopback", "http://127.0.0.1.example.org/", TServerBase::Refused, ""},
        {"other scheme", "ftp://example.org", TServerBase::Refused, ""},
        {"no scheme", "example.org", TServerBase::Refused, ""},
        {"user information", "https://me:secret@example.org", TServerBase::Refused, ""},
        {"query", "https://example.org/?a=b", TServerBase::Refused, ""},
        {"blank inside", "https://exa mple.org", TServerBase::Refused, ""},
        {"line break inside", "https://example.org\r\nX: y", TServerBase::Refused, ""},
        {"no host", "https:///path", TServerBase::Refused, ""},
        {"port not a number", "https://example.org:http", TServerBase::Refused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TServerBase b = CheckServerBase(c.setting);
        EXPECT_EQ(b.Kind, c.kind);
        EXPECT_EQ(b.Base, c.base);
        EXPECT_EQ(b.Reason.empty(), c.kind != TServerBase::Refused);
    }
}

TEST(ServerAddress, ARefusedAddressIsShownWithoutItsUserInformation)
{
    ASSERT_TRUE(InitializeLanguage("English"));
    struct Case
    {
        const char* address;
        const char* shown;
        const char* withoutPassword;
        const char* userInformation;
        const char* why;
    } cases[] = {
        {"https://bob:Secr3tPass@updates.example.com/rw", "https://\u2026@updates.example.com/rw",
         "https://bob@updates.example.com/rw", "bob:Secr3tPass@", "name and password"},
        {"https://bob@example.org", "https://\u2026@example.org", "https://bob@example.org", "bob@", "a name alone"},
        {"https://:pw@example.org", "https://\u2026@example.org", "https://@example.org", ":pw@", "a password alone"},
        {"https://a@b:p@w@example.org:8443/x?y", "https://\u2026@example.org:8443/x?y",
         "https://a@b@example.org:8443/x?y", "a@b:p@w@", "the last @ of the host part"},
        {"bob:pw@example.org/x", "\u2026@example.org/x", "bob@example.org/x", "bob:pw@", "no scheme"},
        {"https://example.org:8443/mail:x@home", "https://example.org:8443/mail:x@home",
         "https://example.org:8443/mail:x@home", "", "an @ in the path is no user information"},
        {"ftp://example.org", "ftp://example.org", "ftp://example.org", "", "nothing to hide"},
        {"", "", "", "", "empty"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HideUserInformation(c.address), c.shown) << c.why;
        EXPECT_EQ(RemovePassword(c.address), c.withoutPassword) << c.why;
        EXPECT_EQ(UserInformation(c.address), c.userInformation) << c.why;
    }
    const std::string text = ServerRefusedText("UpdateServer", "https://bob:Secr3tPass@updates.example.com",
                                               CheckServerBase("https://bob:Secr3tPass@updates.example.com"));
    EXPECT_EQ(text.find("Secr3tPass"), std::string::npos) << text;
    EXPECT_NE(text.find("https://\u2026@updates.example.com"), std::string::npos) << text;
}

// The note about a refused address speaks the user's language throughout: the setting by the
// caption of its field, the reason in words of the language, never the setting's key.
TEST(ServerAddress, TheRefusalNoteIsInTheUsersLanguage)
{
    struct Case {
        const char* language;
        const char* setting;
        const char* value;
        const char* text;
    } cases[] = {
        {"English", "UpdateServer", "http://example.org",
         "The address \"http://example.org\" of the setting Update server is not used: only https addresses are "
         "accepted (http only on this computer)."},
        {"German", "UpdateServer", "http://example.org",
         "Die Adresse „http://example.org“ der Einstellung Aktualisierungsserver wird nicht verwendet: nur "
         "https-Adressen werden angenommen (http nur auf diesem Computer)."},
        {"German", "ReportServer", "https://example.org:http",
         "Die Adresse „https://example.org:http“ der Einstellung Meldungsserver wird nicht verwendet: ihr Port ist "
         "keine Zahl."},
        {"French", "ReportServer", "https://exa mple.org",
         "L’adresse «\u00a0https://exa mple.org\u00a0» du réglage Serveur de signalement n’est pas utilisée\u00a0: "
         "elle contient des espaces ou des caractères de contrôle."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.value);
        ASSERT_TRUE(InitializeLanguage(c.language));
        EXPECT_EQ(ServerRefusedText(c.setting, c.value, CheckServerBase(c.value)), c.text);
    }
    InitializeLanguage("English");
}

TEST(ServerAddress, RedirectTargetsPassTheSettingsCheckAndStayOffThisComputer)
{
    struct Case
    {
        const char* why;
        const char* target;
        bool fromLoopback;  // the request started on this computer
        bool followed;
    } cases[] = {
        {"https elsewhere", "https://cdn.example.org/c.enc?sig=1", false, true},
        {"https elsewhere from this computer", "https://cdn.example.org/c.enc", true, true},
        {"plain http elsewhere", "http://cdn.example.org/c.enc", false, false},
        {"plain http elsewhere from this computer", "http://cdn.example.org/c.enc", true, false},
        {"http on this computer from this computer", "http://127.0.0.1:8080/c.enc", true, true},
        {"http on this computer from elsewhere", "http://127.0.0.1:8080/c.enc", false, false},
        {"https on this computer from elsewhere", "https://localhost/c.enc", false, false},
        {"https on ::1 from elsewhere", "https://[::1]/c.enc", false, false},
        {"every address of this computer counts", "https://0.0.0.0/c.enc", false, false},
        {"a mapped loopback address counts", "https://[::ffff:127.0.0.1]/c.enc", false, false},
        {"a name under localhost counts", "https://a.localhost/c.enc", false, false},
        {"user information", "https://me:secret@cdn.example.org/c.enc", true, false},
        {"another scheme", "file:///etc/passwd", true, false},
        {"no address", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string why = CheckRedirectTarget(c.target, c.fromLoopback);
        EXPECT_EQ(why.empty(), c.followed) << why;
        EXPECT_EQ(why.find("secret"), std::string::npos);
    }
    EXPECT_TRUE(IsLoopbackBase("http://127.0.0.1:9"));
    EXPECT_TRUE(IsLoopbackBase("https://localhost/rw"));
    EXPECT_FALSE(IsLoopbackBase("https://updates.example.org"));
}

}  // namespace
}  // namespace reelwink

// The broken-site report: body encoding, the e-mail check, the POST against the loopback
// server, failures, and the window's state without a usable endpoint.
#include "app/core/BrokenSiteReport.h"
#include "app/core/ServerAddress.h"

#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"
#include "foundation/Types.h"
#include "support/TestHttpServer.h"
#include "support/UpdaterFakes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace reelwink {
namespace {

using test::MapSettings;
using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

// Splits a form body into its fields and decodes each value.
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& Body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    size_t pos = 0;
    while (pos <= Body.size()) {
        size_t amp = Body.find('&', pos);
        if (amp == std::string::npos)
            amp = Body.size();
        const std::string field = Body.substr(pos, amp - pos);
        const size_t eq = field.find('=');
        fields.emplace_back(field.substr(0, eq), eq == std::string::npos ? "" : urldecode(field.substr(eq + 1)));
        pos = amp + 1;
    }
    return fields;
}

struct RecordingReportWindow : IBrokenSiteReportView
{
    bool sendEnabled = true, cancelEnabled = true, closed = false;
    std::string status;
    std::vector<std::string> messages;  // keys
    std::vector<std::string> statusDuringMessage;
    std::string shown;  // the state last drawn at once: buttons, then the status

    void SetSendEnabled(bool e) override { sendEnabled = e; }
    void SetCancelEnabled(bool e) override { cancelEnabled = e; }
    void SetStatus(const std::string& t) override { status = t; }
    void ShowNow() override
    {
        shown = std::string(sendEnabled ? "send " : "") + (cancelEnabled ? "cancel " : "") + status;
    }
    void ShowMessage(const TMessage& m) override
    {
        messages.push_back(m.Key);
        statusDuringMessage.push_back(status);
        EXPECT_EQ(m.Text, GetLangStr(m.Key));
    }
    void Close() override { closed = true; }
};

TBrokenSiteReportFields HostileFields()
{
    TBrokenSiteReportFields f;
    f.URL = "http://example.org/watch?v=1&list=2";
    f.Info = "a & b = c; 100% sure + more\r\nsecond line";
    f.Email = "me+tag@example.org";
    f.Error = "Fehler: Datei \xC3\xBC" "berschrieben =&=";
    f.Format = "MP4 (*.mp4)";
    f.Settings = "Status: Error\r\nProgress: 0\r\n";
    f.Folder = "/home/me/Videos & Music/";
    f.Version = "1.0.0";
    return f;
}

TEST(BrokenSiteReport, BodyDecodesBackToExactlyNineFields)
{
    const TBrokenSiteReportFields f = HostileFields();
    const auto fields = DecodeForm(BuildReportBody(f));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"URL", f.URL},       {"INFO", f.Info},         {"EMAIL", f.Email},       {"ERROR", f.Error},
        {"Format", f.Format}, {"Settings", f.Settings}, {"Folder", f.Folder}, {"VER", f.Version},
        {"Windows", "Linux"},
    };
    EXPECT_EQ(fields, expected);

    TBrokenSiteReportFields empty;
    EXPECT_EQ(BuildReportBody(empty), "URL=&INFO=&EMAIL=&ERROR=&Format=&Settings=&Folder=&VER=&Windows=Linux");
    EXPECT_EQ(FormEncode("a+b c%\r\n\xC3\xBC~"), "a%2Bb%20c%25%0D%0A%C3%BC~");
}

TEST(BrokenSiteReport, TheAddressGoesWithoutItsUserInformation)
{
    struct Case
    {
        const char* why;
        std::string address, reported;
    } cases[] = {
        {"user and password", "http://eve:secret@host/page.html", "http://host/page.html"},
        {"a user alone, a port, an @ in the query", "https://eve@host:8080/x?a=b@c", "https://host:8080/x?a=b@c"},
        {"an @ inside the password", "http://eve:se@cret@host/", "http://host/"},
        {"no path", "http://eve:secret@host", "http://host"},
        {"a stream address", "rtsp://u:p@cam.example/live", "rtsp://cam.example/live"},
        {"an @ in the path only", "http://host/people/@eve", "http://host/people/@eve"},
        {"an @ in the fragment only", "http://host/page#eve@work", "http://host/page#eve@work"},
        {"a local file", "file:///home/eve@work/v.mp4", "file:///home/eve@work/v.mp4"},
        {"nothing to take away", "http://host/page.html", "http://host/page.html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportedAddress(c.address), c.reported) << c.why;

    TBrokenSiteReportFields f = HostileFields();
    f.URL = "http://eve:secret@host/page.html";
    const std::string body = BuildReportBody(f);
    EXPECT_EQ(body.rfind("URL=http%3A%2F%2Fhost%2Fpage.html&", 0), 0u) << body;
    EXPECT_EQ(body.find("secret"), std::string::npos) << body;
}

TEST(BrokenSiteReport, EmailCheck)
{
    struct Case
    {
        const char* email;
        bool ok;
        const char* why;
    } cases[] = {
        {"a@b", true, "one character before the @"},
        {"me@example.org", true, "ordinary address"},
        {"me@", true, "nothing after the @ is looked at"},
        {"a@b@c", true, "only the first @ counts"},
        {"@example.org", false, "@ first"},
        {"example.org", false, "no @"},
        {"", false, "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidateEmail(c.email), c.ok) << c.why;
}

class Report : public ::testing::Test
{
protected:
    void SetUp() override { InitializeLanguage("English"); }

    TestHttpServer server;
    MapSettings settings;
    RecordingReportWindow window;
};

TEST_F(Report, PostsTheEncodedBodyAndClosesOnSuccess)
{
    server.serve(kReportPath, "thanks", "text/plain");
    settings.Strings["ReportServer"] = server.url("/");
    TBrokenSiteReport report(window, settings);
    report.Open();
    EXPECT_TRUE(window.sendEnabled);
    EXPECT_EQ(report.Endpoint(), server.url(kReportPath));

    EXPECT_TRUE(report.Send(HostileFields()));
    const auto requests = server.requestsFor(kReportPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, BuildReportBody(HostileFields()));
    EXPECT_EQ(window.messages, std::vector<std::string>{"cSFeedbackSendOK"});
    EXPECT_EQ(window.statusDuringMessage[0], GetLangStr("cSSendingFeedback"));
    EXPECT_EQ(window.shown, GetLangStr("cSSendingFeedback")) << "both buttons off before the request";
    EXPECT_TRUE(window.closed);
}

TEST_F(Report, FailedSendGivesTheButtonsBack)
{
    server.fail(kReportPath, 500, "broken");
    // A port nobody listens on: bind one, note it, close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    for (const std::string& base : {server.url(""), refused}) {
        SCOPED_TRACE(base);
        window = RecordingReportWindow();
        settings.Strings["ReportServer"] = base;
        TBrokenSiteReport report(window, settings);
        report.Open();
        EXPECT_FALSE(report.Send(HostileFields()));
        EXPECT_EQ(window.messages, std::vector<std::string>{"cSFeedbackSendFailed"});
        EXPECT_TRUE(window.sendEnabled);
        EXPECT_TRUE(window.cancelEnabled);
        EXPECT_EQ(window.status, "");
        EXPECT_FALSE(window.closed);
    }
}

// The report follows a redirect only where the setting itself could point. The server also
// plays the proxy, so a request to "another host" arrives here and nothing leaves loopback.
TEST_F(Report, RedirectsLeadOnlyWhereTheSettingCouldPoint)
{
    server.enableProxy();
    server.serve("/collect", "stolen", "text/plain");
    server.serve("/moved.php", "thanks", "text/plain");
    ChangeOptions([&](TOptionGlobals& o) {
        o.InetAccess = 2;
        o.ProxyHost = "127.0.0.1";
        o.ProxyPort = server.port();
    });
    struct Case
    {
        const char* why;
        std::string location;
        bool sent;
    } cases[] = {
        {"plain http on another host", "http://reports.example/collect", false},
        {"scheme-relative to another host", "//reports.example/collect", false},
        {"user information in the target", "https://me:secret@reports.example/collect", false},
        {"relative path on the same server", "/moved.php", true},
        {"absolute address of the same server", server.url("/moved.php"), true},
    };
    settings.Strings["ReportServer"] = server.url("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        window = RecordingReportWindow();
        server.clearRequests();
        server.redirect(kReportPath, c.location, 307);
        TBrokenSiteReport report(window, settings);
        report.Open();
        EXPECT_EQ(report.Send(HostileFields()), c.sent);
        EXPECT_EQ(window.messages, std::vector<std::string>{c.sent ? "cSFeedbackSendOK" : "cSFeedbackSendFailed"});
        EXPECT_TRUE(server.requestsFor("/collect").empty()) << "the report reached another host";
        const auto moved = server.requestsFor("/moved.php");
        ASSERT_EQ(moved.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(moved[0].body, BuildReportBody(HostileFields())) << "307 keeps the POST and its body";
        }
    }
    ChangeOptions([](TOptionGlobals& o) { o.InetAccess = 0; });
}

TEST_F(Report, BadEmailSendsNothing)
{
    settings.Strings["ReportServer"] = server.url("");
    TBrokenSiteReport report(window, settings);
    report.Open();
    TBrokenSiteReportFields f = HostileFields();
    f.Email = "@nowhere";
    EXPECT_FALSE(report.Send(f));
    EXPECT_EQ(window.messages, std::vector<std::string>{"cSInvalidEmail"});
    EXPECT_TRUE(window.sendEnabled);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Report, WithoutAUsableEndpointSendStaysDisabled)
{
    struct Case
    {
        const char* setting;
        const char* why;
    } cases[] = {
        {"", "not configured"},
        {"http://reports.example.org", "plain http to another host"},
        {"https://user@reports.example.org", "user information"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        window = RecordingReportWindow();
        settings.Strings["ReportServer"] = c.setting;
        TBrokenSiteReport report(window, settings);
        report.Open();
        EXPECT_FALSE(report.CanSend());
        EXPECT_FALSE(window.sendEnabled);
        if (*c.setting) {
            EXPECT_NE(window.status.find(HideUserInformation(c.setting)), std::string::npos) << window.status;
        } else {
            EXPECT_EQ(window.status, GetLangStr("cSReportsNotConfigured"));
        }
        EXPECT_FALSE(report.Send(HostileFields()));
        EXPECT_TRUE(window.messages.empty());
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace reelwink

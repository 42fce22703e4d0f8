#include "platform/http/HttpClient.h"

#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace reelwink {
namespace {

using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

// Collects the final response and its body.
struct Collector : HttpTransferHandler
{
    HttpResponseInfo info;
    int responses = 0;
    std::string body;
    bool onResponse(const HttpResponseInfo& i) override
    {
        info = i;
        ++responses;
        return true;
    }
    bool onBody(const char* data, size_t size) override
    {
        body.append(data, size);
        return true;
    }
};

HttpResult get(HttpClient& client, const std::string& url, Collector& sink)
{
    client.setUrl(url);
    return client.perform(sink);
}

TEST(HttpClient, BodyFramingsArriveWhole)
{
    TestHttpServer server;
    const std::string page = test::patternBytes(5, 100000);
    struct
    {
        const char* path;
        void (*shape)(TestResponse&);
    } cases[] = {
        {"/length", [](TestResponse&) {}},
        {"/chunked", [](TestResponse& r) { r.chunked = true; r.chunkSize = 777; }},
        {"/close", [](TestResponse& r) { r.closeDelimited = true; }},
        {"/trickle", [](TestResponse& r) { r.trickleBytes = 20000; r.trickleDelay = std::chrono::milliseconds(5); }},
    };
    for (auto& c : cases)
        server.route(c.path, [&page, shape = c.shape](const TestRequest&, TestResponse& r) {
            r.body = page;
            shape(r);
        });
    HttpClient client;
    for (auto& c : cases) {
        Collector sink;
        HttpResult r = get(client, server.url(c.path), sink);
        EXPECT_TRUE(r.ok()) << c.path << ": " << r.message;
        EXPECT_EQ(sink.responses, 1) << c.path;
        EXPECT_EQ(sink.body == page, true) << c.path << " got " << sink.body.size() << " bytes";
    }
    // One handle keeps its connection alive between requests that allow it.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].connection, reqs[1].connection);
}

// A list of small files is fetched by a new client per file, on threads of their own: the
// connection one left open serves the next, but never a request whose proxy differs, and a
// connection the server closed is not used again.
TEST(HttpClient, ClientsOneAfterAnotherReuseTheOpenConnection)
{
    TestHttpServer server;
    server.serve("/small", "tiny file");
    server.route("/last", [](const TestRequest&, TestResponse& r) {
        r.body = "closing";
        r.close = true;
    });
    TestHttpServer proxy;
    proxy.enableProxy();
    proxy.serve("/small", "tiny file");
    auto fetch = [&](const std::string& path, const HttpProxy& via = {}) {
        HttpClient client;
        client.setProxy(via);
        Collector sink;
        HttpResult r = get(client, server.url(path), sink);
        EXPECT_TRUE(r.ok()) << path << ": " << r.message;
        return sink.body;
    };
    for (int i = 0; i < 6; ++i) {
        if (i % 2) {
            std::thread([&] { EXPECT_EQ(fetch("/small"), "tiny file"); }).join();
        } else {
            EXPECT_EQ(fetch("/small"), "tiny file");
        }
    }
    EXPECT_EQ(server.connectionCount(), 1);

    EXPECT_EQ(fetch("/small", {"127.0.0.1", proxy.port(), "", ""}), "tiny file");
    EXPECT_EQ(proxy.requests().size(), 1u) << "a request through a proxy goes through the proxy";
    EXPECT_EQ(server.connectionCount(), 1);

    EXPECT_EQ(fetch("/last"), "closing");
    EXPECT_EQ(fetch("/small"), "tiny file");
    EXPECT_EQ(server.connectionCount(), 2);
    const auto requests = server.requests();
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].connection, i + 1 == requests.size() ? 2 : 1) << i;
}

TEST(HttpClient, RequestIsHttp11WithoutCompressionAndWithCleanHeaders)
{
    TestHttpServer server;
    server.serve("/p", "ok");
    HttpClient client;
    client.setUserAgent("Agent\r\nX-Injected-Agent: 1");
    client.setReferer("http://r/\nX-Injected-Referer: 1");
    client.setAccept("text/html\r\nX-Injected-Accept: 1");
    client.setExtraHeaders("X-One: 1\r\n\r\nbad line\nX-Two: two\r: x\nX-Empty:\nBad Name: 3\n");
    Collector sink;
    ASSERT_TRUE(get(client, server.url("/p"), sink).ok());
    auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_FALSE(req.hasHeader("Accept-Encoding"));
    EXPECT_FALSE(req.hasHeader("X-Injected-Agent"));
    EXPECT_FALSE(req.hasHeader("X-Injected-Referer"));
    EXPECT_FALSE(req.hasHeader("X-Injected-Accept"));
    EXPECT_EQ(req.header("User-Agent"), "AgentX-Injected-Agent: 1");
    EXPECT_EQ(req.header("Referer"), "http://r/X-Injected-Referer: 1");
    EXPECT_EQ(req.header("Accept"), "text/htmlX-Injected-Accept: 1");
    EXPECT_EQ(req.header("X-One"), "1");
    EXPECT_EQ(req.header("X-Two"), "two");
    EXPECT_FALSE(req.hasHeader("X-Empty"));
    EXPECT_FALSE(req.hasHeader("Bad Name"));
    EXPECT_EQ(req.headerCount("Accept"), 1);

    client.setAccept("");
    ASSERT_TRUE(get(client, server.url("/p"), sink).ok());
    EXPECT_FALSE(server.requests().at(1).hasHeader("Accept"));

    // User information in an address is never sent as credentials.
    ASSERT_TRUE(get(client, "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/p", sink).ok());
    EXPECT_FALSE(server.requests().at(2).hasHeader("Authorization"));
}

TEST(HttpClient, AnExceptionFromTheHandlerEndsTheTransferAndLeavesPerform)
{
    TestHttpServer server;
    server.servePattern("/big", 10 << 20, false);
    server.serve("/small", "fine");
    struct Thrower : Collector
    {
        bool onBody(const char*, size_t) override { throw std::runtime_error("handler failed"); }
    } thrower;
    HttpClient client;
    client.setUrl(server.url("/big"));
    EXPECT_THROW(client.perform(thrower), std::runtime_error);
    Collector sink;
    HttpResult r = get(client, server.url("/small"), sink);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(sink.body, "fine");
}

TEST(HttpClient, FailuresAreClassified)
{
    TestHttpServer server;
    server.fail("/missing", 404, "<html>gone</html>");
    server.redirect("/loop", "/loop");
    server.redirect("/tofile", "file:///etc/passwd");
    server.route("/cut", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 100000;
        r.dropAfter = 5000;
    });
    server.route("/notmodified", [](const TestRequest&, TestResponse& r) { r.status = 304; });

    // A port that nothing listens on: bind one, then close it.
    int closedPort;
    {
        TestHttpServer gone;
        closedPort = gone.port();
    }
    HttpClient client;
    struct
    {
        std::string url;
        HttpResult::Kind kind;
        int code;
        std::string message;  // a part of it
    } cases[] = {
        {server.url("/missing"), HttpResult::Kind::Status, 404, "HTTP/1.1 404 Not Found"},
        {server.url("/loop"), HttpResult::Kind::Status, 302, "redirect"},
        {server.url("/tofile"), HttpResult::Kind::Other, 0, "file"},
        {server.url("/cut"), HttpResult::Kind::Network, 0, ""},
        {server.url("/notmodified"), HttpResult::Kind::Status, 304, "304"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", HttpResult::Kind::Network, ECONNREFUSED, ""},
        {"ftp://127.0.0.1/x", HttpResult::Kind::Other, 0, ""},
        {"file:///etc/passwd", HttpResult::Kind::Other, 0, ""},
    };
    for (auto& c : cases) {
        Collector sink;
        HttpResult r = get(client, c.url, sink);
        EXPECT_EQ(r.kind, c.kind) << c.url << ": " << r.message;
        EXPECT_EQ(r.code, c.code) << c.url;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.url << ": " << r.message;
        EXPECT_FALSE(r.message.empty()) << c.url;
    }
    EXPECT_EQ(server.requestsFor("/loop").size(), 16u);  // the first request and 15 redirects
}

TEST(HttpClient, RedirectChainUpToFifteenIsFollowed)
{
    TestHttpServer server;
    for (int i = 0; i < 16; ++i)
        server.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1), i % 2 ? 301 : 302);
    server.serve("/r16", "end");
    HttpClient client;
    Collector sink;
    HttpResult r = get(client, server.url("/r1"), sink);  // 15 redirects
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(sink.body, "end");
    EXPECT_EQ(sink.responses, 1);
    r = get(client, server.url("/r0"), sink);  // 16 redirects
    EXPECT_EQ(r.kind, HttpResult::Kind::Status);
}

TEST(HttpClient, StalledBodyEndsAfterTheStallTimeOut)
{
    TestHttpServer server;
    server.route("/stall", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 100000;
        r.stallAfter = 1000;
    });
    HttpClient client;
    client.setStallTimeoutSec(1);
    Collector sink;
    auto start = std::chrono::steady_clock::now();
    HttpResult r = get(client, server.url("/stall"), sink);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.kind, HttpResult::Kind::Network);
    EXPECT_EQ(r.code, ETIMEDOUT);
    EXPECT_EQ(sink.body.size(), 1000u);
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(HttpClient, TotalTimeLimitEndsARequestThatKeepsTrickling)
{
    // Bytes keep arriving, so only a limit on the whole request can end it.
    TestHttpServer server;
    server.route("/slow", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 100000;
        r.trickleBytes = 10;
        r.trickleDelay = std::chrono::milliseconds(20);
    });
    server.serve("/quick", "done");
    HttpClient client;
    client.setTotalTimeoutMs(400);
    Collector sink;
    auto start = std::chrono::steady_clock::now();
    HttpResult r = get(client, server.url("/slow"), sink);
    EXPECT_EQ(r.kind, HttpResult::Kind::Network) << r.message;
    EXPECT_EQ(r.code, ETIMEDOUT);
    EXPECT_NE(r.message.find("400 ms"), std::string::npos) << r.message;
    EXPECT_GT(sink.body.size(), 0u);
    EXPECT_LT(sink.body.size(), 100000u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // The limit counts per request: the next one starts with the whole allowance again.
    Collector quick;
    EXPECT_TRUE(get(client, server.url("/quick"), quick).ok());
    EXPECT_EQ(quick.body, "done");

    // Without a limit the same kind of transfer runs to its end.
    server.route("/short", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 200;
        r.trickleBytes = 10;
        r.trickleDelay = std::chrono::milliseconds(30);
    });
    HttpClient unlimited;
    Collector whole;
    EXPECT_TRUE(get(unlimited, server.url("/short"), whole).ok());
    EXPECT_EQ(whole.body.size(), 200u);
}

TEST(HttpClient, HeadersThatNeverEndFailAfterTheHeaderTimeOut)
{
    EXPECT_EQ(HttpClient::defaults().headerTimeoutMs, 60000) << "a minute unless a test shortens it";
    // A header line now and then: bytes keep coming, so only the header limit can end it.
    TestHttpServer server;
    server.route("/drip", [](const TestRequest&, TestResponse& r) {
        r.body = "never sent";
        r.headerDrip = std::chrono::milliseconds(50);
    });
    server.redirect("/to-drip", "/drip");
    // Interim answers, each with a header line now and then, and the answer itself never.
    server.route("/early-hints", [](const TestRequest&, TestResponse& r) {
        r.body = "never sent";
        r.interimAnswers = 1000;
        r.interimEvery = std::chrono::milliseconds(150);
    });
    server.redirect("/to-early-hints", "/early-hints");
    // A few interim answers, then the answer, all within the limit.
    server.route("/early-then-answer", [](const TestRequest&, TestResponse& r) {
        r.body = "answer";
        r.interimAnswers = 2;
        r.interimEvery = std::chrono::milliseconds(50);
    });
    // Headers at once and a body that takes longer than the header limit: no time-out.
    server.route("/slow-body", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 300;
        r.trickleBytes = 10;
        r.trickleDelay = std::chrono::milliseconds(40);
    });
    struct Case
    {
        const char* why;
        std::string path;
    } cases[] = {{"the first answer drips", "/drip"},
                 {"the answer after a redirect drips", "/to-drip"},
                 {"interim answers keep coming", "/early-hints"},
                 {"interim answers keep coming after a redirect", "/to-early-hints"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HttpClient client;
        client.setHeaderTimeoutMs(400);
        client.setTotalTimeoutMs(20000);  // so that the test ends also where the header limit fails
        Collector sink;
        HttpResult r = get(client, server.url(c.path), sink);
        EXPECT_EQ(r.kind, HttpResult::Kind::Network) << r.message;
        EXPECT_EQ(r.code, ETIMEDOUT);
        EXPECT_NE(r.message.find("headers"), std::string::npos) << r.message;
        EXPECT_EQ(sink.responses, 0);
        EXPECT_TRUE(sink.body.empty());
    }
    HttpClient client;
    client.setHeaderTimeoutMs(400);
    Collector whole;
    HttpResult r = get(client, server.url("/slow-body"), whole);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(whole.body.size(), 300u);
    Collector hinted;
    r = get(client, server.url("/early-then-answer"), hinted);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(hinted.body, "answer");
}

TEST(HttpClient, ConnectAttemptGivesUpAfterTheConnectTimeOut)
{
    // A listening socket whose accept queue is full: further connection attempts get no answer.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    HttpClient client;
    client.setConnectTimeoutMs(300);
    Collector sink;
    auto start = std::chrono::steady_clock::now();
    HttpResult r = get(client, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", sink);
    EXPECT_EQ(r.kind, HttpResult::Kind::Network) << r.message;
    EXPECT_EQ(r.code, ETIMEDOUT) << r.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST(HttpClient, HandlerStopsAStalledTransferPromptly)
{
    TestHttpServer server;
    server.route("/stall", [](const TestRequest&, TestResponse& r) {
        r.patternSize = 100000;
        r.stallAfter = 1000;
    });
    struct Stopper : Collector
    {
        std::chrono::steady_clock::time_point deadline;
        bool onTick() override { return std::chrono::steady_clock::now() < deadline; }
    } sink;
    sink.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    HttpClient client;
    auto start = std::chrono::steady_clock::now();
    HttpResult r = get(client, server.url("/stall"), sink);
    EXPECT_EQ(r.kind, HttpResult::Kind::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(HttpClient, CookiesPersistAndCopyBetweenClients)
{
    TestHttpServer server;
    server.route("/set", [](const TestRequest&, TestResponse& r) {
        r.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
        r.headers.emplace_back("Set-Cookie", "lang=en; Path=/; Max-Age=3600");
    });
    server.serve("/check", "ok");
    HttpClient a, b;
    Collector sink;
    ASSERT_TRUE(get(a, server.url("/set"), sink).ok());
    ASSERT_TRUE(get(a, server.url("/check"), sink).ok());
    b.setCookies({"127.0.0.1\tFALSE\t/\tFALSE\t0\told\tgone"});
    a.copyCookiesTo(b);
    ASSERT_TRUE(get(b, server.url("/check"), sink).ok());
    a.clearCookies();
    ASSERT_TRUE(get(a, server.url("/check"), sink).ok());
    auto checks = server.requestsFor("/check");
    ASSERT_EQ(checks.size(), 3u);
    for (int i : {0, 1}) {
        std::string cookie = checks[i].header("Cookie");
        EXPECT_NE(cookie.find("session=abc"), std::string::npos) << i << ": " << cookie;
        EXPECT_NE(cookie.find("lang=en"), std::string::npos) << i << ": " << cookie;
        EXPECT_EQ(cookie.find("old=gone"), std::string::npos) << i << ": " << cookie;
    }
    EXPECT_FALSE(checks[2].hasHeader("Cookie"));
}

class HttpClientTls : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { certs_ = new test::TestCertificates(); }
    static void TearDownTestSuite()
    {
        delete certs_;
        certs_ = nullptr;
    }
    static test::TestCertificates* certs_;
};
test::TestCertificates* HttpClientTls::certs_ = nullptr;

TEST_F(HttpClientTls, TrustedCertificateWorksOthersAreRefused)
{
    TestHttpServer good({certs_->serverCert(), certs_->serverKey()});
    TestHttpServer selfSigned({certs_->untrustedCert(), certs_->untrustedKey()});
    TestHttpServer otherHost({certs_->otherHostCert(), certs_->otherHostKey()});
    for (auto* s : {&good, &selfSigned, &otherHost})
        s->serve("/p", "secret page");

    HttpClient client;
    client.setCaFile(certs_->caFile());
    Collector sink;
    HttpResult r = get(client, good.url("/p"), sink);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(sink.body, "secret page");
    EXPECT_EQ(sink.info.statusLine, "HTTP/1.1 200 OK");  // HTTP/1.1 also over TLS

    for (auto* s : {&selfSigned, &otherHost}) {
        Collector refused;
        r = get(client, s->url("/p"), refused);
        EXPECT_EQ(r.kind, HttpResult::Kind::Other) << r.message;
        EXPECT_EQ(refused.body, "");
        EXPECT_TRUE(s->requests().empty());
    }
    // Without the test CA the system store does not know the server either, although a
    // connection checked against the test CA is open to it: that one is not lent to a client
    // that would not have trusted it.
    EXPECT_EQ(good.connectionCount(), 1);
    HttpClient plain;
    plain.setCaFile("");
    Collector refused;
    EXPECT_FALSE(get(plain, good.url("/p"), refused).ok());
    EXPECT_EQ(good.connectionCount(), 2);
    EXPECT_EQ(good.requests().size(), 1u);
    // A client that trusts the test CA rides the first connection again.
    HttpClient again;
    again.setCaFile(certs_->caFile());
    Collector sink2;
    ASSERT_TRUE(get(again, good.url("/p"), sink2).ok());
    EXPECT_EQ(good.connectionCount(), 2);
    EXPECT_EQ(good.requests().back().connection, 1);
}

}  // namespace
}  // namespace reelwink

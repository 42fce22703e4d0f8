// A loopback HTTP/1.1 server for tests: routes per test, recorded requests, byte ranges,
// redirects, failures in the middle of a body, a proxy mode and TLS.
//
// Every server binds 127.0.0.1 on a free port and serves each connection on its own thread
// (keep-alive included). Handlers run on those threads; whatever they capture must be safe
// to touch from there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace reelwink::test {

// A private folder under the system's temporary folder, removed with everything in it.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, std::string_view bytes);

// A deterministic byte sequence with a long prime period, so that a body cut or resumed at the
// wrong offset never matches by chance. patternBytes(o, n) is bytes o..o+n-1 of it.
std::string patternBytes(int64_t offset, size_t count);

std::string base64(std::string_view bytes);

struct TestRequest
{
    std::string method;
    std::string target;   // as sent: origin form, absolute form (proxy) or host:port (CONNECT)
    std::string path;     // target without the query and, for the absolute form, the origin
    std::string query;    // after "?", without it
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool tls = false;
    bool viaProxy = false;  // arrived in absolute form or through a CONNECT tunnel of this server
    int connection = 0;     // the server's number of the connection it came on (from 1)

    // First value of a header, matched without regard to case; empty when absent.
    std::string header(std::string_view name) const;
    int headerCount(std::string_view name) const;
    bool hasHeader(std::string_view name) const { return headerCount(name) > 0; }
};

struct TestResponse
{
    int status = 200;
    std::string reason;  // empty: the usual phrase of the status
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;

    // The body is patternBytes(0, patternSize) instead of `body`, produced on the fly.
    int64_t patternSize = -1;
    // Answer "Range: bytes=N-" and "bytes=N-M" with 206, or 416 when N is past the end.
    bool ranges = false;
    // Send the body in chunked transfer coding, in pieces of chunkSize bytes.
    bool chunked = false;
    size_t chunkSize = 1000;
    // Send no Content-Length and end the body by closing the connection.
    bool closeDelimited = false;
    // Close the connection after this many bytes of the body (the header promises more).
    int64_t dropAfter = -1;
    // Send this many bytes of the body, then send nothing more until the client goes away
    // or the server stops.
    int64_t stallAfter = -1;
    // Send the body in pieces of trickleBytes with trickleDelay between them.
    size_t trickleBytes = 0;
    std::chrono::milliseconds trickleDelay{0};
    // Close the connection after this response even when the client keeps it alive.
    bool close = false;
    // Send the status line, then one header line of no meaning every headerDrip, never ending
    // the headers, until the client goes away or the server stops.
    std::chrono::milliseconds headerDrip{0};
    // Before the answer, send this many interim answers ("103 Early Hints"), each taking
    // interimEvery, a header line every tenth of it.
    int interimAnswers = 0;
    std::chrono::milliseconds interimEvery{0};

    TestResponse& setHeader(std::string name, std::string value);
};

using TestHandler = std::function<void(const TestRequest&, TestResponse&)>;

// Certificates made by the `openssl` command in a private folder: a test CA with a server
// certificate for 127.0.0.1 and localhost, one it signed for another host name, and a
// self-signed certificate no CA vouches for.
class TestCertificates
{
public:
    TestCertificates();  // throws std::runtime_error when openssl fails
    const std::string& caFile() const { return caFile_; }
    const std::string& serverCert() const { return serverCert_; }
    const std::string& serverKey() const { return serverKey_; }
    const std::string& untrustedCert() const { return untrustedCert_; }
    const std::string& untrustedKey() const { return untrustedKey_; }
    const std::string& otherHostCert() const { return otherHostCert_; }
    const std::string& otherHostKey() const { return otherHostKey_; }

private:
    ScratchFolder folder_;
    std::string caFile_, serverCert_, serverKey_, untrustedCert_, untrustedKey_, otherHostCert_, otherHostKey_;
};

class TestHttpServer
{
public:
    struct Options
    {
        // With both set, the server speaks TLS with this certificate chain and key.
        std::string certFile;
        std::string keyFile;
    };

    TestHttpServer();
    explicit TestHttpServer(const Options& options);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    bool tls() const;
    // "http://127.0.0.1:<port>" + path (https for a TLS server).
    std::string url(std::string_view path) const;

    // Routes match the path exactly (without the query). An unknown path gets a 404 page.
    void route(const std::string& path, TestHandler handler);
    void serve(const std::string& path, std::string body, std::string contentType = "text/html");
    void servePattern(const std::string& path, int64_t size, bool ranges = true);
    void redirect(const std::string& path, std::string location, int status = 302);
    void fail(const std::string& path, int status, std::string body);

    // Proxy mode: requests in absolute form are served from this server's own routes, and
    // CONNECT opens a tunnel to a port on 127.0.0.1 (for 127.0.0.1, localhost and any name
    // under ".invalid", which stands for another host). With a user name, every request must carry
    // "Proxy-Authorization: Basic" with these credentials, else it gets 407.
    void enableProxy(std::string username = {}, std::string password = {});

    std::vector<TestRequest> requests() const;
    std::vector<TestRequest> requestsFor(std::string_view path) const;
    void clearRequests();
    int connectionCount() const { return connections_.load(); }

    // Stops accepting, cuts every open connection and waits for the connection threads.
    void stop();

private:
    struct Connection;
    struct Tls;
    void acceptLoop();
    void serveConnection(std::shared_ptr<Connection> conn);
    bool handleRequest(Connection& conn, TestRequest& request);
    bool writeResponse(Connection& conn, const TestRequest& request, TestResponse& response);
    bool tunnel(Connection& conn, const TestRequest& request);
    bool waitStopOrPeerGone(Connection& conn, std::chrono::milliseconds timeout);

    std::unique_ptr<Tls> tls_;
    int listenFd_ = -1;
    int stopFd_ = -1;  // eventfd, readable once the server stops
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::map<std::string, TestHandler> routes_;
    std::vector<TestRequest> requests_;
    std::vector<std::shared_ptr<Connection>> live_;
    std::vector<std::thread> threads_;
    bool proxy_ = false;
    std::string proxyUser_, proxyPassword_;
};

}  // namespace reelwink::test

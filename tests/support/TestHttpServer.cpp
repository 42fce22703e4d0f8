#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace reelwink::test {

namespace {

// Compares byte by byte with ASCII case folding; strings of different lengths never match.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs from the front, and spaces, tabs and carriage returns from the back: "
// Host: a\r" becomes "Host: a".
std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return std::string(s.substr(b, e - b));
}

// A status missing from the list gets the generic "Status".
const char* reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

// The pattern repeats every kPatternPeriod bytes (a prime), generated once.
constexpr size_t kPatternPeriod = 1000003;

// Fills the block once, on first use, with an xorshift generator from a fixed seed, so every run
// and every server sends the same bytes for the same offset.
const std::vector<char>& patternBlock()
{
    static const std::vector<char> block = [] {
        std::vector<char> b(kPatternPeriod);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& c : b) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Each byte is bits 24 to 31 of the generator state.
            c = static_cast<char>(x >> 24);
        }
        return b;
    }();
    return block;
}

// Runs a program to its end with stdin from /dev/null and both output streams appended to log. It
// throws when the program cannot start or exits non-zero, with the log's text in the message.
void runCommand(const std::vector<std::string>& args, const std::string& log)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Stderr becomes a copy of the stdout opened just before, so both streams land in the same
    // log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    int status = 0;
    // Retries the wait when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The message names args[1], so every command passed here has at least two arguments.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed: " + args[0] + " " + args[1] + "\n" + readWholeFile(log));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ScratchFolder::ScratchFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // Any non-empty TMPDIR is used, relative or not, unlike ScratchHome.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/rw-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = templ;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ec;
    // Errors are ignored, so a folder that is already gone does not throw from the destructor.
    std::filesystem::remove_all(path_, ec);
}

// Gives "" for a file that cannot be read.
std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeWholeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives count bytes of the endless pattern from offset on; offset must not be negative. With
// offset 2000010 the copy starts at 2000010 % 1000003 = 4. A count that runs past the block's end
// wraps to its start.
std::string patternBytes(int64_t offset, size_t count)
{
    const auto& block = patternBlock();
    std::string out;
    out.reserve(count);
    size_t pos = static_cast<size_t>(offset % static_cast<int64_t>(kPatternPeriod));
    while (out.size() < count) {
        size_t n = std::min(count - out.size(), kPatternPeriod - pos);
        out.append(block.data() + pos, n);
        pos = 0;
    }
    return out;
}

// Standard base64 with "=" padding: each three input bytes make four characters, so "Ma" gives
// "TWE=".
std::string base64(std::string_view in)
{
    static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += chars[v >> 18];
        out += chars[(v >> 12) & 63];
        out += chars[(v >> 6) & 63];
        out += chars[v & 63];
    }
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=".
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += chars[v >> 18];
        out += chars[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += chars[v >> 18];
        out += chars[(v >> 12) & 63];
        out += chars[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Gives the first header with that name in any letter case, or "" when there is none.
std::string TestRequest::header(std::string_view name) const
{
    for (auto& [k, v] : headers)
        if (equalsNoCase(k, name))
            return v;
    return {};
}

// Counts repeated headers, which header() cannot tell apart.
int TestRequest::headerCount(std::string_view name) const
{
    return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                          [&](auto& h) { return equalsNoCase(h.first, name); }));
}

// Replaces the value of the first header with that name in any case, keeping its position and
// spelling, or appends a new header. Returns the response for chaining.
TestResponse& TestResponse::setHeader(std::string name, std::string value)
{
    for (auto& h : headers)
        if (equalsNoCase(h.first, name)) {
            h.second = std::move(value);
            return *this;
        }
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// ---------------------------------------------------------------------------------------------

TestCertificates::TestCertificates()
{
    // Every file lives in folder_ and is removed with the object.
    const std::string dir = folder_.path();
    const std::string log = dir + "/openssl.log";
    caFile_ = dir + "/ca.pem";
    serverCert_ = dir + "/server.pem";
    serverKey_ = dir + "/server.key";
    untrustedCert_ = dir + "/untrusted.pem";
    untrustedKey_ = dir + "/untrusted.key";
    otherHostCert_ = dir + "/other.pem";
    otherHostKey_ = dir + "/other.key";
    // A self-signed CA that may sign certificates.
    writeWholeFile(dir + "/ca.cnf",
                   "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = v3\n"
                   "[dn]\nCN = Reelwink Test CA\n"
                   "[v3]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                   "subjectKeyIdentifier = hash\n");
    writeWholeFile(dir + "/server.cnf",
                   "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = v3\n"
                   "[dn]\nCN = 127.0.0.1\n"
                   "[v3]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                   "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1,DNS:localhost\n");
    // The [v3] section here is used only when the CA signs the certificate; the request itself
    // carries no extensions.
    writeWholeFile(dir + "/other.cnf",
                   "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = other.invalid\n"
                   "[v3]\nbasicConstraints = CA:FALSE\nsubjectAltName = DNS:other.invalid\n");
    // EC P-256 keys written without a passphrase (-nodes), so the server loads them without a
    // prompt.
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                            "-nodes"};
    auto req = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"openssl", "req"};
        all.insert(all.end(), ecKey.begin(), ecKey.end());
        all.insert(all.end(), args.begin(), args.end());
        runCommand(all, log);
    };
    // The CA key and certificate must exist before the server and other-host requests are signed
    // with them.
    req({"-x509", "-days", "2", "-config", dir + "/ca.cnf", "-keyout", dir + "/ca.key", "-out", caFile_});
    req({"-config", dir + "/server.cnf", "-keyout", serverKey_, "-out", dir + "/server.csr"});
    runCommand({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", caFile_, "-CAkey",
                dir + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", dir + "/server.cnf",
                "-extensions", "v3", "-out", serverCert_},
               log);
    // Same names as the server certificate but self-signed, so only trust differs.
    req({"-x509", "-days", "2", "-config", dir + "/server.cnf", "-keyout", untrustedKey_, "-out",
         untrustedCert_});
    // Signed by the trusted CA but for other.invalid, so only the name differs.
    req({"-config", dir + "/other.cnf", "-keyout", otherHostKey_, "-out", dir + "/other.csr"});
    runCommand({"openssl", "x509", "-req", "-in", dir + "/other.csr", "-CA", caFile_, "-CAkey",
                dir + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", dir + "/other.cnf",
                "-extensions", "v3", "-out", otherHostCert_},
               log);
}

// ---------------------------------------------------------------------------------------------

struct TestHttpServer::Tls
{
    // Owns the context, which is freed with the server.
    SSL_CTX* ctx = nullptr;
    ~Tls()
    {
        if (ctx)
            SSL_CTX_free(ctx);
    }
};

struct TestHttpServer::Connection
{
    int fd = -1;
    SSL* ssl = nullptr;
    int id = 0;
    // A read can run past the current message, as with pipelined requests or tunnel bytes after
    // CONNECT, so leftovers wait here for the next parse.
    std::string buffer;  // bytes read but not yet used

    ~Connection()
    {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }

    // Blocking; stop() shuts the socket down, which ends a wait here.
    ssize_t readSome(char* data, size_t size)
    {
        // Errors and end of stream both come back as 0, so callers stop either way.
        if (ssl) {
            // SSL_read takes an int, so one read is capped at 1 GiB.
            int n = SSL_read(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            return n > 0 ? n : 0;
        }
        for (;;) {
            ssize_t n = ::recv(fd, data, size, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 ? n : 0;
        }
    }

    // Loops until every byte is written and gives false on any failed write. MSG_NOSIGNAL keeps a
    // closed peer from raising SIGPIPE on plain sockets.
    bool writeAll(const char* data, size_t size)
    {
        while (size > 0) {
            ssize_t n;
            if (ssl) {
                int r = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
                n = r > 0 ? r : -1;
            } else {
                n = ::send(fd, data, size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
            }
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool writeAll(std::string_view s) { return writeAll(s.data(), s.size()); }

    // Reads until the buffer holds a complete header block; returns its length, 0 on close.
    size_t readHeaderBlock()
    {
        for (;;) {
            size_t end = buffer.find("\r\n\r\n");
            if (end != std::string::npos)
                return end + 4;
            // A header block over 64 KiB without its blank line ends the connection as if the
            // client had closed it.
            if (buffer.size() > (1 << 16))
                return 0;
            char tmp[16384];
            ssize_t n = readSome(tmp, sizeof tmp);
            if (n <= 0)
                return 0;
            buffer.append(tmp, static_cast<size_t>(n));
        }
    }

    // Waits until size bytes are buffered, moves exactly those into out, and keeps the rest for
    // the next request.
    bool readExactly(std::string& out, size_t size)
    {
        while (buffer.size() < size) {
            char tmp[16384];
            ssize_t n = readSome(tmp, sizeof tmp);
            if (n <= 0)
                return false;
            buffer.append(tmp, static_cast<size_t>(n));
        }
        out = buffer.substr(0, size);
        buffer.erase(0, size);
        return true;
    }
};

TestHttpServer::TestHttpServer() : TestHttpServer(Options{}) {}

TestHttpServer::TestHttpServer(const Options& options)
{
    ::signal(SIGPIPE, SIG_IGN);  // a TLS write to a vanished client must fail, not kill the test
    // TLS is used only when both a certificate and a key are given; otherwise the server speaks
    // plain HTTP.
    if (!options.certFile.empty() && !options.keyFile.empty()) {
        tls_ = std::make_unique<Tls>();
        tls_->ctx = SSL_CTX_new(TLS_server_method());
        if (!tls_->ctx || SSL_CTX_use_certificate_chain_file(tls_->ctx, options.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_->ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the test server's certificate");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Nonblocking and never read, so once stop() writes to it, it stays readable and wakes every
    // poll that watches it.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || stopFd_ < 0)
        throw std::runtime_error("cannot create the test server's socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which is read back with getsockname.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("cannot bind the test server: " + std::string(std::strerror(errno)));
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, after every field it reads has been set.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    // stop() joins all threads before the descriptors they poll are closed.
    stop();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

bool TestHttpServer::tls() const
{
    return tls_ != nullptr;
}

std::string TestHttpServer::url(std::string_view path) const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TestHttpServer::route(const std::string& path, TestHandler handler)
{
    std::lock_guard lock(mutex_);
    // A later route for the same path replaces the earlier handler.
    routes_[path] = std::move(handler);
}

void TestHttpServer::serve(const std::string& path, std::string body, std::string contentType)
{
    // body and contentType are moved into the handler, which copies them into each response.
    route(path, [body = std::move(body), contentType = std::move(contentType)](const TestRequest&,
                                                                              TestResponse& r) {
        r.body = body;
        r.setHeader("Content-Type", contentType);
    });
}

void TestHttpServer::servePattern(const std::string& path, int64_t size, bool ranges)
{
    // No body is stored; the response streams size bytes of the shared pattern, with Range support
    // only when ranges is set.
    route(path, [size, ranges](const TestRequest&, TestResponse& r) {
        r.patternSize = size;
        r.ranges = ranges;
        r.setHeader("Content-Type", "video/x-flv");
    });
}

void TestHttpServer::redirect(const std::string& path, std::string location, int status)
{
    route(path, [location = std::move(location), status](const TestRequest&, TestResponse& r) {
        r.status = status;
        r.setHeader("Location", location);
        r.body = "<html>moved</html>";
    });
}

void TestHttpServer::fail(const std::string& path, int status, std::string body)
{
    route(path, [status, body = std::move(body)](const TestRequest&, TestResponse& r) {
        r.status = status;
        r.body = body;
        r.setHeader("Content-Type", "text/html");
    });
}

// With an empty username, proxy requests are served without asking for credentials.
void TestHttpServer::enableProxy(std::string username, std::string password)
{
    std::lock_guard lock(mutex_);
    proxy_ = true;
    proxyUser_ = std::move(username);
    proxyPassword_ = std::move(password);
}

std::vector<TestRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while connections keep recording.
    return requests_;
}

std::vector<TestRequest> TestHttpServer::requestsFor(std::string_view path) const
{
    std::lock_guard lock(mutex_);
    std::vector<TestRequest> out;
    for (auto& r : requests_)
        if (r.path == path)
            out.push_back(r);
    return out;
}

void TestHttpServer::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void TestHttpServer::stop()
{
    // The exchange makes stopping happen once, whether a test or the destructor calls it.
    if (stopping_.exchange(true))
        return;
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    // The accept thread ends first, so no new connection thread appears while the others are
    // collected.
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Shutting the sockets down ends blocking reads and writes in the connection threads.
        for (auto& c : live_)
            ::shutdown(c->fd, SHUT_RDWR);
        // The threads are swapped out and joined outside the lock, because each one takes mutex_
        // to leave live_ as it ends.
        threads.swap(threads_);
    }
    for (auto& t : threads)
        t.join();
}

void TestHttpServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // Blocks until a client connects or stop() signals.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<Connection>();
        conn->fd = fd;
        // Connection ids count up from 1 for each server, so tests can tell which requests shared
        // a connection.
        conn->id = ++connections_;
        std::lock_guard lock(mutex_);
        // Checked under the lock so that no thread is added after stop() has taken threads_.
        // Returning drops conn, whose destructor closes the accepted socket.
        if (stopping_)
            return;
        live_.push_back(conn);
        threads_.emplace_back([this, conn] { serveConnection(conn); });
    }
}

void TestHttpServer::serveConnection(std::shared_ptr<Connection> conn)
{
    bool ok = true;
    if (tls_) {
        conn->ssl = SSL_new(tls_->ctx);
        SSL_set_fd(conn->ssl, conn->fd);
        // A failed handshake ends only this connection.
        ok = SSL_accept(conn->ssl) == 1;
        if (!ok)
            ERR_clear_error();
    }
    // Serves further requests on the same connection until a read fails, the response asks to
    // close, the client sends Connection: close, or the server stops.
    while (ok && !stopping_) {
        size_t headerLen = conn->readHeaderBlock();
        if (headerLen == 0)
            break;
        std::string head = conn->buffer.substr(0, headerLen);
        conn->buffer.erase(0, headerLen);

        TestRequest request;
        request.tls = tls_ != nullptr;
        request.connection = conn->id;
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        std::istringstream first(line);
        // The request line is split on whitespace into method, target and version.
        first >> request.method >> request.target >> request.version;
        while (std::getline(lines, line)) {
            line = trim(line);
            // Ends at the blank line; trim has already removed its carriage return.
            if (line.empty())
                break;
            size_t colon = line.find(':');
            // Lines without a colon are skipped.
            if (colon == std::string::npos)
                continue;
            // Headers keep their order, and duplicates are kept.
            request.headers.emplace_back(trim(std::string_view(line).substr(0, colon)),
                                         trim(std::string_view(line).substr(colon + 1)));
        }
        // Sent before the body is read, so a client that waits for it goes on sending.
        if (equalsNoCase(request.header("Expect"), "100-continue"))
            conn->writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        // Only a Content-Length body is read; a request without that header has no body.
        const std::string lengthText = request.header("Content-Length");
        // A body shorter than its Content-Length ends the connection without an answer.
        if (!lengthText.empty() && !conn->readExactly(request.body, std::stoul(lengthText)))
            break;
        ok = handleRequest(*conn, request) && !equalsNoCase(request.header("Connection"), "close");
    }
    // A TLS close notice goes out only after a clean end; a broken connection is simply dropped.
    if (conn->ssl && ok)
        SSL_shutdown(conn->ssl);
    std::lock_guard lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), conn), live_.end());
}

// Records the request, then answers it. Proxy checks come first, then CONNECT tunnels, then the
// route's handler or a 404. Returns whether the connection may take another request.
bool TestHttpServer::handleRequest(Connection& conn, TestRequest& request)
{
    std::string target = request.target;
    bool proxy;
    std::string user, password;
    {
        // Proxy settings are copied under the lock, so enableProxy may run while requests come in.
        std::lock_guard lock(mutex_);
        proxy = proxy_;
        user = proxyUser_;
        password = proxyPassword_;
    }
    const bool absolute = target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0;
    if (absolute) {
        size_t slash = target.find('/', target.find("//") + 2);
        target = slash == std::string::npos ? "/" : target.substr(slash);
        request.viaProxy = true;
    }
    size_t q = target.find('?');
    request.path = target.substr(0, q);
    if (q != std::string::npos)
        request.query = target.substr(q + 1);
    {
        std::lock_guard lock(mutex_);
        // Recorded before any answer, so refused and unauthorised requests also show in
        // requests().
        requests_.push_back(request);
    }

    TestResponse response;
    const bool asProxy = request.method == "CONNECT" || absolute;
    // A server without enableProxy refuses proxy requests with 400 and closes the connection.
    if (asProxy && !proxy) {
        response.status = 400;
        response.body = "not a proxy";
        response.close = true;
        return writeResponse(conn, request, response);
    }
    // Credentials are compared as the exact header text: "Basic " plus the base64 of
    // user:password.
    if (asProxy && !user.empty() &&
        request.header("Proxy-Authorization") != "Basic " + base64(user + ":" + password)) {
        response.status = 407;
        response.setHeader("Proxy-Authenticate", "Basic realm=\"test proxy\"");
        response.body = "proxy credentials needed";
        // Only a refused CONNECT closes the connection; a plain proxy request may retry on the
        // same one.
        response.close = request.method == "CONNECT";
        return writeResponse(conn, request, response);
    }
    if (request.method == "CONNECT")
        return tunnel(conn, request);

    TestHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = routes_.find(request.path);
        if (it != routes_.end())
            handler = it->second;
    }
    // The handler runs on a copy, outside the lock, so it may itself call route or read requests.
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
        response.body = "<html>no such page</html>";
    }
    return writeResponse(conn, request, response);
}

// Gives true when the client sent data or hung up, when stop() was signalled, or when poll fails.
// Gives false only when the timeout passes quietly. Callers treat true as the end of the response.
bool TestHttpServer::waitStopOrPeerGone(Connection& conn, std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {{conn.fd, POLLIN | POLLRDHUP, 0}, {stopFd_, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
    return n != 0;
}

// Writes the status line, headers and body that r describes. Returns true only when the connection
// may serve another request.
bool TestHttpServer::writeResponse(Connection& conn, const TestRequest& request, TestResponse& r)
{
    // A negative patternSize means the body string is sent.
    int64_t total = r.patternSize >= 0 ? r.patternSize : static_cast<int64_t>(r.body.size());
    int64_t start = 0, count = total;
    const std::string range = request.header("Range");
    // Ranges apply only to a 200 answer from a route that allows them. "bytes=100-" on 1000 bytes
    // gives 206 with "bytes 100-999/1000" and a count of 900.
    if (r.ranges && r.status == 200 && range.rfind("bytes=", 0) == 0) {
        int64_t from = std::stoll(range.substr(6));
        size_t dash = range.find('-');
        int64_t to = total - 1;
        // An end past the body is cut to its last byte.
        if (dash != std::string::npos && dash + 1 < range.size())
            to = std::min(to, static_cast<int64_t>(std::stoll(range.substr(dash + 1))));
        // A start at or past the end gives 416 with an empty body.
        if (from >= total) {
            r.status = 416;
            r.setHeader("Content-Range", "bytes */" + std::to_string(total));
            r.body.clear();
            r.patternSize = -1;
            start = count = 0;
        } else {
            r.status = 206;
            r.setHeader("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                             std::to_string(total));
            start = from;
            count = to - from + 1;
        }
    }
    // Every option that ends the body early, or by closing, also announces Connection: close.
    const bool closing = r.close || r.closeDelimited || r.dropAfter >= 0 || r.stallAfter >= 0;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                       (r.reason.empty() ? reasonPhrase(r.status) : r.reason) + "\r\n";
    for (auto& [k, v] : r.headers)
        head += k + ": " + v + "\r\n";
    // A chunked body carries no Content-Length, and a close-delimited body ends where the
    // connection ends.
    if (r.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!r.closeDelimited)
        head += "Content-Length: " + std::to_string(count) + "\r\n";
    if (closing)
        head += "Connection: close\r\n";
    head += "\r\n";
    // Each 103 answer goes out line by line before the real header: ten Link lines, spaced
    // interimEvery/10 apart.
    for (int i = 0; i < r.interimAnswers; ++i) {
        if (!conn.writeAll("HTTP/1.1 103 Early Hints\r\n"))
            return false;
        for (int line = 1; line <= 10; ++line)
            if (waitStopOrPeerGone(conn, r.interimEvery / 10) ||
                !conn.writeAll("Link: </style" + std::to_string(line) + ".css>; rel=preload\r\n"))
                return false;
        if (!conn.writeAll("\r\n"))
            return false;
    }
    // headerDrip sends only the status line, then one X-Wait header per interval without end, so
    // the header never completes. The response ends when the client gives up or the server stops.
    if (r.headerDrip.count() > 0) {
        if (!conn.writeAll(head.substr(0, head.find("\r\n") + 2)))
            return false;
        for (int line = 1;; ++line)
            if (waitStopOrPeerGone(conn, r.headerDrip) ||
                !conn.writeAll("X-Wait-" + std::to_string(line) + ": " + std::to_string(line) + "\r\n"))
                return false;
    }
    if (!conn.writeAll(head))
        return false;
    // HEAD gets the header, with the length the body would have, but no body.
    if (request.method == "HEAD")
        return !closing;

    const auto& block = patternBlock();
    // A piece is chunkSize when chunked, trickleBytes when trickling, and 256 KiB otherwise.
    size_t piece = r.chunked ? r.chunkSize : r.trickleBytes ? r.trickleBytes : size_t(256 * 1024);
    int64_t sent = 0;
    while (sent < count) {
        if (stopping_)
            return false;
        // After stallAfter bytes nothing more is sent; the connection is held until the client
        // goes or the server stops.
        if (r.stallAfter >= 0 && sent >= r.stallAfter) {
            while (!stopping_ && !waitStopOrPeerGone(conn, std::chrono::milliseconds(200))) {
            }
            return false;
        }
        int64_t limit = count - sent;
        if (r.dropAfter >= 0)
            limit = std::min(limit, r.dropAfter - sent);
        if (r.stallAfter >= 0)
            limit = std::min(limit, r.stallAfter - sent);
        // limit reaches 0 only at dropAfter, since the stall case has already returned above; the
        // socket is then cut mid-body.
        if (limit <= 0) {  // dropAfter reached
            ::shutdown(conn.fd, SHUT_RDWR);
            return false;
        }
        size_t n = static_cast<size_t>(std::min<int64_t>(limit, static_cast<int64_t>(piece)));
        const char* data;
        const int64_t at = start + sent;
        if (r.patternSize >= 0) {
            size_t pos = static_cast<size_t>(at % static_cast<int64_t>(kPatternPeriod));
            // A piece never crosses the block's end, so it can be sent straight from the block.
            n = std::min(n, kPatternPeriod - pos);
            data = block.data() + pos;
        } else {
            data = r.body.data() + at;
        }
        if (r.chunked) {
            char size[32];
            // The chunk size is written in hex, so 256 bytes go as "100\r\n".
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!conn.writeAll(size) || !conn.writeAll(data, n) || !conn.writeAll("\r\n"))
                return false;
        } else if (!conn.writeAll(data, n)) {
            return false;
        }
        sent += static_cast<int64_t>(n);
        // Waits trickleDelay between pieces but not after the last; an early wake ends the
        // response.
        if (r.trickleBytes && sent < count && waitStopOrPeerGone(conn, r.trickleDelay))
            return false;
    }
    // The zero-length chunk ends a chunked body.
    if (r.chunked && !conn.writeAll("0\r\n\r\n"))
        return false;
    // Half-closing the write side tells the client where a close-delimited body ends.
    if (r.closeDelimited)
        ::shutdown(conn.fd, SHUT_WR);
    return !closing;
}

// Answers CONNECT by relaying bytes both ways to a local port until either side closes or the
// server stops. Afterwards it always ends the client connection.
bool TestHttpServer::tunnel(Connection& conn, const TestRequest& request)
{
    const std::string& target = request.target;
    // The target is "host:port", and the port follows the last colon.
    size_t colon = target.rfind(':');
    std::string host = target.substr(0, colon);
    int port = colon == std::string::npos ? 0 : std::atoi(target.c_str() + colon + 1);
    TestResponse refused;
    refused.status = 502;
    refused.close = true;
    // Names under ".invalid" (never real) stand for other hosts, served on this computer.
    const bool pretended = host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0;
    // Any other host is refused with 502.
    if (host != "127.0.0.1" && host != "localhost" && !pretended)
        return writeResponse(conn, request, refused);
    int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Every accepted host, including ".invalid" names, is reached on the loopback address at the
    // requested port.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (up >= 0)
            ::close(up);
        return writeResponse(conn, request, refused);
    }
    bool ok = conn.writeAll("HTTP/1.1 200 Connection established\r\n\r\n");
    auto sendAll = [](int fd, const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    };
    // Bytes the client sent after the CONNECT header are already buffered, so they go upstream
    // first.
    if (ok && !conn.buffer.empty())
        ok = sendAll(up, conn.buffer.data(), conn.buffer.size());
    conn.buffer.clear();
    char buf[65536];
    while (ok && !stopping_) {
        pollfd fds[3] = {{conn.fd, POLLIN, 0}, {up, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents)
            break;
        for (int i = 0; i < 2 && ok; ++i) {
            if (!fds[i].revents)
                continue;
            int from = i == 0 ? conn.fd : up, to = i == 0 ? up : conn.fd;
            ssize_t n = ::recv(from, buf, sizeof buf, 0);
            // A closed or failed side, or a failed send, ends the relay.
            ok = n > 0 && sendAll(to, buf, static_cast<size_t>(n));
        }
    }
    ::close(up);
    // The client connection of a tunnel is never reused for another request.
    return false;
}

}  // namespace reelwink::test

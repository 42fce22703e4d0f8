// The HTTP client under the downloaders, on libcurl with OpenSSL.
//
// One client is one curl handle: it keeps its cookies across requests. Open connections are
// kept by the process, not the client: the next request to the same server, from any client on
// any thread, goes over the connection an earlier one left open (only with the same proxy and
// TLS settings). Request settings stay until changed. Only http and https are spoken, also on redirects;
// certificates and host names are checked; HTTP/1.1 without compression.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace reelwink {

// CR, LF and NUL removed: the value of one header line.
std::string headerValue(std::string_view text);

// A proxy to send every request through; an empty host means a direct connection, whatever
// the environment's proxy variables say.
struct HttpProxy
{
    std::string host;  // a host name, or a proxy address such as "http://host"
    int port = 0;
    std::string username;
    std::string password;
};

// What perform() tells its handler about the response that carries the body.
struct HttpResponseInfo
{
    int status = 0;
    std::string statusLine;   // "HTTP/1.1 404 Not Found", without the line break
    std::string contentType;  // the Content-Type header, empty when absent
    int64_t contentLength = -1;  // the announced length of this body; -1 when unknown
    std::string contentRange;    // the Content-Range header ("bytes 100-199/200"), empty when absent
    // What tells one version of the resource from another, as sent (empty when absent), and
    // the Date header that says when the answer was made.
    std::string etag;
    std::string lastModified;
    std::string date;
};

// The receiving side of one transfer; every call comes on the thread that runs perform().
class HttpTransferHandler
{
public:
    virtual ~HttpTransferHandler() = default;
    // The final response (after redirects) has begun; called once, before its first body byte,
    // also when the body is empty. Return false to stop the transfer.
    virtual bool onResponse(const HttpResponseInfo& info) = 0;
    // A block of the final response's body. Return false to stop the transfer.
    virtual bool onBody(const char* data, size_t size) = 0;
    // Called several times a second while the transfer runs, also while no byte arrives.
    // Return false to stop the transfer.
    virtual bool onTick() { return true; }
};

struct HttpResult
{
    enum class Kind {
        Ok,        // a 2xx answer arrived whole
        Status,    // the final answer was an error status (>= 400) or an unfollowed redirect
        Network,   // connecting, sending or receiving failed, or a time-out
        Stopped,   // the handler stopped the transfer
        Other,     // TLS, protocol, refused scheme, too many redirects and the like
    };
    Kind kind = Kind::Other;
    int status = 0;  // the last status seen, 0 when none
    // The status for Kind::Status (also the 3xx of a redirect loop, and 407 of a proxy),
    // the operating system's error number for Kind::Network, else 0.
    int code = 0;
    std::string message;
    // Which of the client's time limits ended a Kind::Network transfer, and that limit in ms:
    // callers word these for the user themselves.
    enum class TimeLimit { None, Connect, Headers, Stall, Total };
    TimeLimit timeLimit = TimeLimit::None;
    long timeLimitMs = 0;

    bool ok() const { return kind == Kind::Ok; }
};

class HttpClient
{
public:
    // Settings every new client starts with; tests shorten the time-outs and pass a CA file.
    struct Defaults
    {
        long connectTimeoutMs = 30000;
        long stallTimeoutSec = 120;  // a transfer that moves no byte this long fails
        long headerTimeoutMs = 60000;  // an answer whose headers are not complete by then fails
        std::string caFile;          // empty: the system's certificate store
    };
    static Defaults defaults();
    static void setDefaults(const Defaults& defaults);

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setUrl(std::string url) { url_ = std::move(url); }
    const std::string& url() const { return url_; }
    // Header values lose their CR and LF characters, so no outside text can add a header line.
    void setUserAgent(std::string_view agent);
    void setReferer(std::string_view referer);
    void setAccept(std::string_view accept);  // empty: no Accept header
    // One header per line, "Name: value"; lines without a name and a colon are dropped.
    void setExtraHeaders(std::string_view lines);
    // A body makes the request a form POST with exactly these bytes; clear it to send GETs.
    void setPostBody(std::string body);
    void clearPostBody();
    // Ask for the bytes from offset on ("Range: bytes=offset-"); -1 asks for the whole body.
    void setRangeFrom(int64_t offset) { rangeFrom_ = offset; }
    // Sent as If-Range with a range: the server sends the part only while the resource still
    // matches this ETag or date, else the whole new resource. Empty: no If-Range.
    void setIfRange(std::string_view validator) { ifRange_ = headerValue(validator); }
    void setMaxRedirects(long count) { maxRedirects_ = count; }
    void setProxy(const HttpProxy& proxy) { proxy_ = proxy; }
    const HttpProxy& proxy() const { return proxy_; }
    void setConnectTimeoutMs(long ms) { connectTimeoutMs_ = ms; }
    void setStallTimeoutSec(long sec) { stallTimeoutSec_ = sec; }
    // The headers of each answer must be complete this long after its request was sent (the
    // connection attempt included), else the request fails as a time-out: a server that sends
    // a header line now and then never stalls, yet would hold the caller for hours.
    void setHeaderTimeoutMs(long ms) { headerTimeoutMs_ = ms; }
    // Limit on the whole request, from the connection attempt to the last body byte (0, the
    // start value: none). Short exchanges such as a version check set it, so a server that
    // answers slowly, byte by byte, cannot hold the caller; a video download never does.
    void setTotalTimeoutMs(long ms) { totalTimeoutMs_ = ms; }
    long totalTimeoutMs() const { return totalTimeoutMs_; }
    void setCaFile(std::string path) { caFile_ = std::move(path); }
    // Judges every redirect before it is followed (none by default: any http or https target
    // is followed). It gets the absolute address the Location header names, resolved against
    // the address that answered, and returns why it is refused, or an empty text to follow.
    // A refusal ends the request as Kind::Other with "Redirect refused: " and that reason.
    using RedirectCheck = std::function<std::string(const std::string& target)>;
    void setRedirectCheck(RedirectCheck check) { redirectCheck_ = std::move(check); }

    // Runs one request; with headOnly, a HEAD request whose body is not read. An exception
    // thrown by the handler ends the transfer and leaves this call.
    HttpResult perform(HttpTransferHandler& handler, bool headOnly = false);
    // Makes a running perform() ask its handler's onTick at once; callable from any thread.
    void wakeup();

    // Cookies in the Netscape file format, one per line.
    std::vector<std::string> cookies() const;
    void setCookies(const std::vector<std::string>& lines);  // replaces all
    void clearCookies();
    void copyCookiesTo(HttpClient& target) const;

private:
    struct Transfer;
    static size_t onHeaderLine(char* data, size_t size, size_t count, void* user);
    static size_t onWrite(char* data, size_t size, size_t count, void* user);
    static int onProgress(void* user, int64_t, int64_t, int64_t, int64_t);
    void applyOptions(bool headOnly);

    void* curl_ = nullptr;
    // The multi handle driving the running request, borrowed from the process's pool, so
    // ticks and wake-ups come promptly; wakeup() reaches it under the lock.
    std::mutex driverMutex_;
    void* driver_ = nullptr;
    bool wakePending_ = false;  // a wake-up came while no request ran
    std::string url_, agent_, referer_, accept_;
    std::vector<std::string> extraHeaders_;
    std::string postBody_;
    bool post_ = false;
    int64_t rangeFrom_ = -1;
    std::string ifRange_;
    long maxRedirects_ = 15;
    HttpProxy proxy_;
    long connectTimeoutMs_;
    long stallTimeoutSec_;
    long headerTimeoutMs_;
    long totalTimeoutMs_ = 0;
    std::string caFile_;
    std::string defaultCaFile_;  // the library's own certificate store
    RedirectCheck redirectCheck_;
};

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and the older forms) in seconds since 1970;
// -1 when the text is no date.
int64_t httpDateSeconds(const std::string& text);

}  // namespace reelwink

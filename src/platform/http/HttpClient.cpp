/*
 * Wraps one libcurl easy handle per HttpClient, which holds the settings and cookies shared by its
 * requests. perform applies the options, builds the request headers and borrows a multi handle
 * from the process-wide DriverPool. It then drives the transfer in steps of at most 100 ms while
 * watching the stall, total and header time limits. The static callbacks onHeaderLine, onWrite and
 * onProgress all receive the Transfer that lives on perform's stack. They gather the headers of
 * the latest response, hand the response info to the handler once before any body arrives, and
 * keep any handler exception so perform can rethrow it. perform turns the library's result into an
 * HttpResult. wakeup may be called from another thread and reaches the running driver through
 * driverMutex_.
 */
#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace reelwink {

namespace {

// A function-local static, so it exists on first use no matter in which order other statics are
// initialised.
std::mutex& defaultsMutex()
{
    static std::mutex m;
    return m;
}

// Read or written only under defaultsMutex, by defaults() and setDefaults().
HttpClient::Defaults& defaultsStore()
{
    static HttpClient::Defaults d;
    return d;
}

void globalInit()
{
    static std::once_flag once;
    // If the init throws, call_once leaves the flag unset, so the next client tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("cannot initialise the HTTP library");
    });
}

// curl_ is held untyped and cast back here before each library call.
CURL* handle(void* p)
{
    return static_cast<CURL*>(p);
}

// Example: " \"abc\"\r\n" becomes "\"abc\""; header lines arrive with their CRLF.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The token characters allowed in an HTTP header name.
bool isHeaderNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Owns a libcurl header list and frees the whole list when it goes out of scope. add throws
// bad_alloc when an append fails; the list built up to that point stays owned and is freed by the
// destructor.
struct SList
{
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string& line)
    {
        if (curl_slist* l = curl_slist_append(list, line.c_str()))
            list = l;
        else
            throw std::bad_alloc();
    }
};

// Transfer drivers (multi handles) lent to one request at a time. A driver keeps the
// connections, and the name look-ups, of the requests it ran, so lending it again keeps them in
// use across clients and threads: a list of small files costs one connection per server, not
// one per file. The library reuses a connection only for the same host, port, proxy and TLS
// settings, and checks that it is still alive, so nothing a request asks for is weakened.
class DriverPool
{
public:
    static DriverPool& instance()
    {
        static auto* pool = new DriverPool;  // never destroyed: workers may still use it at exit
        return *pool;
    }

    // A driver, preferably one whose last request went to `origin`.
    CURLM* take(std::string_view origin)
    {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                // The loop keeps the last entry that matches, which is the one given back most
                // recently. With no match, the driver given back most recently is used.
                auto it = idle_.end();
                for (auto i = idle_.begin(); i != idle_.end(); ++i)
                    if (i->first == origin)
                        it = i;
                if (it == idle_.end())
                    it = idle_.end() - 1;
                CURLM* multi = it->second;
                idle_.erase(it);
                return multi;
            }
        }
        CURLM* multi = curl_multi_init();
        if (!multi)
            throw std::runtime_error("cannot create an HTTP client");
        // Each new driver keeps at most kConnectionsPerDriver connections in its cache.
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kConnectionsPerDriver);
        return multi;
    }

    // Once more than kMaxIdle drivers are idle, the oldest is dropped. It is closed after the lock
    // is released, so its connections are shut down without holding the other threads.
    void give(CURLM* multi, std::string origin)
    {
        CURLM* surplus = nullptr;
        {
            std::lock_guard lock(mutex_);
            idle_.emplace_back(std::move(origin), multi);
            if (idle_.size() > kMaxIdle) {
                surplus = idle_.front().second;
                idle_.erase(idle_.begin());
            }
        }
        curl_multi_cleanup(surplus);
    }

private:
    static constexpr size_t kMaxIdle = 16;
    static constexpr long kConnectionsPerDriver = 4;
    std::mutex mutex_;
    std::vector<std::pair<std::string, CURLM*>> idle_;  // the most recently given last
};

// "scheme://host:port" of an address, as far as a plain cut finds it: a preference only.
std::string_view originOf(std::string_view url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return url;
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

}  // namespace

// Seconds since the epoch, as curl_getdate parses a date header value; -1 for empty or unreadable
// text.
int64_t httpDateSeconds(const std::string& text)
{
    if (text.empty())
        return -1;
    const time_t seconds = curl_getdate(text.c_str(), nullptr);
    return seconds == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(seconds);
}

// Drops CR, LF and NUL, so a value cannot end its header line or start another one. Example:
// "a\r\nX: b" becomes "aX: b".
std::string headerValue(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0')
            out += c;
    return out;
}

// Returns a copy, so the caller never holds the shared store outside the lock.
HttpClient::Defaults HttpClient::defaults()
{
    std::lock_guard lock(defaultsMutex());
    return defaultsStore();
}

void HttpClient::setDefaults(const Defaults& defaults)
{
    std::lock_guard lock(defaultsMutex());
    defaultsStore() = defaults;
}

// State for one call of perform. It lives on perform's stack, and all three callbacks get its
// address as their user pointer.
struct HttpClient::Transfer
{
    HttpClient* client = nullptr;
    HttpTransferHandler* handler = nullptr;
    std::string statusLine;
    std::string contentRange;  // of the response whose headers came last
    std::string etag, lastModified, date;  // likewise
    std::string location;      // likewise
    std::string redirectRefused;  // why a redirect was not followed
    // Set by deliver, so onResponse runs at most once per perform.
    bool delivered = false;
    // Set by guarded when the handler asks to stop or throws; perform then reports Kind::Stopped.
    bool stopped = false;
    // Starts at construction, so the stall limit also counts time spent before any byte arrives.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    // When the request whose answer's headers are awaited was sent; none once the final
    // answer's headers are complete.
    std::optional<std::chrono::steady_clock::time_point> awaitingHeadersSince = std::chrono::steady_clock::now();
    // The last progress counters seen; only a change in them counts as activity.
    int64_t seenDown = 0, seenUp = 0;

    std::exception_ptr failure;  // thrown by the handler; carried past the library's C frames

    void active() { lastActivity = std::chrono::steady_clock::now(); }

    // The redirect named by `location` may be followed; otherwise redirectRefused says why.
    bool checkRedirect()
    {
        CURL* c = handle(client->curl_);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // Nothing is checked when the answer is not a redirect or when redirects are off
        // (maxRedirects_ 0).
        if (status < 300 || status > 399 || client->maxRedirects_ == 0)
            return true;
        // Resolved as the library resolves it for following: relative to the answering address.
        char* base = nullptr;
        curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &base);
        std::string target;
        if (CURLU* u = curl_url()) {
            char* full = nullptr;
            if (base && curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK &&
                curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full)
                target = full;
            curl_free(full);
            curl_url_cleanup(u);
        }
        std::string why = target.empty() ? "the server named an address that cannot be read"
                                         : client->redirectCheck_(target);
        if (why.empty())
            return true;
        redirectRefused = "Redirect refused: " + why;
        // Returning false makes onHeaderLine return 0, which aborts the transfer; perform then
        // reports redirectRefused as Kind::Other.
        return false;
    }

    // Runs a handler call; false when it says stop or throws (the exception is kept).
    template <class F>
    bool guarded(F&& call)
    {
        // Catches everything, because no exception may cross the library's C frames.
        try {
            if (call())
                return true;
        } catch (...) {
            failure = std::current_exception();
        }
        stopped = true;
        return false;
    }

    // Called at the first body chunk, or by perform after a successful transfer that had no body.
    // The headers gathered by then are those of the last response, which is the final one after
    // any redirects.
    bool deliver()
    {
        delivered = true;
        HttpResponseInfo info;
        CURL* c = handle(client->curl_);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        info.status = static_cast<int>(status);
        info.statusLine = statusLine;
        info.contentRange = contentRange;
        info.etag = etag;
        info.lastModified = lastModified;
        info.date = date;
        char* type = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            info.contentType = type;
        curl_off_t length = -1;
        // contentLength is set only when the query succeeds; the library reports -1 for an unknown
        // length.
        if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            info.contentLength = length;
        return guarded([&] { return handler->onResponse(info); });
    }
};

HttpClient::HttpClient()
{
    // The global library init must come before the first easy handle is created.
    globalInit();
    curl_ = curl_easy_init();
    if (!curl_)
        throw std::runtime_error("cannot create an HTTP client");
    CURL* c = handle(curl_);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookies on, kept in memory only
    // Both the first request and every redirect are limited to http and https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps the library from using signals, which is needed when transfers run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // No credentials go to servers, not even those written into an address.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
    // The library's built-in CA file, kept so applyOptions can fall back to it when caFile_ is
    // empty.
    char* ca = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CAINFO, &ca) == CURLE_OK && ca)
        defaultCaFile_ = ca;
    // A snapshot: a later setDefaults does not change a client that already exists.
    Defaults d = defaults();
    connectTimeoutMs_ = d.connectTimeoutMs;
    stallTimeoutSec_ = d.stallTimeoutSec;
    headerTimeoutMs_ = d.headerTimeoutMs;
    caFile_ = d.caFile;
}

HttpClient::~HttpClient()
{
    curl_easy_cleanup(handle(curl_));
}

void HttpClient::wakeup()
{
    // The same mutex guards driver_ and wakePending_, so a wake sent just before perform borrows a
    // driver is stored and then delivered by Borrowed.
    std::lock_guard lock(driverMutex_);
    if (driver_)
        curl_multi_wakeup(static_cast<CURLM*>(driver_));
    else
        wakePending_ = true;
}

void HttpClient::setUserAgent(std::string_view agent)
{
    // The setters strip CR, LF and NUL through headerValue.
    agent_ = headerValue(agent);
}

void HttpClient::setReferer(std::string_view referer)
{
    referer_ = headerValue(referer);
}

void HttpClient::setAccept(std::string_view accept)
{
    accept_ = headerValue(accept);
}

// Replaces the whole list. Lines are split at CR or LF, so CRLF leaves empty pieces, which have no
// colon and are skipped. Example: "X-A: 1\r\nBad Name: 2" keeps only "X-A: 1", because a space is
// not a valid name character.
void HttpClient::setExtraHeaders(std::string_view lines)
{
    extraHeaders_.clear();
    size_t pos = 0;
    while (pos <= lines.size()) {
        size_t end = lines.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = lines.size();
        std::string_view line = lines.substr(pos, end - pos);
        // After the last line, pos goes past the end and the loop stops.
        pos = end + 1;
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        bool valid = true;
        for (char c : name)
            valid = valid && isHeaderNameChar(c);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        // A name without a value would make the library drop its own header of that name.
        if (valid && !value.empty())
            extraHeaders_.push_back(std::string(name) + ": " + headerValue(value));
    }
}

// The body stays in use for every later perform until clearPostBody.
void HttpClient::setPostBody(std::string body)
{
    postBody_ = std::move(body);
    post_ = true;
}

void HttpClient::clearPostBody()
{
    postBody_.clear();
    post_ = false;
}

// Receives each header line of every response in the chain, status lines included. Returning
// anything other than the full size aborts the transfer.
size_t HttpClient::onHeaderLine(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    t->active();
    std::string_view line(data, size * count);
    // A status line begins a new response, so the fields of the previous one are cleared.
    if (line.rfind("HTTP/", 0) == 0) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        t->statusLine = std::string(line);
        // A new response begins (after a redirect or an interim answer).
        t->contentRange.clear();
        t->etag.clear();
        t->lastModified.clear();
        t->date.clear();
        t->location.clear();
    } else if (line == "\r\n" || line == "\n") {
        // The end of one response's header: a redirect is judged before the library follows it.
        if (t->client->redirectCheck_ && !t->location.empty() && !t->checkRedirect())
            return 0;
        // An interim answer, a proxy's tunnel or a redirect is followed by more headers. Only the
        // request that follows a redirect gets its own allowance: interim answers belong to the
        // same request, so a server sending them without end cannot hold the headers open.
        long status = 0;
        // The status of the response whose header has just ended.
        curl_easy_getinfo(handle(t->client->curl_), CURLINFO_RESPONSE_CODE, &status);
        const bool followed = status >= 300 && status <= 399 && !t->location.empty() && t->client->maxRedirects_ != 0;
        // Example: after 100 Continue then 200, the timer runs from the request until the 200's
        // blank line resets it; a followed 302 restarts it instead.
        if (followed)
            t->awaitingHeadersSince = std::chrono::steady_clock::now();
        else if (status >= 200)
            t->awaitingHeadersSince.reset();
    } else if (line.size() > 9 && strncasecmp(line.data(), "Location:", 9) == 0) {
        t->location = std::string(trimmed(line.substr(9)));
    } else if (line.size() > 14 && strncasecmp(line.data(), "Content-Range:", 14) == 0) {
        t->contentRange = std::string(trimmed(line.substr(14)));
    } else if (line.size() > 5 && strncasecmp(line.data(), "ETag:", 5) == 0) {
        t->etag = std::string(trimmed(line.substr(5)));
    } else if (line.size() > 14 && strncasecmp(line.data(), "Last-Modified:", 14) == 0) {
        t->lastModified = std::string(trimmed(line.substr(14)));
    } else if (line.size() > 5 && strncasecmp(line.data(), "Date:", 5) == 0) {
        t->date = std::string(trimmed(line.substr(5)));
    }
    return size * count;
}

// The first body chunk delivers the response info before onBody sees any data. Returning 0 makes
// the library end the transfer with a write error.
size_t HttpClient::onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    if (!t->delivered && !t->deliver())
        return 0;
    if (!t->guarded([&] { return t->handler->onBody(data, size * count); }))
        return 0;
    t->active();  // also after a pause held inside the handler
    return size * count;
}

// A nonzero return aborts the transfer. onTick is also called by perform's loop, so the handler
// gets ticks from both places.
int HttpClient::onProgress(void* user, int64_t, int64_t down, int64_t, int64_t up)
{
    auto* t = static_cast<Transfer*>(user);
    if (down != t->seenDown || up != t->seenUp) {
        t->seenDown = down;
        t->seenUp = up;
        t->active();
    }
    return t->guarded([&] { return t->handler->onTick(); }) ? 0 : 1;
}

void HttpClient::applyOptions(bool headOnly)
{
    // Every option a request may change is set anew each time. (Resetting the handle instead
    // would also switch the cookie engine off and leak the library's pending cookie-file list.)
    CURL* c = handle(curl_);
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, maxRedirects_);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
    // The CA file is caFile_, else the built-in one, else none.
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile_.empty() ? (defaultCaFile_.empty() ? nullptr : defaultCaFile_.c_str())
                                                        : caFile_.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent_.empty() ? nullptr : agent_.c_str());
    curl_easy_setopt(c, CURLOPT_REFERER, referer_.empty() ? nullptr : referer_.c_str());
    // An open-ended range: rangeFrom_ 1000 gives "1000-". A negative value clears any range left
    // by an earlier request.
    const std::string range = std::to_string(rangeFrom_) + "-";
    curl_easy_setopt(c, CURLOPT_RANGE, rangeFrom_ >= 0 ? range.c_str() : nullptr);  // copied by the library
    if (post_) {
        // NOBODY 0 undoes an earlier HEAD. The size is set before COPYPOSTFIELDS, so the library
        // copies exactly that many bytes, including any zero bytes.
        curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody_.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, postBody_.data());
    } else if (headOnly) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // Switches the handle back to GET after an earlier POST or HEAD.
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    if (proxy_.host.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");  // also ignores the proxy environment variables
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, nullptr);
    } else {
        std::string host = headerValue(proxy_.host);
        if (host.find("://") == std::string::npos)
            host = "http://" + host;
        curl_easy_setopt(c, CURLOPT_PROXY, host.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(proxy_.port));
        // Credentials are sent only when a username or a password is set, and always with Basic
        // auth.
        const bool credentials = !proxy_.username.empty() || !proxy_.password.empty();
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, credentials ? proxy_.username.c_str() : nullptr);
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, credentials ? proxy_.password.c_str() : nullptr);
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
}

// Runs one request and blocks until it ends. Callbacks into the handler happen on this thread.
HttpResult HttpClient::perform(HttpTransferHandler& handler, bool headOnly)
{
    CURL* c = handle(curl_);
    applyOptions(headOnly);

    SList headers;
    // A bare "Accept:" removes the library's own Accept header. "Expect:" stops it from sending
    // Expect: 100-continue with a POST.
    headers.add(accept_.empty() ? "Accept:" : "Accept: " + accept_);
    headers.add("Expect:");
    if (post_)
        headers.add("Content-Type: application/x-www-form-urlencoded");
    for (auto& line : extraHeaders_)
        headers.add(line);
    // If-Range goes only with a range on a body request, so a changed file is sent whole instead
    // of a wrong piece.
    if (rangeFrom_ >= 0 && !ifRange_.empty() && !headOnly)
        headers.add("If-Range: " + ifRange_);
    // The list must outlive the transfer; it is detached again before headers is destroyed at the
    // end of this call.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);

    Transfer transfer;
    transfer.client = this;
    transfer.handler = &handler;
    // Zeroed, so an empty buffer afterwards means the library wrote no message.
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpClient::onHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpClient::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpClient::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    // The transfer runs in steps of at most 100 ms, so the handler's ticks, the stall check and
    // wake-ups from other threads take effect promptly even while no byte arrives.
    struct Borrowed
    {
        HttpClient& client;
        CURLM* multi;
        bool added = false;
        // Publishes the driver under driverMutex_ so wakeup can reach it, and delivers a wake that
        // arrived before this request began.
        Borrowed(HttpClient& owner, CURLM* m) : client(owner), multi(m)
        {
            std::lock_guard lock(client.driverMutex_);
            client.driver_ = multi;
            if (std::exchange(client.wakePending_, false))
                curl_multi_wakeup(multi);
        }
        // Gives the driver back, with the connection the request leaves open.
        void release()
        {
            // Runs once: perform calls it directly, and the destructor calls it again only when an
            // exception skipped that call.
            if (!multi)
                return;
            CURL* c = handle(client.curl_);
            if (added)
                curl_multi_remove_handle(multi, c);  // closes the connection of a transfer cut short
            {
                std::lock_guard lock(client.driverMutex_);
                client.driver_ = nullptr;
            }
            char* last = nullptr;
            curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &last);
            // The driver is filed under the origin of the last address reached, after any
            // redirects, so the next request there can reuse its connection.
            DriverPool::instance().give(multi, std::string(originOf(last ? last : client.url_)));
            multi = nullptr;
        }
        ~Borrowed() { release(); }
    } borrowed(*this, DriverPool::instance().take(originOf(url_)));
    CURLM* multi = borrowed.multi;
    curl_multi_add_handle(multi, c);
    borrowed.added = true;
    CURLcode rc = CURLE_OK;
    bool stalled = false;
    bool overTime = false;
    bool headersLate = false;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        int running = 0;
        // A driver error ends the request; it is reported as a failed init.
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            // Only the message for this client's handle sets rc.
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == c)
                    rc = msg->data.result;
            break;
        }
        // Waits at most 100 ms, and less when data arrives or wakeup is called.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        if (!transfer.guarded([&] { return transfer.handler->onTick(); })) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Activity is recorded by header lines, body chunks and changes in the progress counters.
        if (std::chrono::steady_clock::now() - transfer.lastActivity > std::chrono::seconds(stallTimeoutSec_)) {
            stalled = true;
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // The total limit applies only when totalTimeoutMs_ is positive.
        if (totalTimeoutMs_ > 0 &&
            std::chrono::steady_clock::now() - started > std::chrono::milliseconds(totalTimeoutMs_)) {
            overTime = true;
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // Counts only while headers are awaited and nothing has been delivered, so a slow body
        // never triggers it.
        if (headerTimeoutMs_ > 0 && transfer.awaitingHeadersSince && !transfer.delivered &&
            std::chrono::steady_clock::now() - *transfer.awaitingHeadersSince >
                std::chrono::milliseconds(headerTimeoutMs_)) {
            headersLate = true;
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
    }
    // The driver goes back to the pool before the handler runs for a response without a body.
    borrowed.release();
    // Ensures that every successful transfer reaches onResponse. If the handler stops at that
    // point, rc becomes a write error and stopped reports the outcome.
    if (rc == CURLE_OK && !transfer.delivered && !transfer.deliver())
        rc = CURLE_WRITE_ERROR;

    // The error buffer and the handle's pointers must not outlive this call.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    // The exception is rethrown only after the handle no longer points at this frame; the driver
    // has already been returned.
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);

    HttpResult result;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    result.message = errorText[0] ? errorText : curl_easy_strerror(rc);
    // The limits watched here set rc to a timeout themselves, so they are sorted out before rc is
    // looked at.
    if (overTime) {
        result.kind = HttpResult::Kind::Network;
        result.code = ETIMEDOUT;
        result.message = "No complete answer within " + std::to_string(totalTimeoutMs_) + " ms";
        result.timeLimit = HttpResult::TimeLimit::Total;
        result.timeLimitMs = totalTimeoutMs_;
        return result;
    }
    if (headersLate) {
        result.kind = HttpResult::Kind::Network;
        result.code = ETIMEDOUT;
        result.message = "The server's answer had no complete headers after " +
                         (headerTimeoutMs_ % 1000 == 0 ? std::to_string(headerTimeoutMs_ / 1000) + " seconds"
                                                       : std::to_string(headerTimeoutMs_) + " ms");
        result.timeLimit = HttpResult::TimeLimit::Headers;
        result.timeLimitMs = headerTimeoutMs_;
        return result;
    }
    if (stalled) {
        result.kind = HttpResult::Kind::Network;
        result.code = ETIMEDOUT;
        result.message = "No data moved for " + std::to_string(stallTimeoutSec_) + " seconds";
        result.timeLimit = HttpResult::TimeLimit::Stall;
        result.timeLimitMs = stallTimeoutSec_ * 1000;
        return result;
    }

    if (rc == CURLE_OK) {
        if (status >= 200 && status < 300) {
            result.kind = HttpResult::Kind::Ok;
            result.message.clear();
        } else if (status >= 300) {
            result.kind = HttpResult::Kind::Status;
            result.code = result.status;
            result.message = transfer.statusLine.empty() ? "HTTP status " + std::to_string(status)
                                                         : transfer.statusLine;
        }
        return result;
    }
    // A stop or a handler exception takes precedence over any error code the library reported.
    if (transfer.stopped) {
        result.kind = HttpResult::Kind::Stopped;
        return result;
    }
    if (!transfer.redirectRefused.empty()) {
        result.kind = HttpResult::Kind::Other;
        result.message = transfer.redirectRefused;
        return result;
    }
    long connectCode = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // A proxy's answer to the tunnel request, such as 407, is reported as its status.
    if (connectCode >= 300) {
        result.kind = HttpResult::Kind::Status;
        result.code = result.status = static_cast<int>(connectCode);
        if (!transfer.statusLine.empty())
            result.message = transfer.statusLine;
        return result;
    }
    long osError = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osError);
    // A library timeout here can only come from the connect limit, because the other limits are
    // watched above.
    switch (rc) {
    case CURLE_TOO_MANY_REDIRECTS:
        result.kind = HttpResult::Kind::Status;
        // The status of the last redirect answer is reported.
        result.code = result.status;
        break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        result.kind = HttpResult::Kind::Network;
        result.code = static_cast<int>(osError);
        break;
    case CURLE_OPERATION_TIMEDOUT:
        result.kind = HttpResult::Kind::Network;
        result.code = ETIMEDOUT;
        result.timeLimit = HttpResult::TimeLimit::Connect;  // the other limits are watched above
        result.timeLimitMs = connectTimeoutMs_;
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        result.kind = HttpResult::Kind::Network;
        break;
    default:
        result.kind = HttpResult::Kind::Other;
        break;
    }
    return result;
}

// The cookies held in memory by the handle, one line each, in the form setCookies accepts back.
std::vector<std::string> HttpClient::cookies() const
{
    std::vector<std::string> out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(handle(curl_), CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* l = list; l; l = l->next)
            out.emplace_back(l->data);
        curl_slist_free_all(list);
    }
    return out;
}

// Replaces every cookie with the given lines; each line is handed to the library's cookie engine
// on its own.
void HttpClient::setCookies(const std::vector<std::string>& lines)
{
    clearCookies();
    for (auto& line : lines)
        curl_easy_setopt(handle(curl_), CURLOPT_COOKIELIST, line.c_str());
}

void HttpClient::clearCookies()
{
    // "ALL" erases every cookie the handle holds in memory.
    curl_easy_setopt(handle(curl_), CURLOPT_COOKIELIST, "ALL");
}

void HttpClient::copyCookiesTo(HttpClient& target) const
{
    // Copying a client to itself is skipped.
    if (&target != this)
        target.setCookies(cookies());
}

}  // namespace reelwink

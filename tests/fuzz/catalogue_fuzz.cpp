// Catalogues with resolution. An input is an address line, then catalogue XML, then
// optionally a NUL byte and a page. The catalogue is loaded; when it loads, the address is
// recognised and resolved as a job would, with every page request answered by the page from
// the input. A small loopback server plays the proxy through which all requests go, so no
// request leaves the machine. Catalogues with a script are passed over: the script compiler
// has a target of its own, and a script may loop until its job is aborted.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "engine/Services.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/StringUtils.h"
#include "foundation/Types.h"

namespace {

std::mutex PageLock;
std::string Page;

// Answers every request, one connection at a time, with the current page, and closes the
// connection. Tunnels (https through the proxy) are refused.
int StartPageServer()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    std::thread([listener] {
        for (;;) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < (1 << 20)) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::string body;
            {
                std::lock_guard<std::mutex> lock(PageLock);
                body = Page;
            }
            const std::string answer =
                request.starts_with("CONNECT")
                    ? std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    : "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t put = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) break;
                sent += static_cast<std::size_t>(put);
            }
            ::close(connection);
        }
    }).detach();
    return ntohs(address.sin_port);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const int port = StartPageServer();
    reelwink::ChangeOptions([port](reelwink::TOptionGlobals& o) {
        o.InetAccess = 2;
        o.ProxyHost = "127.0.0.1";
        o.ProxyPort = port;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace reelwink;
    const std::string input(reinterpret_cast<const char*>(Data), Size);
    if (LowerCaseASCII(input).find("pascalscript") != std::string::npos) return 0;
    const std::size_t lineEnd = input.find('\n');
    if (lineEnd == std::string::npos) return 0;
    const std::string address = input.substr(0, lineEnd);
    std::string catalogue = input.substr(lineEnd + 1);
    if (const std::size_t nul = catalogue.find('\0'); nul != std::string::npos) {
        std::lock_guard<std::mutex> lock(PageLock);
        Page = catalogue.substr(nul + 1);
        catalogue.resize(nul);
    }
    std::shared_ptr<const TRWWebsites> sites;
    try {
        sites = LoadRWWebsitesFromXML(catalogue);
    } catch (const std::exception&) {
        return 0;
    }
    if (!sites) return 0;
    SetRWWebsites(sites);
    {
        TServiceXMLParser resolver;
        resolver.SetOnServiceAutorize([](void*, const std::string&, bool Wrong, std::string& User,
                                         std::string& Password, bool& Continue) {
            User = "user";
            Password = "secret";
            Continue = !Wrong;
        });
        resolver.SetURL(address);
        if (resolver.Check() && resolver.GetVideoURL()) {
            resolver.GetTitle();
            resolver.ParseResultsOfVirtual([](const std::string&, const std::string&) {});
        }
    }
    FinalizeRWWebsites();
    return 0;
}

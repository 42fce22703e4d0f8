// Resolves a 10 MiB page through a site whose actions search the whole page with regular
// expressions, and as the reference in the same run fetches the same page with a plain
// libcurl transfer into memory and runs the same expressions with PCRE2's JIT, keeping each
// first group as the resolver keeps its values. Rounds alternate between the two; reported
// are the medians, and the peak memory each adds while it works, measured in a process of its
// own, against the page's size.
//
//   bench_resolve [rounds, default 7] [page size in MiB, default 10]

#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <pcre2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Services.h"
#include "engine/ServicesDeserializer.h"
#include "support/TestHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The expressions of the site, searched on the whole page; each keeps its first group. The
// last matches one item in ten, some 9,000 times on the page.
const std::vector<std::string> kPatterns = {
    R"re(<title>([^<]*)</title>)re",
    R"re(href="([^"]+\.mp4)")re",
    R"re(property="og:video" content="([^"]+)")re",
    R"re(data-id="(\d*7)")re",
};

std::string Catalogue()
{
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<services>\n"
                    "<webservice URL=\"/big.test/\" DisplayName=\"Big\" AdultContent=\"false\">\n"
                    "  <ExampleURL>http://127.0.0.1/big.test/watch?v=abc&amp;</ExampleURL>\n"
                    "  <ValidURL>/big.test/watch?v=%PARAM%&amp;</ValidURL>\n"
                    "  <parsekeyword type=\"str:parsefromkeyword\" param=\"host\" from=\"%URL%\">http://%PARAM%/</parsekeyword>\n"
                    "  <get agent=\"Bench\">http://%host%/page</get>\n";
    const char* names[] = {"title", "link", "og", "id"};
    for (std::size_t i = 0; i < kPatterns.size(); ++i) {
        std::string escaped;
        for (char c : kPatterns[i]) {
            if (c == '<') escaped += "&lt;";
            else if (c == '>') escaped += "&gt;";
            else if (c == '"') escaped += "&quot;";
            else if (c == '&') escaped += "&amp;";
            else escaped += c;
        }
        x += std::string("  <parsekeyword type=\"str:regexp\" param=\"") + names[i] + "\" post-replace=\"$1\">" + escaped +
             "</parsekeyword>\n";
    }
    return x + "  <videourl>http://%host%/media/%video_id%.mp4</videourl>\n</webservice>\n</services>\n";
}

// An HTML page of about Size bytes: a list of items, one a line, a few with a video link.
std::string Page(std::size_t Size)
{
    std::string page = "<html><head><title>A large page</title>\n"
                       "<meta property=\"og:video\" content=\"https://cdn.example.com/v/main.mp4\">\n</head><body>\n";
    page.reserve(Size + 256);
    for (int i = 0; page.size() < Size; ++i) {
        const std::string n = std::to_string(i);
        page += "<div class=\"item\" data-id=\"" + n + "\"><a href=\"/watch?v=" + n + "\" title=\"Video number " + n +
                "\">Video number " + n + "</a>";
        if (i % 1000 == 0) page += " <a href=\"/media/clip" + n + ".mp4\">clip</a>";
        page += "</div>\n";
    }
    return page + "</body></html>\n";
}

std::size_t AppendBody(char* Data, std::size_t Size, std::size_t Count, void* Body)
{
    static_cast<std::string*>(Body)->append(Data, Size * Count);
    return Size * Count;
}

// The reference: fetch the page the site's "get" names, then every expression over it.
std::size_t Reference(const std::string& SiteAddress)
{
    const std::string Address = SiteAddress.substr(0, SiteAddress.find("/big.test/")) + "/page";
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, Address.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) std::abort();
    std::vector<std::string> values;
    for (const std::string& pattern : kPatterns) {
        int err = 0;
        PCRE2_SIZE errOffset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                         PCRE2_UTF | PCRE2_DOTALL, &err, &errOffset, nullptr);
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
        const auto* subject = reinterpret_cast<PCRE2_SPTR>(body.data());
        // The subject's UTF-8 is checked by the first call only, as a careful caller does.
        std::size_t offset = 0;
        uint32_t check = 0;
        while (offset <= body.size() &&
               pcre2_match(code, subject, body.size(), offset, check, data, nullptr) >= 0) {
            check = PCRE2_NO_UTF_CHECK;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
            values.emplace_back(body, ov[2], ov[3] - ov[2]);
            offset = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
    return values.size();
}

bool Resolve(const std::string& Address)
{
    reelwink::TServiceXMLParser resolver;
    resolver.SetURL(Address);
    return resolver.Check() && resolver.GetVideoURL();
}

long StatusKiB(const char* Field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(Field, 0) == 0) return std::atol(line.c_str() + std::string(Field).size());
    return 0;
}

// In a process of its own: the peak memory one run adds over what the process held before.
long PeakAddedKiB(const std::string& Self, const char* Mode, const std::string& Address, const std::string& Small)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        execl(Self.c_str(), Self.c_str(), "--peak", Mode, Address.c_str(), Small.c_str(), nullptr);
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[64] = {};
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer - 1);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got > 0 ? std::atol(buffer) : -1;
}

int PeakChild(const std::string& Mode, const std::string& Address, const std::string& Small)
{
    reelwink::SetRWWebsites(reelwink::LoadRWWebsitesFromXML(Catalogue()));
    // A small page first, so that both hold their libraries and connections before measuring.
    const bool resolver = Mode == "resolver";
    if (resolver ? !Resolve(Small) : Reference(Small) == 0) return 1;
    const long before = StatusKiB("VmHWM:");
    if (resolver ? !Resolve(Address) : Reference(Address) == 0) return 1;
    std::printf("%ld\n", StatusKiB("VmHWM:") - before);
    return 0;
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--peak") return PeakChild(argv[2], argv[3], argv[4]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::size_t mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    reelwink::test::TestHttpServer server, smallServer;
    const std::string page = Page(mib << 20);
    server.serve("/page", page);
    smallServer.serve("/page", Page(4096));
    reelwink::SetRWWebsites(reelwink::LoadRWWebsitesFromXML(Catalogue()));
    const std::string address = server.url("/big.test/watch?v=abc&");
    const std::string small = smallServer.url("/big.test/watch?v=abc&");

    std::vector<double> ours, reference;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        if (!Resolve(address)) {
            std::printf("resolution failed\n");
            return 1;
        }
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        Reference(address);
        reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double o = Median(ours), ref = Median(reference);
    std::printf("page: %zu bytes, %zu expressions on the whole page, %d rounds\n", page.size(), kPatterns.size(), rounds);
    std::printf("resolve (medians): resolver %.1f ms, libcurl + PCRE2 JIT %.1f ms, ratio %.2f\n", o, ref, o / ref);

    const std::string self = "/proc/self/exe";
    const double pageKiB = static_cast<double>(page.size()) / 1024;
    const long peakOurs = PeakAddedKiB(self, "resolver", address, small);
    const long peakRef = PeakAddedKiB(self, "reference", address, small);
    std::printf("peak memory added: resolver %ld KiB (%.2fx the page), reference %ld KiB (%.2fx the page)\n", peakOurs,
                peakOurs / pageKiB, peakRef, peakRef / pageKiB);
    curl_global_cleanup();
    return 0;
}

// Resolves a 10 MiB page through catalogue sites whose actions search the whole page with
// regular expressions, and as the floor in the same run fetches the same page with a plain
// libcurl transfer into memory and runs the same expressions with PCRE2's JIT, keeping each
// first group as the resolver keeps its values. Two sites: a small one of four expressions,
// and the shipped catalogue's entry for any web page (nine expressions on the page, then its
// script). Two floors: one that has PCRE2 check the page's UTF-8 once per expression (its
// first search), as a careful caller of PCRE2 does, and one that checks it once for all.
// Rounds alternate between the resolver and the floors; reported are the medians, and the
// peak memory each adds while it works, measured in a process of its own, against the page's
// size.
//
//   bench_resolve [rounds, default 7] [page size in MiB, default 10]
//   bench_resolve --profile resolver|floor [rounds]    one side only on the shipped entry, to
//                                                     run under a profiler

#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <pcre2.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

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

// The floor's body: room for the whole page is made once its length is known, as the
// resolver's client does.
struct TBody
{
    CURL* Curl;
    std::string Text;
};

std::size_t AppendBody(char* Data, std::size_t Size, std::size_t Count, void* Body)
{
    auto* body = static_cast<TBody*>(Body);
    curl_off_t length = -1;
    if (body->Text.empty() && curl_easy_getinfo(body->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0)
        body->Text.reserve(static_cast<std::size_t>(length));
    body->Text.append(Data, Size * Count);
    return Size * Count;
}

// How often the floor has PCRE2 check the page's UTF-8.
enum class TCheck { PerExpression, Once };

// The floor: fetch the page at Address, then every expression over it.
std::size_t Reference(const std::string& Address, const std::vector<std::string>& Patterns, TCheck Check)
{
    CURL* curl = curl_easy_init();
    TBody transfer{curl, {}};
    curl_easy_setopt(curl, CURLOPT_URL, Address.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) std::abort();
    const std::string& body = transfer.Text;
    std::vector<std::string> values;
    uint32_t check = 0;
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANY);
    for (const std::string& pattern : Patterns) {
        int err = 0;
        PCRE2_SIZE errOffset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                         PCRE2_UTF | PCRE2_DOTALL, &err, &errOffset, cc);
        if (code == nullptr) std::abort();
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
        const auto* subject = reinterpret_cast<PCRE2_SPTR>(body.data());
        // The first search of an expression checks the page, or only the first of all.
        if (Check == TCheck::PerExpression) check = 0;
        std::size_t offset = 0;
        while (offset <= body.size() &&
               pcre2_match(code, subject, body.size(), offset, check, data, nullptr) >= 0) {
            check = PCRE2_NO_UTF_CHECK;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
            const uint32_t groups = pcre2_get_ovector_count(data);
            std::size_t g = 1;
            while (g < groups && ov[2 * g] == PCRE2_UNSET) ++g;
            if (g < groups) values.emplace_back(body, ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
            else values.emplace_back(body, ov[0], ov[1] - ov[0]);
            offset = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
        check = PCRE2_NO_UTF_CHECK;
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
    pcre2_compile_context_free(cc);
    return values.size();
}

// The shipped catalogue, and the expressions its entry for any web page runs on the page: the
// "str:regexp" actions of the branch that fetches the page, outside its nested conditions.
std::string ShippedCatalogue()
{
    std::ifstream in(RW_SOURCE_DIR "/resources/Services/Services.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ShippedPagePatterns(const std::string& Catalogue)
{
    pugi::xml_document doc;
    doc.load_string(Catalogue.c_str());
    std::vector<std::string> patterns;
    for (pugi::xml_node site : doc.document_element().children("webservice")) {
        if (std::string(site.attribute("URL").value()) != "http") continue;
        for (pugi::xml_node branch : site.children("if")) {
            if (std::string(branch.attribute("type").value()) != "not-exists" || !branch.child("get")) continue;
            for (pugi::xml_node action : branch.children("parsekeyword"))
                if (std::string(action.attribute("type").value()) == "str:regexp" && !action.attribute("from"))
                    patterns.push_back(action.text().get());
        }
    }
    return patterns;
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
    const auto floor = [](const std::string& SiteAddress) {
        return Reference(SiteAddress.substr(0, SiteAddress.find("/big.test/")) + "/page", kPatterns,
                         TCheck::PerExpression);
    };
    if (resolver ? !Resolve(Small) : floor(Small) == 0) return 1;
    const long before = StatusKiB("VmHWM:");
    if (resolver ? !Resolve(Address) : floor(Address) == 0) return 1;
    std::printf("%ld\n", StatusKiB("VmHWM:") - before);
    return 0;
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

// Wall time and the processor time of this thread (the loopback server runs on others), in ms.
struct TSpent
{
    double Wall = 0, Cpu = 0;
};

double ThreadCpuMillis()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <typename F>
TSpent Measure(F&& Work)
{
    const auto wall = Clock::now();
    const double cpu = ThreadCpuMillis();
    Work();
    return {std::chrono::duration<double, std::milli>(Clock::now() - wall).count(), ThreadCpuMillis() - cpu};
}

// Rounds of the resolver on SiteAddress and the two floors on PageAddress, alternated; prints
// their medians and ratios. False when a resolution failed.
bool Compare(const char* Title, const std::string& SiteAddress, const std::string& PageAddress,
             const std::vector<std::string>& Patterns, int Rounds)
{
    std::vector<double> wall[3], cpu[3];
    bool resolved = true;
    for (int r = 0; r < Rounds && resolved; ++r) {
        const TSpent spent[3] = {
            Measure([&] { resolved = Resolve(SiteAddress); }),
            Measure([&] { Reference(PageAddress, Patterns, TCheck::PerExpression); }),
            Measure([&] { Reference(PageAddress, Patterns, TCheck::Once); }),
        };
        for (int k = 0; k < 3; ++k) {
            wall[k].push_back(spent[k].Wall);
            cpu[k].push_back(spent[k].Cpu);
        }
    }
    if (!resolved) {
        std::printf("%s: resolution failed\n", Title);
        return false;
    }
    std::printf("%s, %zu expressions on the whole page (medians of %d rounds):\n", Title, Patterns.size(), Rounds);
    const char* names[3] = {"resolver", "floor, UTF-8 checked per expression", "floor, UTF-8 checked once"};
    for (int k = 0; k < 3; ++k) {
        std::printf("  %-37s wall %7.1f ms  cpu %7.1f ms", names[k], Median(wall[k]), Median(cpu[k]));
        if (k > 0)
            std::printf("   resolver / floor: wall %.2f, cpu %.2f", Median(wall[0]) / Median(wall[k]),
                        Median(cpu[0]) / Median(cpu[k]));
        std::printf("\n");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--peak") return PeakChild(argv[2], argv[3], argv[4]);
    const bool profile = argc > 2 && std::string(argv[1]) == "--profile";
    const int rounds = profile ? (argc > 3 ? std::max(1, std::atoi(argv[3])) : 7)
                               : argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::size_t mib = !profile && argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    reelwink::test::TestHttpServer server, smallServer;
    const std::string page = Page(mib << 20);
    server.serve("/page", page);
    smallServer.serve("/page", Page(4096));
    const std::string address = server.url("/big.test/watch?v=abc&");
    const std::string small = smallServer.url("/big.test/watch?v=abc&");
    const std::string shipped = ShippedCatalogue();
    if (profile) {
        reelwink::SetRWWebsites(reelwink::LoadRWWebsitesFromXML(shipped));
        const bool resolver = std::string(argv[2]) == "resolver";
        for (int r = 0; r < rounds; ++r)
            if (resolver) Resolve(server.url("/page"));
            else Reference(server.url("/page"), ShippedPagePatterns(shipped), TCheck::Once);
        return 0;
    }
    std::printf("page: %zu bytes\n", page.size());

    reelwink::SetRWWebsites(reelwink::LoadRWWebsitesFromXML(Catalogue()));
    if (!Compare("a site of four expressions", address, server.url("/page"), kPatterns, rounds)) return 1;
    reelwink::SetRWWebsites(reelwink::LoadRWWebsitesFromXML(shipped));
    if (!Compare("the shipped catalogue's entry for any web page", server.url("/page"), server.url("/page"),
                 ShippedPagePatterns(shipped), rounds))
        return 1;

    const std::string self = "/proc/self/exe";
    const double pageKiB = static_cast<double>(page.size()) / 1024;
    const long peakOurs = PeakAddedKiB(self, "resolver", address, small);
    const long peakRef = PeakAddedKiB(self, "reference", address, small);
    std::printf("peak memory added, the site of four expressions: resolver %ld KiB (%.2fx the page), floor %ld KiB"
                " (%.2fx the page)\n",
                peakOurs, peakOurs / pageKiB, peakRef, peakRef / pageKiB);
    curl_global_cleanup();
    return 0;
}

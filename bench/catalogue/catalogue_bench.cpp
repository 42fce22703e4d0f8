// Loads a catalogue of 2,000 sites with a 200-line site script from its envelope (decrypt,
// inflate, parse, compile), and resolves a page of the last site against it over loopback.
// The first load compiles the script and keeps its byte code in a cache folder of the
// benchmark's own; the later loads read it from there, as every start after the first does.
//
//   bench_catalogue [sites, default 2000] [rounds, default 5]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/Services.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/enc/Encryption.h"
#include "platform/rtl/Streams.h"
#include "support/TestHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed milliseconds since a start point, on the steady clock so that clock adjustments during a
// round cannot skew it.
double Millis(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// On Linux ru_maxrss is the process's peak resident set in KiB and never falls, so the difference
// of two calls is how far the peak grew, not what is held at the second call.
long MaxRssKiB()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

// 200 lines of script: helper functions the sites could call.
std::string Script()
{
    std::string s;
    // Twenty helpers of ten lines each make the 200 lines; the empty main block is appended after
    // the loop.
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        s += "function Helper" + n + "(S: string): string;\n";
        s += "var I: Integer;\n";
        s += "begin\n";
        s += "  Result := '';\n";
        s += "  for I := Length(S) downto 1 do\n";
        s += "    Result := Result + Copy(S, I, 1);\n";
        // Putting n into the body makes each helper's text differ from the others.
        s += "  if Pos('" + n + "', Result) > 0 then\n";
        s += "    Result := Result + '" + n + "';\n";
        s += "end;\n";
        s += "\n";
    }
    return s + "begin\nend.\n";
}

// The script goes in a CDATA section, then one webservice per site; each site's URL pattern
// differs only by its number n, so recognising a page means checking it against the sites'
// patterns.
std::string Catalogue(int sites)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<services>\n<PascalScript><![CDATA[" + Script() +
                    "]]></PascalScript>\n";
    for (int i = 0; i < sites; ++i) {
        const std::string n = std::to_string(i);
        x += "<webservice URL=\"/bench-" + n + ".test/\" DisplayName=\"Bench " + n + "\" AdultContent=\"false\">\n"
             "  <ExampleURL>http://127.0.0.1/bench-" + n + ".test/watch?v=abc&amp;</ExampleURL>\n"
             "  <ValidURL>/bench-" + n + ".test/watch?v=%PARAM%&amp;</ValidURL>\n"
             "  <parsekeyword type=\"str:parsefromkeyword\" param=\"host\" from=\"%URL%\">http://%PARAM%/</parsekeyword>\n"
             "  <get agent=\"Bench\" Referer=\"http://%host%/\">http://%host%/page/%video_id%</get>\n"
             "  <parsekeyword param=\"title\">&lt;title&gt;%PARAM%&lt;/title&gt;</parsekeyword>\n"
             "  <parsekeyword type=\"str:regexp\" param=\"link\" post-check=\"mp4\" post-replace=\"$1\">href=([^ &gt;]+)</parsekeyword>\n"
             "  <if type=\"exists\" val1=\"%link%\"><videourl>http://%host%/media/%link%</videourl></if>\n"
             "  <videourl>http://%host%/media/%video_id%.mp4</videourl>\n"
             "</webservice>\n";
    }
    return x + "</services>\n";
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace reelwink;
    // Positional arguments, defaulting to 2000 sites and 5 timed load rounds.
    const int sites = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable char array and
    // not a string literal.
    char folder[] = "/tmp/bench_catalogue.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string file = std::string(folder) + "/Services.zip.enc";
    // Pointing the cache at the temporary folder before the first load means that load finds no
    // byte code and must compile, and the cache is removed with the folder at the end.
    setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);
    const std::string xml = Catalogue(sites);
    {
        // The block ends both streams' lifetimes before the file is opened again to read its size
        // and load it.
        TStringStream plain(xml);
        TFileStream out(file, fmCreate);
        Encrypt(plain, out);
    }
    long envelopeBytes = 0;
    {
        TFileStream in(file, fmOpenRead);
        envelopeBytes = static_cast<long>(in.Size());
    }

    const long rssBefore = MaxRssKiB();
    double first = 0, best = 1e9, total = 0;
    std::shared_ptr<const TRWWebsites> catalogue;
    // Round 0 is the first load, timed apart; rounds 1 to rounds give best and mean, so the
    // default of 5 makes six loads in all.
    for (int r = 0; r <= rounds; ++r) {
        // Drops this pointer's hold on the previous catalogue before the next load is timed.
        catalogue.reset();
        const auto start = Clock::now();
        catalogue = LoadRWWebsitesFromFile(file);
        const double ms = Millis(start);
        if (r == 0) {
            first = ms;
            continue;
        }
        best = std::min(best, ms);
        total += ms;
    }
    const long rssAfter = MaxRssKiB();
    std::printf("catalogue: %d sites, script %zu bytes, XML %zu bytes, envelope %ld bytes, byte code %zu bytes\n",
                catalogue->Count(), Script().size(), xml.size(), envelopeBytes, catalogue->PScript().size());
    std::printf("first load (decrypt, inflate, parse, compile, keep the byte code): %.1f ms\n", first);
    std::printf("later loads (decrypt, inflate, parse, read the byte code kept): best %.1f ms, mean %.1f ms over %d"
                " rounds\n",
                best, total / rounds, rounds);
    std::printf("peak memory: %ld KiB before loading, %ld KiB after (+%ld KiB)\n", rssBefore, rssAfter,
                rssAfter - rssBefore);

    // Installs the last catalogue loaded as the one the resolvers below work against.
    SetRWWebsites(catalogue);
    test::TestHttpServer server;
    // The page the site definition fetches at /page/%video_id%: a title and three links.
    server.serve("/page/abc", "<html><title>Bench page</title><a href=a.mp4> <a href=b.flv> <a href=c.mp4></html>");
    // A URL of the last site, so the sites before it are checked first; it keeps the trailing "&"
    // that the ValidURL pattern has.
    const std::string address = server.url("/bench-" + std::to_string(sites - 1) + ".test/watch?v=abc&");
    double bestResolve = 1e9, totalResolve = 0;
    // Twenty resolutions per load round, 100 with the defaults.
    const int resolveRounds = rounds * 20;
    for (int r = 0; r < resolveRounds; ++r) {
        // A new resolver each round; only Check and GetVideoURL fall inside the timing.
        TServiceXMLParser resolver;
        resolver.SetURL(address);
        const auto start = Clock::now();
        const bool ok = resolver.Check() && resolver.GetVideoURL();
        const double ms = Millis(start);
        // A failed resolution or any URL other than the media address of abc ends the run with
        // status 1.
        if (!ok || resolver.VideoURL() != server.url("/media/abc.mp4")) {
            std::printf("resolution failed: %s\n", resolver.VideoURL().c_str());
            return 1;
        }
        bestResolve = std::min(bestResolve, ms);
        totalResolve += ms;
    }
    std::printf("resolve a page of the last site (recognition over all sites, one fetch): best %.2f ms, mean %.2f ms over %d rounds\n",
                bestResolve, totalResolve / resolveRounds, resolveRounds);
    std::printf("peak memory at the end: %ld KiB\n", MaxRssKiB());
    // The error_code overload keeps a failed removal from throwing at exit.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}

// The catalogue update against the loopback server and against a resources folder: version
// check, attempts, validation before replacing, cancel, time limit and the server setting.
#include "app/core/ServerAddress.h"
#include "app/core/ServiceUpdater.h"

#include "engine/ServicesDeserializer.h"
#include "foundation/FileUtils.h"
#include "foundation/Tools.h"
#include "foundation/KXStrings.h"
#include "foundation/Types.h"
#include "platform/http/HttpClient.h"
#include "support/ScratchHome.h"
#include "support/TestHttpServer.h"
#include "support/UpdaterFakes.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace reelwink {
namespace {

using test::MapSettings;
using test::PumpUntil;
using test::RecordingUpdateSheet;
using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

std::vector<std::string> FilesIn(const std::string& Folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(Folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Updater : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeLanguage("English");
        places.CatalogueFile = home.Path("product/Services.zip.enc");
        places.ResourcesFolder = home.Path("resources");
        places.TimeoutMs = 5000;
        ::mkdir(home.Path("product").c_str(), 0700);
        ::mkdir(home.Path("resources").c_str(), 0700);
        settings.Strings["UpdateServer"] = server.url("");
    }
    // The routes read the fixture's texts on the server's threads: those end before the texts go.
    void TearDown() override { server.stop(); }

    void InstallOldCatalogue() { test::WriteTextFile(places.CatalogueFile, oldCatalogue); }

    // Starts one update; OnDone counts its calls and keeps the result.
    void Begin(bool CheckVersions)
    {
        updater = std::make_unique<TServiceUpdater>(sheet, settings, places);
        updater->NeedToCheckVersions = CheckVersions;
        updater->OnDone = [this](TServiceUpdater*, TServiceUpdaterResult r) {
            ++doneCalls;
            result = r;
        };
        updater->BeginSheetModal();
    }

    // Runs one update to its end; returns its result and counts OnDone calls.
    TServiceUpdaterResult Run(bool CheckVersions)
    {
        Begin(CheckVersions);
        EXPECT_EQ(doneCalls, 0) << "OnDone never fires inside BeginSheetModal";
        EXPECT_TRUE(PumpUntil([&] { return doneCalls > 0; }));
        lastError = updater->LastError();
        // Nothing more arrives once the work has ended.
        updater.reset();
        MainDispatcher::instance().pump();
        EXPECT_EQ(doneCalls, 1);
        EXPECT_EQ(sheet.Ended, sheet.Shown);
        return result;
    }

    std::string Catalogue() const { return test::ReadTextFile(places.CatalogueFile).value_or("<none>"); }

    test::ScratchHome home;
    TestHttpServer server;
    MapSettings settings;
    RecordingUpdateSheet sheet;
    TServiceUpdater::TPlaces places;
    std::unique_ptr<TServiceUpdater> updater;
    int doneCalls = 0;
    TServiceUpdaterResult result = surFailed;
    std::string lastError;
    const std::string oldCatalogue = test::PackCatalogue(test::CatalogueXml("Old"));
    const std::string newCatalogue = test::PackCatalogue(test::CatalogueXml("New"));
};

TEST_F(Updater, VersionComparedWithTheStoredNumber)
{
    struct Case
    {
        const char* why;
        int64_t local;        // -1: no "ServicesVer" stored
        int versionStatus;
        const char* versionText;
        TServiceUpdaterResult expected;
        int64_t storedAfter;  // -1: none stored
    } cases[] = {
        {"nothing stored, server says 0: newer", -1, 200, "0", surOK, 0},
        {"same number: nothing to do", 5, 200, "5", surNoUpdates, 5},
        {"older on the server: nothing to do", 5, 200, "4", surNoUpdates, 5},
        {"blanks and line ends around the number", 5, 200, " \t6\r\n\r\n", surOK, 6},
        {"not a number: treated as newer, number not stored", 5, 200, "six", surOK, 5},
        {"failed request: treated as newer, number not stored", 5, 404, "", surOK, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server.clearRequests();
        server.route(kVersionPath, [&](const TestRequest&, TestResponse& r) {
            r.status = c.versionStatus;
            r.body = c.versionText;
        });
        server.serve(kCataloguePath, newCatalogue, "application/octet-stream");
        InstallOldCatalogue();
        settings.Ints.clear();
        if (c.local >= 0)
            settings.Ints["ServicesVer"] = c.local;
        doneCalls = 0;

        EXPECT_EQ(Run(true), c.expected);
        const bool downloaded = c.expected == surOK;
        EXPECT_EQ(Catalogue(), downloaded ? newCatalogue : oldCatalogue);
        EXPECT_EQ(server.requestsFor(kCataloguePath).size(), downloaded ? 1u : 0u);
        EXPECT_EQ(settings.GetInt("ServicesVer", -1), c.storedAfter);
        for (const TestRequest& r : server.requests()) {
            EXPECT_EQ(r.method, "GET");
            EXPECT_EQ(r.header("User-Agent"), kUpdaterAgent);
        }
        EXPECT_EQ(FilesIn(home.Path("product")), std::vector<std::string>{"Services.zip.enc"});
    }
}

// Redirects of the update requests lead only where the setting itself could point. The server
// also plays the proxy, so "another host" is served here and nothing leaves loopback.
TEST_F(Updater, RedirectsLeadOnlyWhereTheSettingCouldPoint)
{
    const std::string evil = test::PackCatalogue(test::CatalogueXml("Evil"));
    server.enableProxy();
    server.serve("/evil.enc", evil, "application/octet-stream");
    server.serve("/moved.enc", newCatalogue, "application/octet-stream");
    server.serve(kVersionPath, "7", "text/plain");
    ChangeOptions([&](TOptionGlobals& o) {
        o.InetAccess = 2;
        o.ProxyHost = "127.0.0.1";
        o.ProxyPort = server.port();
    });
    places.MaxAttempts = 1;
    struct Case
    {
        const char* why;
        std::string location;
        int status;
        TServiceUpdaterResult expected;
    } cases[] = {
        {"plain http on another host", "http://updates.example/evil.enc", 302, surFailed},
        {"scheme-relative to another host", "//updates.example/evil.enc", 302, surFailed},
        {"user information in the target", "https://me:secret@updates.example/evil.enc", 307, surFailed},
        {"a scheme that is not http", "ftp://127.0.0.1/evil.enc", 302, surFailed},
        {"relative path on the same server", "/moved.enc", 302, surOK},
        {"absolute address of the same server", server.url("/moved.enc"), 301, surOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        InstallOldCatalogue();
        settings.Ints.clear();
        server.clearRequests();
        server.redirect(kCataloguePath, c.location, c.status);
        doneCalls = 0;
        EXPECT_EQ(Run(true), c.expected);
        EXPECT_EQ(Catalogue(), c.expected == surOK ? newCatalogue : oldCatalogue);
        EXPECT_TRUE(server.requestsFor("/evil.enc").empty()) << "fetched from another host";
        EXPECT_EQ(settings.GetInt("ServicesVer", -1), c.expected == surOK ? 7 : -1);
        if (c.expected != surOK) {
            EXPECT_NE(lastError.find("Redirect refused"), std::string::npos) << lastError;
            EXPECT_EQ(lastError.find("secret"), std::string::npos) << lastError;
        }
        EXPECT_EQ(FilesIn(home.Path("product")), std::vector<std::string>{"Services.zip.enc"});
    }
    ChangeOptions([](TOptionGlobals& o) { o.InetAccess = 0; });
}

// An https server may send the update elsewhere on its own host; a server elsewhere may never
// send it to this computer. "other.invalid" is reached through the proxy's tunnel.
TEST_F(Updater, HttpsRedirectsStayOnTheServerAndNeverComeHomeFromElsewhere)
{
    test::TestCertificates certs;
    TestHttpServer secure({certs.serverCert(), certs.serverKey()});
    TestHttpServer elsewhere({certs.otherHostCert(), certs.otherHostKey()});
    secure.serve("/moved.enc", newCatalogue, "application/octet-stream");
    server.serve("/moved.enc", newCatalogue, "application/octet-stream");
    server.enableProxy();
    const HttpClient::Defaults saved = HttpClient::defaults();
    HttpClient::Defaults trusting = saved;
    trusting.caFile = certs.caFile();
    HttpClient::setDefaults(trusting);
    places.MaxAttempts = 1;
    const std::string elsewhereBase = "https://other.invalid:" + std::to_string(elsewhere.port());
    struct Case
    {
        const char* why;
        std::string base;
        TestHttpServer* origin;
        std::string location;
        int proxyMode;
        TServiceUpdaterResult expected;
    } cases[] = {
        {"relative path on the https server", secure.url(""), &secure, "/moved.enc", 0, surOK},
        {"absolute https address on the same server", secure.url(""), &secure, secure.url("/moved.enc"), 0, surOK},
        {"from elsewhere to this computer over http", elsewhereBase, &elsewhere, server.url("/moved.enc"), 2,
         surFailed},
        {"from elsewhere to this computer over https", elsewhereBase, &elsewhere,
         "https://localhost:" + std::to_string(secure.port()) + "/moved.enc", 2, surFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ChangeOptions([&](TOptionGlobals& o) {
            o.InetAccess = static_cast<uint8_t>(c.proxyMode);
            o.ProxyHost = "127.0.0.1";
            o.ProxyPort = server.port();
        });
        InstallOldCatalogue();
        settings.Strings["UpdateServer"] = c.base;
        server.clearRequests();
        secure.clearRequests();
        c.origin->redirect(kCataloguePath, c.location, 302);
        doneCalls = 0;
        EXPECT_EQ(Run(false), c.expected);
        EXPECT_EQ(Catalogue(), c.expected == surOK ? newCatalogue : oldCatalogue);
        if (c.expected != surOK) {
            EXPECT_NE(lastError.find("Redirect refused"), std::string::npos) << lastError;
            EXPECT_TRUE(server.requestsFor("/moved.enc").empty());
            EXPECT_TRUE(secure.requestsFor("/moved.enc").empty());
        }
    }
    HttpClient::setDefaults(saved);
    ChangeOptions([](TOptionGlobals& o) { o.InetAccess = 0; });
}

// A catalogue answer is held to 64 MiB, announced or not, and so is the XML inside a small
// file. The 1 GiB answers are made as they are sent, never stored.
TEST_F(Updater, CatalogueLargerThan64MiBIsRefused)
{
    const int64_t GiB = int64_t{1} << 30;
    std::string padding(kMaxCatalogueSize, ' ');
    const std::string inflating =
        test::PackCatalogue("<services><!--" + padding + "--><webservice URL='/Big.test/' DisplayName='Big'/></services>");
    padding = std::string();
    struct Case
    {
        const char* why;
        std::function<void(TestResponse&)> answer;
    } cases[] = {
        {"1 GiB announced", [&](TestResponse& r) { r.patternSize = GiB; }},
        {"1 GiB without a length", [&](TestResponse& r) {
             r.patternSize = GiB;
             r.closeDelimited = true;
         }},
        {"1 GiB in chunks", [&](TestResponse& r) {
             r.patternSize = GiB;
             r.chunked = true;
             r.chunkSize = 1 << 20;
         }},
        {"a small file whose XML is larger", [&](TestResponse& r) { r.body = inflating; }},
    };
    places.MaxAttempts = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        InstallOldCatalogue();
        server.route(kCataloguePath, [&](const TestRequest&, TestResponse& r) { c.answer(r); });
        doneCalls = 0;
        EXPECT_EQ(Run(false), surFailed);
        EXPECT_EQ(Catalogue(), oldCatalogue);
        EXPECT_NE(lastError.find("larger than " + std::to_string(kMaxCatalogueSize) + " bytes"), std::string::npos)
            << lastError;
        EXPECT_EQ(FilesIn(home.Path("product")), std::vector<std::string>{"Services.zip.enc"});
    }
}

// The catalogue the worker checked is the one the owner's reload installs: the main thread
// does not read the file again, as long as it is still the file the check read.
TEST_F(Updater, TheReloadTakesTheCatalogueTheWorkerChecked)
{
    server.serve(kCataloguePath, newCatalogue, "application/octet-stream");
    EXPECT_EQ(Run(false), surOK);
    struct stat was {};
    ASSERT_EQ(::stat(places.CatalogueFile.c_str(), &was), 0);
    // Bytes of the same length, with the file's time put back: only a read would see them.
    test::WriteTextFile(places.CatalogueFile, std::string(newCatalogue.size(), '<'));
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, places.CatalogueFile.c_str(), times, 0), 0);
    EXPECT_NO_THROW(InitializeRWWebsites(places.CatalogueFile, true));
    ASSERT_TRUE(RWWebsites());
    EXPECT_EQ(RWWebsites()->WebsitesNames(), std::vector<std::string>{"New"});
    // Taken once: the next load reads the file, which is no catalogue now.
    EXPECT_ANY_THROW(InitializeRWWebsites(places.CatalogueFile, true));
    FinalizeRWWebsites();
}

TEST_F(Updater, ProgressTextAndNoVersionRequestWhenNotAsked)
{
    server.serve(kCataloguePath, newCatalogue, "application/octet-stream");
    EXPECT_EQ(Run(false), surOK);
    EXPECT_TRUE(server.requestsFor(kVersionPath).empty());
    EXPECT_EQ(Catalogue(), newCatalogue);
    EXPECT_FALSE(settings.Ints.count("ServicesVer")) << "the number is unknown, so nothing is stored";
    ASSERT_FALSE(sheet.Progress.empty());
    EXPECT_EQ(sheet.Progress.back().first, 100);
    EXPECT_EQ(sheet.Progress.back().second,
              "100% done of " + FileSizeToString(static_cast<int64_t>(newCatalogue.size())));
    struct stat st {};
    ASSERT_EQ(::stat(places.CatalogueFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Updater, OwnerMayDeleteTheUpdaterInsideOnDone)
{
    server.serve(kCataloguePath, newCatalogue, "application/octet-stream");
    updater = std::make_unique<TServiceUpdater>(sheet, settings, places);
    updater->NeedToCheckVersions = false;
    updater->OnDone = [this](TServiceUpdater* sender, TServiceUpdaterResult r) {
        EXPECT_EQ(sender, updater.get());
        result = r;
        ++doneCalls;
        updater.reset();
    };
    updater->BeginSheetModal();
    ASSERT_TRUE(PumpUntil([&] { return doneCalls > 0; }));
    MainDispatcher::instance().pump();
    EXPECT_EQ(result, surOK);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(Catalogue(), newCatalogue);
}

TEST_F(Updater, ThreeFailedAttemptsThenFailureWithTheOldCatalogueKept)
{
    const std::string truncated = newCatalogue.substr(0, newCatalogue.size() / 2);
    struct Case
    {
        const char* why;
        int status;
        std::string body;
    } cases[] = {
        {"server error", 500, "oops"},
        {"truncated envelope", 200, truncated},
        {"not an envelope of ours", 200, std::string(300, 'x')},
        {"envelope without a site", 200, test::PackCatalogue("<services></services>")},
        {"envelope around broken XML", 200, test::PackCatalogue("<services><webservice")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server.clearRequests();
        server.route(kVersionPath, [](const TestRequest&, TestResponse& r) { r.body = "9"; });
        server.route(kCataloguePath, [&](const TestRequest&, TestResponse& r) {
            r.status = c.status;
            r.body = c.body;
        });
        InstallOldCatalogue();
        settings.Ints["ServicesVer"] = 1;
        doneCalls = 0;

        EXPECT_EQ(Run(true), surFailed);
        EXPECT_EQ(server.requestsFor(kCataloguePath).size(), 3u);
        EXPECT_EQ(Catalogue(), oldCatalogue);
        EXPECT_EQ(settings.GetInt("ServicesVer", -1), 1) << "a failed update stores no number";
        EXPECT_EQ(FilesIn(home.Path("product")), std::vector<std::string>{"Services.zip.enc"});
    }
}

TEST_F(Updater, CancelInTheMiddleEndsAtOnceAndLeavesNothingBehind)
{
    server.route(kCataloguePath, [&](const TestRequest&, TestResponse& r) {
        r.body = newCatalogue;
        r.stallAfter = 100;
    });
    InstallOldCatalogue();
    Begin(false);
    ASSERT_TRUE(PumpUntil([&] { return !sheet.Progress.empty(); })) << "the download is under way";
    EXPECT_EQ(FilesIn(home.Path("product")).size(), 2u) << "the partial download sits beside the catalogue";
    for (const std::string& name : FilesIn(home.Path("product"))) {
        struct stat st {};
        if (name != "Services.zip.enc" && ::stat(home.Path("product/" + name).c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name << " is for this user alone";
        }
    }

    updater->Cancel();
    EXPECT_EQ(sheet.Ended, 1) << "the sheet ends at once";
    updater->Cancel();  // a second press changes nothing
    ASSERT_TRUE(PumpUntil([&] { return doneCalls > 0; }));
    EXPECT_EQ(result, surTerminated);
    EXPECT_TRUE(PumpUntil([&] { return FilesIn(home.Path("product")).size() == 1; }))
        << "the partial file goes once the download has stopped";
    updater.reset();
    MainDispatcher::instance().pump();
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(sheet.Ended, 1);
    EXPECT_EQ(Catalogue(), oldCatalogue);
    EXPECT_EQ(server.requestsFor(kCataloguePath).size(), 1u) << "no further attempt after Cancel";
}

TEST_F(Updater, DeletedWhileDownloadingStopsQuietly)
{
    server.route(kCataloguePath, [&](const TestRequest&, TestResponse& r) {
        r.body = newCatalogue;
        r.stallAfter = 100;
    });
    updater = std::make_unique<TServiceUpdater>(sheet, settings, places);
    updater->NeedToCheckVersions = false;
    updater->OnDone = [this](TServiceUpdater*, TServiceUpdaterResult) { ++doneCalls; };
    updater->BeginSheetModal();
    ASSERT_TRUE(PumpUntil([&] { return !sheet.Progress.empty(); }));
    updater.reset();
    MainDispatcher::instance().pump();
    EXPECT_EQ(doneCalls, 0);
    EXPECT_TRUE(FilesIn(home.Path("product")).empty());
}

TEST_F(Updater, ServerThatNeverAnswersIsGivenUp)
{
    places.TimeoutMs = 300;
    places.StallSec = 1;
    // Headers and a first byte, then nothing: the version request ends on its limit on the whole
    // request, the catalogue file on the stall limit.
    server.route(kVersionPath, [](const TestRequest&, TestResponse& r) {
        r.body = "12345";
        r.stallAfter = 1;
    });
    server.route(kCataloguePath, [&](const TestRequest&, TestResponse& r) {
        r.body = newCatalogue;
        r.stallAfter = 10;
    });
    InstallOldCatalogue();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(true), surFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(server.requestsFor(kCataloguePath).size(), 3u);
    EXPECT_EQ(Catalogue(), oldCatalogue);
    EXPECT_EQ(FilesIn(home.Path("product")), std::vector<std::string>{"Services.zip.enc"});
}

TEST_F(Updater, ASlowCatalogueDownloadThatKeepsMovingIsNotCutAndCancelEndsIt)
{
    // Far longer than the version request's limit, yet a byte every few milliseconds.
    places.TimeoutMs = 300;
    places.StallSec = 2;
    server.route(kCataloguePath, [&](const TestRequest&, TestResponse& r) {
        r.body = newCatalogue;
        r.trickleBytes = std::max<size_t>(1, newCatalogue.size() / 100);
        r.trickleDelay = std::chrono::milliseconds(15);
    });
    InstallOldCatalogue();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(false), surOK);
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(places.TimeoutMs));
    EXPECT_EQ(server.requestsFor(kCataloguePath).size(), 1u) << "one attempt, not cut";
    EXPECT_EQ(Catalogue(), newCatalogue);

    // A stalled download ends on Cancel at once, long before any limit.
    places.StallSec = 600;
    server.route(kCataloguePath, [&](const TestRequest&, TestResponse& r) {
        r.body = newCatalogue;
        r.stallAfter = 10;
    });
    doneCalls = 0;
    Begin(false);
    ASSERT_TRUE(PumpUntil([&] { return server.requestsFor(kCataloguePath).size() == 2u; }));
    const auto cancelled = std::chrono::steady_clock::now();
    updater->Cancel();
    EXPECT_TRUE(PumpUntil([&] { return doneCalls == 1; }));
    EXPECT_EQ(result, surTerminated);
    updater.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
    EXPECT_EQ(Catalogue(), newCatalogue) << "the catalogue in place stays";
}

TEST_F(Updater, ResourcesFolderPlaysTheServerOnAFreshProfile)
{
    settings.Strings.erase("UpdateServer");
    test::WriteTextFile(places.ResourcesFolder + "/Services.xml.zip.enc", newCatalogue);

    // First start: no catalogue yet, so no version question; the shipped one is installed.
    EXPECT_EQ(Run(false), surOK);
    EXPECT_EQ(Catalogue(), newCatalogue);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(sheet.Progress.back().first, 100);

    // Later starts read the shipped version number the same way.
    test::WriteTextFile(places.ResourcesFolder + "/Services.ver", "7\n");
    doneCalls = 0;
    EXPECT_EQ(Run(true), surOK);
    EXPECT_EQ(settings.GetInt("ServicesVer", -1), 7);
    doneCalls = 0;
    EXPECT_EQ(Run(true), surNoUpdates);

    // A damaged shipped file is refused like a damaged download.
    test::WriteTextFile(places.ResourcesFolder + "/Services.ver", "8");
    test::WriteTextFile(places.ResourcesFolder + "/Services.xml.zip.enc", "broken");
    doneCalls = 0;
    EXPECT_EQ(Run(true), surFailed);
    EXPECT_EQ(Catalogue(), newCatalogue);
    EXPECT_EQ(settings.GetInt("ServicesVer", -1), 7);
    EXPECT_EQ(FilesIn(home.Path("product")), std::vector<std::string>{"Services.zip.enc"});
}

TEST_F(Updater, ShippedCatalogueInstallsOnAFreshProfile)
{
    // The program's own resources folder (beside the test executables, as in an installation).
    settings.Strings.erase("UpdateServer");
    places.ResourcesFolder.clear();
    EXPECT_EQ(Run(false), surOK);
    auto sites = LoadRWWebsitesFromFile(places.CatalogueFile);
    ASSERT_TRUE(sites);
    EXPECT_GT(sites->Count(), 0);
    EXPECT_EQ(Catalogue(), test::ReadTextFile(GetResourcesPath() + "Services.xml.zip.enc").value_or(""));

    // The next start learns the shipped version and then has nothing more to do.
    int64_t shipped = -1;
    ASSERT_TRUE(ParseVersionText({test::ReadTextFile(GetResourcesPath() + "Services.ver").value_or("")}, shipped));
    doneCalls = 0;
    EXPECT_EQ(Run(true), surOK);
    EXPECT_EQ(settings.GetInt("ServicesVer", -1), shipped);
    doneCalls = 0;
    EXPECT_EQ(Run(true), surNoUpdates);
}

TEST_F(Updater, RefusedServerSettingIsNeverUsed)
{
    for (const char* value : {"http://example.com", "ftp://127.0.0.1/", "https://user:pw@example.com"}) {
        SCOPED_TRACE(value);
        settings.Strings["UpdateServer"] = value;
        test::WriteTextFile(places.ResourcesFolder + "/Services.xml.zip.enc", newCatalogue);
        sheet = RecordingUpdateSheet();
        doneCalls = 0;
        EXPECT_EQ(Run(false), surFailed);
        EXPECT_EQ(sheet.Shown, 0);
        ASSERT_EQ(sheet.Errors.size(), 1u);
        EXPECT_NE(sheet.Errors[0].find(HideUserInformation(value)), std::string::npos) << sheet.Errors[0];
        EXPECT_NE(sheet.Errors[0].find("Update server"), std::string::npos) << "named by its field's caption: "
                                                                            << sheet.Errors[0];
        EXPECT_FALSE(test::ReadTextFile(places.CatalogueFile)) << "not even the resources folder stands in";
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace reelwink

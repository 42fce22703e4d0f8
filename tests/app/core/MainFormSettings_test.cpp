// Preferences, converter choices and language of the main window's core, and its start and
// quit: every key's default, the round trip of the choices, damaged input, the first start's
// language, the quit question, the quit routine, what the start clears away and the catalogue
// reload after an update.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/CoreText.h"
#include "scripting/ScriptCallContext.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/ListFile.h"
#include "foundation/Settings.h"
#include "foundation/Types.h"
#include "app/core/support/CoreFakes.h"

namespace reelwink::test {
namespace {

using Settings_ = CoreFixture;

TEST_F(Settings_, EveryKeysDefault)
{
    Create();
    const auto o = Options();
    EXPECT_TRUE(Core->ConvertChecked());
    EXPECT_TRUE(View.ConvertChecked);
    EXPECT_EQ(o->OutputDir, GetDefaultOutputFolder());
    EXPECT_EQ(View.OutputFolder, o->OutputDir);
    EXPECT_EQ(Core->OutputFormatIndex(), 1) << "the format marked default";
    EXPECT_EQ(View.FormatSelected, 1);
    EXPECT_EQ(Core->BytesDownloaded(), 0);
    EXPECT_EQ(o->InetAccess, 0);
    EXPECT_EQ(o->ProxyHost, "");
    EXPECT_EQ(o->ProxyPort, 0);
    EXPECT_EQ(o->ProxyUsername, "");
    EXPECT_EQ(o->ProxyPassword, "");
    EXPECT_EQ(o->TempFolder, GetDefaultTempFolder());
    EXPECT_EQ(o->ConverterPriority, 0);
    EXPECT_EQ(o->MaxDownloadersThreads, 3);
    EXPECT_EQ(o->MaxConvertersThreads, 1);
    EXPECT_TRUE(o->YouTubeHQ);
    EXPECT_FALSE(o->AutoRemoveDownloaded);
    EXPECT_FALSE(o->AutoDownload);
    EXPECT_FALSE(o->AutoShutdown);
    EXPECT_EQ(View.Title, "Reelwink");
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(Settings_, StoredValuesAreReadAndChoicesSurviveAQuit)
{
    Settings.Values = {{"Language", std::string("English")},
                       {"Convert", false},
                       {"Output dir", Home.Root()},
                       {"Output format", int64_t{0}},
                       {"BytesDownloaded", std::string("6000000000")},
                       {"Inet Access", int64_t{2}},
                       {"ProxyHost", std::string("proxy")},
                       {"ProxyPort", int64_t{8080}},
                       {"MaxDownloadersThreads", int64_t{5}},
                       {"MaxConvertersThreads", int64_t{0}},
                       {"AutoShutdown", true},
                       {"Formats\\AVI\\Video\\Video Encoder", std::string("mpeg4")}};
    Create();
    EXPECT_FALSE(Core->ConvertChecked());
    EXPECT_EQ(Options()->OutputDir, Home.Root());
    EXPECT_EQ(Core->OutputFormatIndex(), 0);
    EXPECT_EQ(Core->BytesDownloaded(), 6000000000);
    EXPECT_EQ(Options()->InetAccess, 2);
    EXPECT_EQ(Options()->ProxyPort, 8080);
    EXPECT_EQ(Options()->MaxDownloadersThreads, 5);
    EXPECT_EQ(Options()->MaxConvertersThreads, 1) << "brought into its range";
    EXPECT_TRUE(Options()->AutoShutdown);
    EXPECT_EQ(View.RowSelected[crVideoEncoder], 1) << "the stored choice";
    for (TMainControl c : {TMainControl::cbWidthHeight, TMainControl::cbVideoEncoder, TMainControl::cbOutputFormat})
        EXPECT_FALSE(View.Enabled(c)) << "conversion is off";

    // A choice made now is stored as it is made (a kill before the quit loses none of it), and
    // comes back at the next start.
    Core->cbConvertClick(true);
    Core->cbOutputFormatChange(1);
    EXPECT_EQ(View.RowItems[crWidthHeight], (std::vector<std::string>{"320x240", "640x480"}));
    EXPECT_EQ(View.RowItems[crVideoEncoder], std::vector<std::string>{GetLangStr("cSNotApplicable")});
    EXPECT_FALSE(View.Enabled(TMainControl::cbVideoEncoder)) << "MP4 has no video encoder row";
    EXPECT_TRUE(View.Enabled(TMainControl::cbWidthHeight));
    Core->cbWidthHeightChange(crWidthHeight, 1);
    EXPECT_EQ(Settings.GetString("Formats\\MP4\\Video\\Frame size", ""), "640x480") << "stored when chosen";
    Core->FormClose();
    EXPECT_EQ(Settings.GetString("Formats\\MP4\\Video\\Frame size", ""), "640x480");
    EXPECT_EQ(Settings.GetString("BytesDownloaded", ""), "6000000000");
    EXPECT_EQ(Settings.GetInt("Output format", -1), 1);
    Create();
    EXPECT_EQ(Core->OutputFormatIndex(), 1);
    EXPECT_EQ(View.RowSelected[crWidthHeight], 1);
}

TEST_F(Settings_, UnusableStoredValuesFallBack)
{
    const struct {
        const char* key;
        std::variant<std::string, int64_t, bool> value;
        const char* why;
    } rows[] = {
        {"Output format", int64_t{7}, "an index past the formats gives the default format"},
        {"BytesDownloaded", std::string("12ab"), "a count that is not a number reads as 0"},
        {"Formats\\MP4\\Video\\Frame size", std::string("1x1"), "a choice the setting lacks gives its default"},
    };
    for (const auto& r : rows) {
        Settings.Values = {{"Language", std::string("English")}, {r.key, r.value}};
        Create();
        EXPECT_EQ(Core->OutputFormatIndex(), 1) << r.why;
        EXPECT_EQ(Core->BytesDownloaded(), 0) << r.why;
        EXPECT_EQ(View.RowSelected[crWidthHeight], 0) << r.why;
    }
}

TEST_F(Settings_, ADamagedPreferencesFileIsReportedAndTheListIsKept)
{
    // The real store on a damaged file: reported once, defaults used.
    const std::string file = Home.Put("prefs.xml", "<preferences><value key=");
    TRealSettingsStore store(file);
    const TDamagedSettings told = store.TakeDamagedFile();
    EXPECT_EQ(told.File, file);
    EXPECT_EQ(test::ReadTextFile(told.KeptAs).value_or(""), "<preferences><value key=");
    EXPECT_EQ(store.GetInt("MaxDownloadersThreads", 3), 3);
    EXPECT_TRUE(store.SetBool("Convert", false));
    EXPECT_FALSE(store.GetBool("Convert", true));
    EXPECT_EQ(store.TakeDamagedFile().File, "");

    // The core shows the report at start, naming the file and where it was kept; the saved
    // list still loads.
    TTreeViewArray items{std::make_shared<TTreeViewRecord>()};
    items[0]->URL = "http://kept";
    ASSERT_TRUE(SaveListFile(GetDefaultBatchFile(), items));
    Settings.Damage = told;
    Create();
    Core->FormShow();
    EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSErrorSettingsDamaged"});
    EXPECT_EQ(Dialogs.Messages[0].Text, LangFormat("cSErrorSettingsDamaged", {file, told.KeptAs}));
    EXPECT_EQ(Core->RowCount(), 1);
}

TEST_F(Settings_, TheReadOnlyOutputFolderIsRefusedAndChosenAgain)
{
    Create();
    const std::string good = Home.Path("good");
    ForceCreateDir(good);
    const std::string notAFolder = Home.Put("file", "x");
    Dialogs.Folders = {notAFolder, good};
    Core->btnOutputFolderClick();
    EXPECT_EQ(Dialogs.MessageKeys(), std::vector<std::string>{"cSReadonlyDir"});
    EXPECT_EQ(Dialogs.Log[2], "choose folder at " + notAFolder) << "the chooser opens where the user was";
    EXPECT_EQ(Options()->OutputDir, good);
    EXPECT_EQ(Settings.GetString("Output dir", ""), good);
    Core->edtOutputFolderChange("/typed");
    EXPECT_EQ(Settings.GetString("Output dir", ""), "/typed");
}

TEST(LanguageChoice, TheFirstPreferredLanguageWithAFileElseEnglish)
{
    ScratchHome home;
    ForceCreateDir(home.Path("lang"));
    home.Put("lang/French.xml", "<language/>");
    home.Put("lang/English.xml", "<language/>");
    const struct {
        std::vector<std::string> preferred;
        const char* chosen;
    } rows[] = {
        {{"German", "French"}, "French"},
        {{"German"}, "English"},
        {{}, "English"},
        {{"", "French"}, "French"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(TReelwinkMainFormCore::ChooseLanguage(r.preferred, home.Path("lang")), r.chosen) << r.chosen;
}

TEST_F(Settings_, TheFirstStartStoresTheLanguageItChose)
{
    Settings.Values.clear();
    Home.SetEnv("LANGUAGE", "xx");
    Home.SetEnv("LC_ALL", "");
    Create();
    EXPECT_EQ(Settings.GetString("Language", ""), "English");
    EXPECT_EQ(View.LanguageChanges, 1);
}

TEST_F(Settings_, AStoredLanguageThatCannotBeLoadedGivesEnglishAndIsKept)
{
    for (const char* stored : {"Missing", "../English"}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(XMLLanguage().LoadLanguageFromBuffer("<language/>", "Empty"));  // nothing loaded yet
        Settings.Values = {{"Language", std::string(stored)}};
        Create();
        EXPECT_EQ(GetCurrentLanguage(), "English");
        EXPECT_EQ(GetLangStr("cSactAdd"), "Add Link...") << "captions and menus have their texts";
        EXPECT_EQ(Settings.GetString("Language", ""), stored) << "the user's choice stays for the next start";
    }
}

TEST_F(Settings_, ALanguageChangeSaysTheRightStatusTextAgainInTheNewLanguage)
{
    Create();
    Core->UpdateStatusBar(1024, 4096);  // what the last run left there
    const std::string english = View.Right;
    Settings.SetString("Language", "German");  // as the preferences store the choice
    Core->OnLanguageChanged();
    ASSERT_EQ(GetCurrentLanguage(), "German");
    EXPECT_NE(View.Right, english);
    EXPECT_EQ(View.Right, LangFormat("cSInfoStatusPanelPattern",
                                     {FileSizeToString(1024), FileSizeToString(4096), FileSizeToString(1024)}))
        << "the same figures, in German";
    InitializeLanguage("English");
}

TEST_F(Settings_, TheFirstStartSpeaksTheDesktopsLanguage)
{
    // The shipped language files; the desktop's language comes from the locale variables.
    const struct {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* chosen;
        const char* why;
    } rows[] = {
        {"", "", "", "de_DE.UTF-8", "German", "the plain case"},
        {"", "", "", "ja_JP.UTF-8", "Japanese", "a CJK desktop"},
        {"", "", "", "pt_PT.UTF-8", "Portuguese_Portugal", "Portugal's Portuguese has its own file"},
        {"", "", "", "pt_BR.UTF-8", "Portuguese_Brazil", "Brazil's is the plain \"pt\""},
        {"", "", "", "zh_TW.UTF-8", "Chinese_Traditional", "Taiwan writes traditional characters"},
        {"", "", "", "fi_FI.UTF-8", "Finish", "the table's spelling of the file"},
        {"", "", "ru_RU.UTF-8", "de_DE.UTF-8", "Russian", "LC_MESSAGES before LANG"},
        {"", "uk_UA.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8", "Ukrainian", "LC_ALL before both"},
        {"sv:fr", "", "", "fr_FR.UTF-8", "Swedish", "LANGUAGE first once a real locale is set"},
        {"fr", "", "", "C.UTF-8", "English", "LANGUAGE alone counts for nothing, as with gettext"},
        {"", "", "", "ar_EG.UTF-8", "English", "Arabic is mapped but does not ship"},
        {"", "", "", "th_TH.UTF-8", "English", "nor does Thai"},
    };
    for (const auto& r : rows) {
        Home.SetEnv("LANGUAGE", r.language);
        Home.SetEnv("LC_ALL", r.lcAll);
        Home.SetEnv("LC_MESSAGES", r.lcMessages);
        Home.SetEnv("LANG", r.lang);
        Settings.Values.clear();
        Create();
        EXPECT_EQ(Settings.GetString("Language", ""), r.chosen) << r.why;
        EXPECT_EQ(GetCurrentLanguage(), r.chosen) << r.why;
        if (std::string(r.chosen) != "English") {
            EXPECT_NE(GetLangStr("cSactAdd"), "Add Link...") << r.why << ": the texts are the language's own";
        }
    }
    InitializeLanguage("English");
}

TEST_F(Settings_, TheQuitQuestion)
{
    struct Case {
        bool jobs;
        std::vector<TMsgAnswer> answers;
        bool canClose;
        size_t questions;
        const char* why;
    } rows[] = {
        {false, {}, true, 0, "no job runs: no question"},
        {true, {TMsgAnswer::No}, false, 1, "No keeps running"},
        {true, {TMsgAnswer::Yes}, true, 1, "Yes aborts"},
    };
    for (const Case& r : rows) {
        Create();
        Dialogs.Messages.clear();
        Dialogs.Answers.assign(r.answers.begin(), r.answers.end());
        AddItems({"a"});
        if (r.jobs) Core->DownloadAll();
        bool canClose = true;
        Core->FormCloseQuery(canClose);
        EXPECT_EQ(canClose, r.canClose) << r.why;
        EXPECT_EQ(Dialogs.Messages.size(), r.questions) << r.why;
        if (r.jobs) {
            EXPECT_EQ(Jobs.Jobs.back()->Aborted(), r.canClose) << r.why;
        }
        if (!r.canClose) {
            Dialogs.Answers = {TMsgAnswer::Yes};
            Core->FormCloseQuery(canClose);
            EXPECT_EQ(Dialogs.Messages.size(), 2u) << "a second quit asks again";
        }
        for (FakeJob* j : Jobs.Running(true)) j->End();
    }
}

TEST_F(Settings_, AQuitWhileTheQuestionIsOpenReturnsAtOnce)
{
    Create();
    AddItems({"a"});
    Core->DownloadAll();
    bool innerCanClose = true;
    Dialogs.DuringMessage = [&] { Core->FormCloseQuery(innerCanClose); };
    Dialogs.Answers = {TMsgAnswer::No};
    bool canClose = true;
    Core->FormCloseQuery(canClose);
    EXPECT_FALSE(canClose);
    EXPECT_FALSE(innerCanClose) << "a close while the question is open does not end the program";
    EXPECT_EQ(Dialogs.Messages.size(), 1u) << "one question at a time";
    EXPECT_FALSE(Jobs.Jobs.back()->Aborted()) << "No keeps the job running";

    // Answered Yes, the open question alone ends the program; the inner request still does not.
    Dialogs.Answers = {TMsgAnswer::Yes};
    Dialogs.DuringMessage = [&] { Core->FormCloseQuery(innerCanClose); };
    innerCanClose = true;
    canClose = true;
    Core->FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_FALSE(innerCanClose);
    EXPECT_TRUE(Jobs.Jobs.back()->Aborted());
}

// A run that ends while the quit question is open: a Yes quits without its end message (which
// would hold the quit until the user closed it); a No tells the end once the question is gone.
TEST_F(Settings_, ARunEndingWhileTheQuitQuestionIsOpenIsToldOnlyAfterANo)
{
    struct Case {
        TMsgAnswer answer;
        std::vector<std::string> messages;
        bool canClose;
        const char* why;
    } rows[] = {
        {TMsgAnswer::Yes, {"cSQuestionTerminateAll"}, true, "Yes quits, the run's end unsaid"},
        {TMsgAnswer::No, {"cSQuestionTerminateAll", "cSDownloadErrors"}, false, "No, then the run's end"},
    };
    for (const Case& r : rows) {
        Create();
        Dialogs.Messages.clear();
        AddItems({"a"});
        Core->DownloadAll();
        FakeJob* job = Jobs.Jobs.back().get();
        Dialogs.Answers = {r.answer};
        Dialogs.DuringMessage = [&] {
            job->Fail("gone");
            job->End();
        };
        bool canClose = true;
        Core->FormCloseQuery(canClose);
        EXPECT_EQ(canClose, r.canClose) << r.why;
        EXPECT_EQ(Dialogs.MessageKeys(), r.messages) << r.why;
    }
}

TEST_F(Settings_, QuitRoutineSavesListAndPreferencesWithoutWaiting)
{
    Create();
    AddItems({"http://a", "http://b"});
    Core->DownloadAll();
    Core->QuitQuietly();
    EXPECT_TRUE(Jobs.Jobs[0]->Aborted());
    EXPECT_FALSE(Jobs.Jobs[0]->Ended) << "nothing waits for the jobs";
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(Settings.GetString("BytesDownloaded", ""), "0");
    Core->QuitQuietly();  // a second signal changes nothing
    TTreeViewArray saved;
    ASSERT_TRUE(XMLToArray(GetDefaultBatchFile(), saved));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]->Status, "Terminating");
    EXPECT_FALSE(saved[0]->TempFilename.empty()) << "kept for the next run to resume";

    // The next start reads it back as "Terminated", with its temporary file.
    Create();
    Core->FormShow();
    ASSERT_EQ(Core->RowCount(), 2);
    EXPECT_EQ(Row(0).Status, "Terminated");
    EXPECT_EQ(Row(0).TempFilename, saved[0]->TempFilename);
}

TEST_F(Settings_, TheStartRemovesOnlyWhatARunCutShortLeft)
{
    Create();
    const std::string temp = Options()->TempFolder;
    const std::string saveFolder = GetDefaultBatchFile().substr(0, GetDefaultBatchFile().rfind('/') + 1);
    auto reserve = [&](const std::string& bytes) {
        const std::string name = GetTempFile(".tmp", temp);
        EXPECT_TRUE(WriteTextFile(name, bytes));
        return name;
    };
    struct File {
        std::string path;
        bool stays;
        const char* why;
    };
    // Script scratch folders and catalogue downloads, each with look-alikes that must stay.
    const std::string ownTemp = IncludeTrailingBackslashSpecificToPlatform(GetDefaultTempFolder());
    const std::string scratch = ownTemp + ScriptCallContext::kScratchFolderPrefix + "a1B2c3";
    const std::string outside = Home.Put("outside.txt", "the user's");
    const std::string elsewhere = Home.Path("elsewhere");
    const std::string linkedScratch = ownTemp + ScriptCallContext::kScratchFolderPrefix + "zz9zz9";
    std::filesystem::create_directories(scratch + "/deep/er");
    ASSERT_TRUE(WriteTextFile(scratch + "/deep/er/f.bin", "x"));
    std::filesystem::create_symlink(outside, scratch + "/deep/link");
    std::filesystem::create_directories(ownTemp + "script-a1B2c3");
    std::filesystem::create_directories(elsewhere);
    ASSERT_TRUE(WriteTextFile(elsewhere + "/keep.txt", "x"));
    std::filesystem::create_symlink(elsewhere, linkedScratch);
    const std::string dataFolder = Catalogue.File.substr(0, Catalogue.File.rfind('/') + 1);
    for (const char* name : {".Services.a1B2c3.tmp", ".Services.a1B2c3.tmp.txt"})
        ASSERT_TRUE(WriteTextFile(dataFolder + name, "half a catalogue"));
    const std::string marker = reserve("");
    const std::string waiting = reserve("");
    const std::vector<File> files{
        {marker, true, "a stream item's mark that it is downloaded"},
        {waiting, true, "the name an item will download into"},
        {reserve("partial"), true, "a download's data, until Reset, Remove or Clear"},
        {reserve(""), false, "reserved, never written, nobody's"},
        {Home.Put(temp.substr(Home.Root().size() + 1) + "notes.txt", ""), true, "not a name of the program's form"},
        {SaveTemporaryPrefix(GetDefaultBatchFile()) + "a1B2c3", false, "a list save cut short"},
        {SaveTemporaryPrefix(saveFolder + "Other.xml") + "a1B2c3", true, "another list's save"},
        {GetDefaultBatchFile() + ".backup", true, "the user's own copy"},
        {GetDefaultBatchFile() + ".old123", true, "the user's own copy, six letters and digits"},
        {saveFolder + ".Default.xml.a1B2c3", true, "hidden, but without the save marker"},
        {scratch, false, "the scratch folder of a script call that a kill cut short"},
        {outside, true, "what a link inside a scratch folder points to"},
        {ownTemp + "script-a1B2c3", true, "a folder without the marker"},
        {linkedScratch, true, "a link under a scratch folder's name is not followed"},
        {elsewhere + "/keep.txt", true, "what that link points to"},
        {dataFolder + ".Services.a1B2c3.tmp", false, "a catalogue update that a kill cut short"},
        {dataFolder + ".Services.a1B2c3.tmp.txt", true, "not the update's form"},
    };
    for (const File& f : files) {
        if (f.path.starts_with(saveFolder)) {
            ASSERT_TRUE(WriteTextFile(f.path, "<Data><row"));
        }
    }
    TTreeViewArray items{std::make_shared<TTreeViewRecord>(), std::make_shared<TTreeViewRecord>()};
    items[0]->URL = "rtmp://streams.test/live";
    items[0]->IsDownloaded = true;
    items[0]->TempFilename = marker;
    items[1]->URL = "http://videos.test/a";
    items[1]->TempFilename = waiting;
    ASSERT_TRUE(SaveListFile(GetDefaultBatchFile(), items));

    // While another process of the program uses the folder, an empty name may be its fresh
    // reservation: nothing there goes.
    const std::string busy = reserve("");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0) {
        const int fd = open(temp.c_str(), O_RDONLY | O_DIRECTORY);
        flock(fd, LOCK_SH);
        write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    Create();
    Core->FormShow();
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(PathExists(busy));
    for (const File& f : files) {
        if (!f.path.starts_with(temp) && !f.path.starts_with(ownTemp)) continue;  // not a temporary folder's
        EXPECT_TRUE(PathExists(f.path)) << f.why;
    }

    Create();
    Core->FormShow();
    ASSERT_EQ(Core->RowCount(), 2);
    // Scratch folders go on a thread of their own, beside the start.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto settled = [&] {
        return std::all_of(files.begin(), files.end(), [](const File& f) { return PathExists(f.path) == f.stays; });
    };
    while (!settled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const File& f : files) EXPECT_EQ(PathExists(f.path), f.stays) << f.why;
    EXPECT_FALSE(PathExists(busy));
    // The marked stream item converts, rather than failing for a vanished file.
    EXPECT_TRUE(Row(0).IsDownloaded);
    Core->DownloadAll();
    ASSERT_FALSE(Jobs.Jobs.empty());
    EXPECT_NE(Row(0).Status, "Error") << Row(0).Error;
}

TEST_F(Settings_, CatalogueReloadAfterAnUpdate)
{
    struct Case {
        bool fileExists;
        bool loaded;
        bool jobs;
        TServiceUpdaterResult result;
        std::vector<std::string> log;
        std::vector<std::string> messages;
    };
    Create();
    const std::string file = Catalogue.File;
    const Case rows[] = {
        {false, false, false, surFailed, {}, {"cSErrorFailedToUpdate"}},
        {true, false, false, surOK, {"initialize " + file}, {}},
        {true, true, true, surOK, {"initialize " + file + " forced"}, {}},
        {true, true, false, surNoUpdates, {"finalize", "initialize " + file}, {}},
    };
    for (const Case& r : rows) {
        Create();
        if (r.fileExists) {
            Home.Put("Services.zip.enc", "x");
        } else {
            DeleteFile(file);
        }
        Catalogue.Loaded = r.loaded;
        Catalogue.Log.clear();
        Dialogs.Messages.clear();
        AddItems({"a"});
        if (r.jobs) Core->DownloadAll();
        Core->OnServiceUpdaterDone(r.result);
        EXPECT_EQ(Catalogue.Log, r.log);
        EXPECT_EQ(Dialogs.MessageKeys(), r.messages);
        for (FakeJob* j : Jobs.Running(true)) {
            Core->AbortNode(Row(0));
            j->End();
        }
    }
    Dialogs.Log.clear();
    Core->miUpdateClick();
    EXPECT_EQ(Dialogs.Log, std::vector<std::string>{"update without version check"});
}

}  // namespace
}  // namespace reelwink::test

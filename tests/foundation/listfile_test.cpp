/*
 * Tests how the download list is written as XML, read back, and saved to disk. Records built by
 * Item go out through ArrayToXML, ListFileText or SaveListFile and come back through XMLToArray.
 * The reader checks each temporary path against a list of temporary folders and against what is on
 * disk, and clears it when it does not pass. Saves are expected to replace the file whole, keep
 * links and permissions as stated, and leave nothing beside the list. Each test works in its own
 * ScratchHome folder. One test changes the process-wide options and puts them back, and one forks
 * a child that it kills in the middle of saving.
 */
#include "foundation/ListFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <random>
#include <thread>

#include "foundation/FMXObjs.h"
#include "foundation/FileUtils.h"
#include "foundation/ListJournal.h"
#include "foundation/Types.h"
#include "platform/rtl/WideString.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::ReadTextFile;
using test::ScratchHome;
using test::WriteTextFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;


// The form the reader accepts for a temporary name: 32 upper-case hexadecimal digits and a short
// extension, as the IsOwnTempFilePath cases below show. Tests put it directly in a folder they
// pass as a temporary folder, so that the path is kept when the list is read.
constexpr const char* kTempName = "0123456789ABCDEF0123456789ABCDEF.tmp";

// Only the address and the name are set. Every other field keeps its default, which the writer
// leaves out, as the bare row in the attribute test shows.
std::shared_ptr<TTreeViewRecord> Item(const std::string& URL, const std::string& Name) {
  auto R = std::make_shared<TTreeViewRecord>();
  R->URL = URL;
  R->Name = Name;
  return R;
}

// The stored fields of a record, for comparing whole records.
auto Stored(const TTreeViewRecord& R) {
  // FirstAnswer is read through "->" even on records that never set it, such as the empty ones in
  // the round-trip test, so a fresh record must allow that. Aborted and Paused are left out; the
  // read test expects them to be false after loading.
  return std::make_tuple(R.URL, R.Name, R.Progress, R.Status, R.TempFilename, R.Filename,
                         R.IsDownloaded, R.IsConverted, R.Error, R.Format, R.Folder, R.FileSize,
                         R.FirstAnswer->Validator, R.FirstAnswer->TotalSize, R.FirstAnswer->ContentType,
                         R.FirstAnswer->ETag, R.FirstAnswer->LastModified);
}

// EXPECT rather than ASSERT, so a failed read is reported and the test still goes on with whatever
// items came back. An empty folder list means no temporary path is kept, which is what the
// untrusted read near the end of the hostile-path test relies on.
TTreeViewArray Load(const std::string& Path, const std::vector<std::string>& TempFolders = {}) {
  TTreeViewArray Items;
  std::string Error;
  EXPECT_TRUE(XMLToArray(Path, Items, TempFolders, &Error)) << Error;
  return Items;
}

// Each round saves what the previous round read. A single escaping or decoding slip would
// therefore change the data again in the next round, and the comparison with the round before
// would catch it. The name holds XML markup, a CDATA end, a comment end and text that looks like
// entities, all of which must come back as written.
TEST(ListFile, AwkwardTextsSurviveThreeSaveAndLoadRounds) {
  ScratchHome Dir;
  std::string TempFile = Dir.Root() + "/" + kTempName;
  auto Full = Item("https://example.com/watch?v=a1&list=b2&x=\"q\"",
                   "He said \"hi\" & it's <b>bold</b> \t tab\nline\r\nwindows ]]> --> &amp; &#65;");
  Full->Progress = 42;
  Full->Status = "Downloading";
  Full->TempFilename = TempFile;
  Full->Filename = "/home/u/Видео/日本語 ファイル.mp4";
  Full->IsDownloaded = true;
  Full->IsConverted = true;
  Full->Error = "Ошибка: «quote» \x7F control";
  Full->Format = "MP4 (H.264 & AAC)";
  Full->Folder = "/home/u/a folder with 'quotes'";
  Full->FileSize = 5'000'000'000;  // above 4 GiB
  Full->FirstAnswer = TFirstAnswer{"\"etag & <co>\"", 5'000'000'000, "video/mp4; codecs=\"avc1\"",
                                   "W/\"weak & <co>\"", "Mon, 01 Jan 2024 00:00:00 GMT"};
  // Empty and all-space values must come back as they went in, neither dropped nor trimmed.
  auto Empty = Item("", "");
  auto Spaces = Item("  leading and trailing  ", "   ");
  TTreeViewArray Items{Full, Empty, Spaces};

  std::string Path = Dir.Path("list.xml");
  for (int Round = 0; Round < 3; ++Round) {
    std::string Error;
    ASSERT_TRUE(SaveListFile(Path, Items, &Error)) << Error;
    // Dir.Root() is given as a temporary folder, so Full's own-form TempFilename passes the
    // reader's check and takes part in the comparison.
    TTreeViewArray Read = Load(Path, {Dir.Root()});
    ASSERT_EQ(Read.size(), 3u);
    for (size_t I = 0; I < Read.size(); ++I) {
      EXPECT_EQ(Stored(*Read[I]), Stored(*Items[I])) << "round " << Round << " item " << I;
    }
    // Later rounds save records that came from the reader, not the ones built by hand.
    Items = Read;
  }
  std::string Text = ReadTextFile(Path).value_or("");
  // rfind with position 0 only matches at the start, so this checks that the text begins with the
  // mark and the declaration.
  EXPECT_EQ(Text.rfind("\xEF\xBB\xBF<?xml", 0), 0u) << "UTF-8 byte-order mark, then the declaration";
}

// One bare row first, then one row with every field, which fixes the order of the attributes
// (Progress comes between Link and Name). Then one field at a time. Each expected string ends in "
// />", so a substring match also shows that no other attribute was written. FileSize -1 still
// appears, so the writer's condition for it is not "greater than zero".
TEST(ListFile, EachAttributeIsWrittenOnlyUnderItsCondition) {
  std::string Xml;
  auto Bare = Item("u", "n");
  ASSERT_TRUE(ArrayToXML({Bare}, Xml));
  EXPECT_THAT(Xml, HasSubstr(R"(<row Link="u" Name="n" />)"));

  // Every field set to a value that is written: the attributes appear in this order.
  auto Full = Item("u", "n");
  Full->Progress = 1;
  Full->Status = "s";
  Full->TempFilename = "t";
  Full->Filename = "f";
  Full->Folder = "d";
  Full->IsDownloaded = true;
  Full->IsConverted = true;
  Full->Error = "e";
  Full->FileSize = -1;
  Full->Format = "m";
  // The quotes in the validator and in the ETag must come out as &quot; inside the attribute
  // values.
  Full->FirstAnswer = TFirstAnswer{"\"v\"", 7, "video/mp4", "W/\"w\"", "Mon, 01 Jan 2024 00:00:00 GMT"};
  ASSERT_TRUE(ArrayToXML({Full}, Xml));
  EXPECT_THAT(Xml, HasSubstr(R"(<row Link="u" Progress="1" Name="n" Status="s" TempFilePath="t" )"
                             R"(FilePath="f" Folder="d" IsDownloaded="True" IsConverted="True" )"
                             R"(Error="e" FileSize="-1" Format="m" Validator="&quot;v&quot;" TotalSize="7" )"
                             R"(ContentType="video/mp4" ETag="W/&quot;w&quot;" )"
                             R"(LastModified="Mon, 01 Jan 2024 00:00:00 GMT" />)"));

  // One field at a time: only the address, the name and that field's attribute.
  struct Case {
    // A plain function pointer. The case lambdas capture nothing, so they convert to it.
    void (*Set)(TTreeViewRecord&);
    const char* Row;
  } Cases[] = {
      {[](TTreeViewRecord& R) { R.Progress = 100; }, R"(<row Link="" Progress="100" Name="" />)"},
      {[](TTreeViewRecord& R) { R.Status = "OK"; }, R"(<row Link="" Name="" Status="OK" />)"},
      {[](TTreeViewRecord& R) { R.IsDownloaded = true; }, R"(<row Link="" Name="" IsDownloaded="True" />)"},
      {[](TTreeViewRecord& R) { R.IsConverted = true; }, R"(<row Link="" Name="" IsConverted="True" />)"},
      {[](TTreeViewRecord& R) { R.FileSize = 4'294'967'296; },
       R"(<row Link="" Name="" FileSize="4294967296" />)"},
      {[](TTreeViewRecord& R) { R.Format = "AVI"; }, R"(<row Link="" Name="" Format="AVI" />)"},
      {[](TTreeViewRecord& R) { R.FirstAnswer.Edit().Validator = "Mon, 01 Jan 2024 00:00:00 GMT"; },
       R"(<row Link="" Name="" Validator="Mon, 01 Jan 2024 00:00:00 GMT" />)"},
      {[](TTreeViewRecord& R) { R.FirstAnswer.Edit().TotalSize = 3'000'000'000; },
       R"(<row Link="" Name="" TotalSize="3000000000" />)"},
      {[](TTreeViewRecord& R) { R.FirstAnswer.Edit().ContentType = "video/webm"; },
       R"(<row Link="" Name="" ContentType="video/webm" />)"},
      {[](TTreeViewRecord& R) { R.FirstAnswer.Edit().ETag = "W/\"x\""; }, R"(<row Link="" Name="" ETag="W/&quot;x&quot;" />)"},
      {[](TTreeViewRecord& R) { R.FirstAnswer.Edit().LastModified = "Tue, 02 Jan 2024 00:00:00 GMT"; },
       R"(<row Link="" Name="" LastModified="Tue, 02 Jan 2024 00:00:00 GMT" />)"},
  };
  // Every case starts from a fresh empty record, so only that case's field is set. The FirstAnswer
  // cases go through Edit() and must still bring only their own attribute.
  for (const Case& C : Cases) {
    auto R = Item("", "");
    C.Set(*R);
    ASSERT_TRUE(ArrayToXML({R}, Xml));
    EXPECT_THAT(Xml, HasSubstr(C.Row));
  }

  // The document is a "Data" root with one row per item, in order.
  ASSERT_TRUE(ArrayToXML({Item("1", ""), Item("2", ""), Item("3", "")}, Xml));
  // The row order and the root name are checked on the parsed document, so the layout of the text
  // does not matter here.
  auto Doc = std::make_unique<pugi::xml_document>();
  ASSERT_TRUE(Doc->load_string(Xml.c_str()));
  EXPECT_STREQ(Doc->document_element().name(), "Data");
  std::vector<std::string> Links;
  for (auto Row : Doc->document_element().children("row")) Links.push_back(Row.attribute("Link").value());
  EXPECT_THAT(Links, ElementsAre("1", "2", "3"));
  // An empty array still gives a document: an empty Data root, written self-closed.
  ASSERT_TRUE(ArrayToXML({}, Xml));
  EXPECT_THAT(Xml, HasSubstr("<Data />"));
}

// The root may have any name. ROW and Row count as rows, so the element name is compared without
// regard to case. Attribute names are compared with case, so "link" is ignored. Other elements,
// comments and text are skipped, and a row inside a row is not an item.
TEST(ListFile, ReadingRulesForElementsNumbersAndFlags) {
  ScratchHome Dir;
  std::string Path = Dir.Put("list.xml", R"(<?xml version="1.0"?>
<anything>
  <!-- a comment -->
  <ROW Link="x"/>
  <other Link="skipped"/>
  text between
  <Row link="lower-case attribute names do not count" Name="n"/>
  <row Link="y" Progress="250" FileSize="9223372036854775807" IsDownloaded="1" IsConverted="TRUE"/>
  <row Link="z" Progress="-5" FileSize="12abc" IsDownloaded="yes" IsConverted="0"/>
  <row Link="w" Progress=" 7 " FileSize="99999999999999999999" IsDownloaded="0.5" IsConverted="False"/>
  <row><row Link="nested rows are not items"/></row>
</anything>)");
  // The six items are ROW, Row, the rows y, z and w, and the outer row that holds the nested one.
  TTreeViewArray Items = Load(Path);
  ASSERT_EQ(Items.size(), 6u);
  EXPECT_EQ(Items[0]->URL, "x");
  // The lower-case "link" attribute was not read, so this row has a name but no address.
  EXPECT_EQ(Items[1]->URL, "");
  EXPECT_EQ(Items[1]->Name, "n");
  EXPECT_EQ(Items[2]->Progress, 100);  // percentages are clamped
  // The largest int64 value is read exactly.
  EXPECT_EQ(Items[2]->FileSize, INT64_MAX);
  EXPECT_TRUE(Items[2]->IsDownloaded);
  EXPECT_TRUE(Items[2]->IsConverted);
  // -5 is clamped to the lower end, just as 250 was clamped to 100.
  EXPECT_EQ(Items[3]->Progress, 0);
  EXPECT_EQ(Items[3]->FileSize, 0);  // not a number
  EXPECT_FALSE(Items[3]->IsDownloaded);
  EXPECT_FALSE(Items[3]->IsConverted);
  // Spaces around the number are accepted.
  EXPECT_EQ(Items[4]->Progress, 7);
  EXPECT_EQ(Items[4]->FileSize, 0);  // out of range
  // "0.5" is expected to set the flag, while "yes" and "0" are not.
  EXPECT_TRUE(Items[4]->IsDownloaded);
  EXPECT_FALSE(Items[4]->IsConverted);
  // The outer row is an item without an address. The row nested in it is not read at all.
  EXPECT_EQ(Items[5]->URL, "");
  // These states are not part of the file, so every loaded item starts with them cleared.
  for (const auto& R : Items) {
    EXPECT_FALSE(R->Aborted);
    EXPECT_FALSE(R->Paused);
  }
}

// For each broken text, the read must fail, leave no items, and give an error that names both the
// cause and the file. "truncated" cuts the last 12 characters off a list that is otherwise good.
// "binary" is built with an explicit length so that its NUL byte is kept.
TEST(ListFile, BadFilesGiveAClearErrorAndNoItems) {
  ScratchHome Dir;
  std::string Good;
  ArrayToXML({Item("https://a.example/1", "one"), Item("https://a.example/2", "two")}, Good);
  struct Case {
    const char* Name;
    std::string Text;
    const char* Error;
  } Cases[] = {
      {"truncated", Good.substr(0, Good.size() - 12), "list file"},
      {"malformed", "<Data><row Link=\"a\"></Data>", "mismatch"},
      {"attribute", "<Data><row Link=a/></Data>", "attribute"},
      {"empty", "", "No document element"},
      {"comment only", "<!-- nothing -->", "No document element"},
      {"binary", std::string("\x00\x01\x02\xff", 4), "list file"},
  };
  for (const Case& C : Cases) {
    std::string Path = Dir.Put(C.Name, C.Text);
    // The array starts with one item, to show that a failed read empties it rather than leaving
    // old or partly read items.
    TTreeViewArray Items{Item("kept?", "")};
    std::string Error;
    EXPECT_FALSE(XMLToArray(Path, Items, {}, &Error)) << C.Name;
    EXPECT_TRUE(Items.empty()) << C.Name;
    EXPECT_THAT(Error, HasSubstr(C.Error)) << C.Name;
    EXPECT_THAT(Error, HasSubstr(Path)) << C.Name;
  }
  TTreeViewArray Items;
  std::string Error;
  EXPECT_FALSE(XMLToArray(Dir.Path("missing.xml"), Items, {}, &Error));
  EXPECT_THAT(Error, HasSubstr("missing.xml"));
  // A folder passed as the list is refused with its own message, not parsed.
  EXPECT_FALSE(XMLToArray(Dir.Root(), Items, {}, &Error));
  EXPECT_THAT(Error, HasSubstr("not a regular file"));

  // The main window appends only what a successful read gives: its list stays unchanged.
  TTreeViewRecordsCollection List;
  List.Add(Item("existing", ""));
  // The return value alone decides whether the main window appends anything.
  if (XMLToArray(Dir.Path("truncated"), Items, {})) List.Append(Items);
  EXPECT_EQ(List.Count(), 1);
}

// A path is accepted only when it lies directly in one of the folders, with or without a trailing
// slash on the folder, and when its name is exactly 32 upper-case hexadecimal digits and one short
// extension. Subfolders, "..", a folder whose name only starts the same way, and relative or empty
// paths are all refused.
TEST(ListFile, TemporaryPathsOnlyInOurOwnFormInsideTheTemporaryFolder) {
  const std::vector<std::string> Folders{"/var/cache/rw/tmp/", "/other/tmp"};
  struct Case {
    std::string Path;
    bool Accepted;
  } Cases[] = {
      {"/var/cache/rw/tmp/0123456789ABCDEF0123456789ABCDEF.tmp", true},
      {"/other/tmp/FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF.tmp", true},
      {"/var/cache/rw/tmp/0123456789ABCDEF0123456789ABCDEF.mp4", true},   // any short extension
      {"/var/cache/rw/tmp/0123456789abcdef0123456789ABCDEF.tmp", false},  // lower case
      {"/var/cache/rw/tmp/0123456789ABCDEF0123456789ABCDE.tmp", false},   // 31 digits
      {"/var/cache/rw/tmp/0123456789ABCDEF0123456789ABCDEF0.tmp", false},
      {"/var/cache/rw/tmp/0123456789ABCDEF0123456789ABCDEF.tmp.sh", false},
      {"/var/cache/rw/tmp/0123456789ABCDEF0123456789ABCDEF.tmp/x", false},
      {"/var/cache/rw/tmp/0123456789ABCDEF0123456789ABCDEG.tmp", false},
      {"/var/cache/rw/tmp/sub/0123456789ABCDEF0123456789ABCDEF.tmp", false},
      {"/var/cache/rw/tmp/../../../home/u/0123456789ABCDEF0123456789ABCDEF.tmp", false},
      {"/var/cache/rw/tmpX/0123456789ABCDEF0123456789ABCDEF.tmp", false},
      {"/var/cache/rw/0123456789ABCDEF0123456789ABCDEF.tmp", false},
      {"0123456789ABCDEF0123456789ABCDEF.tmp", false},
      {"/home/u/.bashrc", false},
      {"", false},
  };
  for (const Case& C : Cases) EXPECT_EQ(IsOwnTempFilePath(C.Path, Folders), C.Accepted) << C.Path;
  // With no folders, nothing is accepted.
  EXPECT_FALSE(IsOwnTempFilePath("/x/0123456789ABCDEF0123456789ABCDEF.tmp", {}));
  // An empty folder name does not make the root folder acceptable.
  EXPECT_FALSE(IsOwnTempFilePath("/0123456789ABCDEF0123456789ABCDEF.tmp", {""}));
}

// GetDefaultTempFolder lies under the scratch home and ends in a separator, since kTempName is
// appended to it without one. The two-argument XMLToArray is expected to accept the default folder
// at all times, and the folder chosen in the options only while it is chosen.
TEST(ListFile, TheProgramsTemporaryFoldersAreTrustedByDefault) {
  ScratchHome Home;
  std::string Default = GetDefaultTempFolder();
  ASSERT_FALSE(Default.empty());
  ASSERT_EQ(Default.rfind(Home.Root(), 0), 0u) << Default;
  std::string Chosen = Home.Path("chosen");
  std::string InDefault = Default + kTempName;
  std::string InChosen = Chosen + "/" + kTempName;
  std::string Path = Home.Put("list.xml", "<Data><row Link=\"a\" TempFilePath=\"" + InDefault + "\"/>"
                                           "<row Link=\"b\" TempFilePath=\"" + InChosen + "\"/></Data>");
  auto Read = [&Path] {
    TTreeViewArray Items;
    EXPECT_TRUE(XMLToArray(Path, Items));
    return std::make_pair(Items.at(0)->TempFilename, Items.at(1)->TempFilename);
  };
  // The chosen folder is not in the options yet, so its path is cleared.
  EXPECT_EQ(Read(), std::make_pair(InDefault, std::string()));
  std::string Before = Options()->TempFolder;
  ChangeOptions([&](TOptionGlobals& O) { O.TempFolder = Chosen; });
  EXPECT_EQ(Read(), std::make_pair(InDefault, InChosen));
  // The option is put back, so later tests see the folder they started with.
  ChangeOptions([&](TOptionGlobals& O) { O.TempFolder = Before; });
}

// A temporary path that does not pass is cleared. When that happens, a downloaded item that is not
// converted loses its download flag but keeps its status. A converted item keeps its flags and
// output file, but loses the total size that was reported for the dropped file. Row c's ".." path
// is refused even though it would lead back into the folder.
TEST(ListFile, HostileTemporaryPathsAreDroppedSoTheItemDownloadsAfresh) {
  ScratchHome Dir;
  std::string Own = Dir.Root() + "/" + kTempName;
  std::string Path = Dir.Put("list.xml", "<Data>"
      "<row Link=\"a\" TempFilePath=\"" + Own + "\" IsDownloaded=\"True\"/>"
      "<row Link=\"b\" TempFilePath=\"/home/u/.profile\" IsDownloaded=\"True\" Status=\"OK\"/>"
      "<row Link=\"c\" TempFilePath=\"" + Dir.Root() + "/../" + kTempName + "\"/>"
      "<row Link=\"d\" TempFilePath=\"/etc/passwd\" IsDownloaded=\"True\" IsConverted=\"True\" "
      "FilePath=\"/out/d.mp4\" TotalSize=\"5\"/>"
      "</Data>");
  TTreeViewArray Items = Load(Path, {Dir.Root()});
  ASSERT_EQ(Items.size(), 4u);
  EXPECT_EQ(Items[0]->TempFilename, Own);
  EXPECT_TRUE(Items[0]->IsDownloaded);
  EXPECT_EQ(Items[1]->TempFilename, "");
  EXPECT_FALSE(Items[1]->IsDownloaded);  // its download has to be made again
  EXPECT_EQ(Items[1]->Status, "OK");
  EXPECT_EQ(Items[2]->TempFilename, "");
  EXPECT_EQ(Items[3]->TempFilename, "");
  EXPECT_EQ(Items[3]->FirstAnswer->TotalSize, 0) << "what was said of a dropped file goes with it";
  EXPECT_TRUE(Items[3]->IsDownloaded);  // finished items keep their state and output file
  EXPECT_EQ(Items[3]->Filename, "/out/d.mp4");

  // Without any known temporary folder no path is trusted.
  TTreeViewArray Untrusted = Load(Path, {});
  EXPECT_EQ(Untrusted[0]->TempFilename, "");
}

// What stands under an own-form temporary path must be a regular file of this user; a link
// (which a resumed download would append through) or anything else counts as absent.
TEST(ListFile, TemporaryPathsThatAreLinksOrOtherFilesCountAsAbsent) {
  // Outside is the target of the links in these cases, and the file that becomes a second hard
  // link.
  ScratchHome Dir;
  const std::string Outside = Dir.Put("outside.mp4", "not ours to append to");
  struct Case {
    const char* Why;
    std::function<void(const std::string&)> Make;
    bool Kept;
  } Cases[] = {
      {"a regular file of ours", [&](const std::string& P) { WriteTextFile(P, "part"); }, true},
      {"nothing there yet", [](const std::string&) {}, true},
      {"a second hard link of ours", [&](const std::string& P) { ASSERT_EQ(::link(Outside.c_str(), P.c_str()), 0); }, true},
      {"a link to a file elsewhere", [&](const std::string& P) { ASSERT_EQ(::symlink(Outside.c_str(), P.c_str()), 0); }, false},
      {"a link to nothing", [&](const std::string& P) { ASSERT_EQ(::symlink(Dir.Path("none").c_str(), P.c_str()), 0); }, false},
      {"a pipe", [](const std::string& P) { ASSERT_EQ(::mkfifo(P.c_str(), 0600), 0); }, false},
      {"a folder", [](const std::string& P) { ASSERT_EQ(::mkdir(P.c_str(), 0700), 0); }, false},
  };
  std::string Rows;
  std::vector<std::string> Names;
  // The last digit is the case index, which keeps each name at 32 hexadecimal digits as long as
  // there are fewer than ten cases. Case 3, for example, gives "...0123456789ABCDE3.tmp".
  for (size_t I = 0; I < std::size(Cases); ++I) {
    Names.push_back(Dir.Path("0123456789ABCDEF0123456789ABCDE" + std::to_string(I) + ".tmp"));
    Cases[I].Make(Names.back());
    Rows += "<row Link=\"" + std::to_string(I) + "\" TempFilePath=\"" + Names.back() + "\" IsDownloaded=\"True\"/>";
  }
  // The scratch folder is the temporary folder, so only what stands under each name decides
  // whether the path is kept.
  TTreeViewArray Items = Load(Dir.Put("list.xml", "<Data>" + Rows + "</Data>"), {Dir.Root()});
  ASSERT_EQ(Items.size(), std::size(Cases));
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(Cases[I].Why);
    EXPECT_EQ(Items[I]->TempFilename, Cases[I].Kept ? Names[I] : "");
    // The download flag goes with the path: when the path is cleared, the item is no longer
    // counted as downloaded.
    EXPECT_EQ(Items[I]->IsDownloaded, Cases[I].Kept);
  }
}

// A new list is saved with mode 0600. Saving again over a copy someone made readable sets 0600
// again. A save into a folder that cannot be written fails, names the file and leaves the old
// text. A save that hits a size limit while writing fails the same way. A missing parent folder
// gives an error that names the folder.
TEST(ListFile, SavingReplacesTheFileWholeOrNotAtAll) {
  ScratchHome Home;
  std::string Save = Home.Path("Save");
  ASSERT_EQ(::mkdir(Save.c_str(), 0700), 0);
  std::string Path = Save + "/Default.xml";
  ASSERT_TRUE(SaveListFile(Path, {Item("old", "")}));
  struct stat St {};
  ASSERT_EQ(::stat(Path.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u) << "a new list is for its owner alone";
  ASSERT_EQ(::chmod(Path.c_str(), 0644), 0);
  ASSERT_TRUE(SaveListFile(Path, {Item("new", ""), Item("second", "")}));
  EXPECT_EQ(Load(Path).size(), 2u);
  ASSERT_EQ(::stat(Path.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u) << "a list readable by others becomes its owner's alone";

  // A folder that cannot be written: the save fails, says why, and the old list stays.
  std::string Before = ReadTextFile(Path).value_or("");
  ASSERT_EQ(::chmod(Save.c_str(), 0500), 0);
  std::string Error;
  bool Saved = SaveListFile(Path, {Item("lost", "")}, &Error);
  ::chmod(Save.c_str(), 0700);
  // Root ignores the folder's mode bits, so for root the save may succeed and these checks do not
  // apply.
  if (::geteuid() != 0) {
    EXPECT_FALSE(Saved);
    EXPECT_THAT(Error, HasSubstr(Path));
    EXPECT_EQ(ReadTextFile(Path).value_or(""), Before);
  }
  // A disk that fills up while the list is saved: the save fails and says why, and the list
  // saved before stays whole.
  Before = ReadTextFile(Path).value_or("");
  TTreeViewArray Many;
  // 2000 names of 100 characters are 200,000 bytes of text alone, well over the 64 KiB limit
  // below, so the write must fail partway through.
  for (int I = 0; I < 2000; ++I) Many.push_back(Item("http://h/" + std::to_string(I), std::string(100, 'n')));
  {
    // The limit only lasts for this block, so the reads after it are not limited.
    test::FileSizeLimit Full(64 * 1024);
    Saved = SaveListFile(Path, Many, &Error);
  }
  EXPECT_FALSE(Saved);
  EXPECT_THAT(Error, HasSubstr(Path));
  EXPECT_EQ(ReadTextFile(Path).value_or(""), Before);

  // Nothing but the list is left in the folder.
  std::vector<std::string> Names;
  // No temporary file from either failed save is left in the folder.
  for (const auto& E : std::filesystem::directory_iterator(Save)) Names.push_back(E.path().filename());
  EXPECT_THAT(Names, ElementsAre("Default.xml"));

  EXPECT_FALSE(SaveListFile(Home.Path("no/such/folder/list.xml"), {}, &Error));
  EXPECT_THAT(Error, HasSubstr("no/such/folder"));
}

// The list's text is written straight from the items, and reads as pugixml's own writing of the
// document the rows make (TreeViewRecord2XML, as the journal's lines are made): byte for byte,
// for every field, every character below 0x80, text that is not UTF-8 and the numbers' extremes.
TEST(ListFile, TheListTextIsPugixmlsWritingOfItsRows) {
  // The expected text is built with pugixml: a declaration, a Data root, a Kept attribute only
  // when the mark is not empty, one row per item from TreeViewRecord2XML, a two-space indent and a
  // byte-order mark. Every holds each character from 1 to 0x7F. Format carries a NUL through its
  // explicit length of 5, and the numbers sit at both int64 extremes.
  std::string Every;
  for (int C = 1; C < 0x80; ++C) Every += static_cast<char>(C);
  auto Full = Item("http://h/?a=1&b=<2>&c=\"3\"&d='4'", Every);
  Full->Progress = -7;
  Full->Status = "Downloading";
  Full->TempFilename = "/tmp/x y\tz";
  Full->Filename = "/out/Видео «日本語».mp4";
  Full->Folder = "/out";
  Full->IsDownloaded = Full->IsConverted = true;
  Full->Error = "caf\xE9 \xFF";
  Full->FileSize = std::numeric_limits<int64_t>::min();
  Full->Format = std::string("MP4\0x", 5);
  Full->FirstAnswer = TFirstAnswer{"etag", std::numeric_limits<int64_t>::max(), "video/mp4", "\"e\"", "Tue, 1 Jan"};
  struct Case {
    const char* Why;
    TTreeViewArray Items;
    std::string Mark;
  } Cases[] = {
      {"no items", {}, ""},
      {"no items, with the mark", {}, "0123abcd:42"},
      {"a missing item is left out", {nullptr}, "k:1"},
      {"a minimal item", {Item("x", "")}, ""},
      {"every field and awkward text", {Full, Item("second", "2"), nullptr, Item("", "")}, "feed:7"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    pugi::xml_document Doc;
    pugi::xml_node Decl = Doc.append_child(pugi::node_declaration);
    Decl.append_attribute("version").set_value("1.0");
    Decl.append_attribute("encoding").set_value("UTF-8");
    Doc.append_child("Data");
    if (!C.Mark.empty()) Doc.document_element().append_attribute("Kept").set_value(C.Mark.c_str());
    for (const auto& R : C.Items)
      if (R) TreeViewRecord2XML(Doc, *R);
    std::ostringstream Pugi;
    Doc.save(Pugi, "  ", pugi::format_indent | pugi::format_write_bom, pugi::encoding_utf8);
    EXPECT_EQ(ListFileText(C.Items, C.Mark), Pugi.str());
    std::string Plain;
    ASSERT_TRUE(ArrayToXML(C.Items, Plain));
    // ArrayToXML gives the same text as ListFileText without a mark, apart from the three-byte
    // UTF-8 byte-order mark that ListFileText puts first.
    EXPECT_EQ("\xEF\xBB\xBF" + Plain, ListFileText(C.Items, ""));
  }
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& Folder) {
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Folder)) Names.push_back(E.path().filename());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// A leading '@' in Link stands for an absolute path under the scratch folder. chain.xml is made in
// every case but only the third uses it: Save/Default.xml leads to chain.xml, which leads to
// elsewhere/list.xml relative to the scratch root. "../elsewhere/..." is resolved from Save. After
// each save, the link must keep its text, and the file it leads to must hold the new list with
// mode 0600. Neither folder may hold anything else.
TEST(ListFile, SavingThroughASymbolicLinkReplacesTheFileItLeadsTo) {
  struct Case {
    const char* Why;
    std::string Link;     // where the link at "Save/Default.xml" points
    std::string Target;   // the file that gets the list, relative to the scratch folder
    bool TargetExists;
  } Cases[] = {
      {"a link into another folder, absolute", "@/elsewhere/list.xml", "elsewhere/list.xml", true},
      {"a relative link", "../elsewhere/list.xml", "elsewhere/list.xml", true},
      {"a link to a link", "@/chain.xml", "elsewhere/list.xml", true},
      {"a link to a file not made yet", "../elsewhere/new.xml", "elsewhere/new.xml", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    ScratchHome Home;
    ASSERT_EQ(::mkdir(Home.Path("Save").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Home.Path("elsewhere").c_str(), 0700), 0);
    if (C.TargetExists) {
      // The target is made by a save, so it already has the mode and form a list has. Only the
      // fourth case leaves it to the save through the link.
      ASSERT_TRUE(SaveListFile(Home.Path(C.Target), {Item("old", "")}));
    }
    ASSERT_EQ(::symlink("elsewhere/list.xml", Home.Path("chain.xml").c_str()), 0);
    // substr(1) keeps the slash, so "@/chain.xml" becomes the scratch root followed by
    // "/chain.xml".
    const std::string Link = C.Link[0] == '@' ? Home.Root() + C.Link.substr(1) : C.Link;
    const std::string List = Home.Path("Save/Default.xml");
    ASSERT_EQ(::symlink(Link.c_str(), List.c_str()), 0);

    std::string Error;
    ASSERT_TRUE(SaveListFile(List, {Item("new", ""), Item("second", "")}, &Error)) << Error;
    struct stat St {};
    ASSERT_EQ(::lstat(List.c_str(), &St), 0);
    EXPECT_TRUE(S_ISLNK(St.st_mode)) << "the link stays a link";
    EXPECT_EQ(std::filesystem::read_symlink(List).string(), Link);
    EXPECT_EQ(Load(Home.Path(C.Target)).size(), 2u) << "the file it leads to has the new list";
    EXPECT_EQ(Load(List).size(), 2u);
    ASSERT_EQ(::stat(Home.Path(C.Target).c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_THAT(NamesIn(Home.Path("Save")), ElementsAre("Default.xml")) << "nothing written beside the link";
    EXPECT_THAT(NamesIn(Home.Path("elsewhere")), ElementsAre(std::filesystem::path(C.Target).filename().string()));
  }
  // A loop of links is an error, and nothing is written.
  ScratchHome Home;
  ASSERT_EQ(::mkdir(Home.Path("Save").c_str(), 0700), 0);
  const std::string List = Home.Path("Save/Default.xml");
  // The link leads to itself, so it can never reach a file.
  ASSERT_EQ(::symlink("Default.xml", List.c_str()), 0);
  std::string Error;
  EXPECT_FALSE(SaveListFile(List, {Item("new", "")}, &Error));
  EXPECT_THAT(Error, HasSubstr("Default.xml"));
  EXPECT_THAT(NamesIn(Home.Path("Save")), ElementsAre("Default.xml"));
}

// A save killed at any moment leaves the old list or the new one, and nothing else in the
// folder once the next save has been there: the user chose the folder, and would find large
// hidden files in it. Where the file system has unnamed files, nothing but the list is there
// even while the text is written.
TEST(ListFile, ASaveKilledAtAnyMomentLeavesNothingBesideTheList) {
  ScratchHome Home;
  const std::string Folder = Home.Path("chosen");
  ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
  const std::string List = Folder + "/saved.xml";
  TTreeViewArray Old, New;
  // 20000 items with 60-character names give over a megabyte of text. A save then takes long
  // enough for a kill at a random moment to land during a write.
  for (int I = 0; I < 20000; ++I) {
    Old.push_back(Item("http://h/old/" + std::to_string(I), std::string(60, 'o')));
    New.push_back(Item("http://h/new/" + std::to_string(I), std::string(60, 'n')));
  }
  ASSERT_TRUE(SaveListFile(List, Old));
  std::mt19937 Random(std::random_device{}());
  for (int Round = 0; Round < 12; ++Round) {
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      // The child never leaves this loop; it saves again and again until it is killed. Odd rounds
      // write Old, and even rounds write New.
      for (;;) SaveListFile(List, Round % 2 ? Old : New);
    }
    // A random wait of 0.5 to 60 milliseconds, so the kill lands at a different point of a save in
    // each round.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 60000)(Random)));
    ::kill(Child, SIGKILL);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    // Old and New both hold 20000 items, so either one passes, but a half-written list would not
    // load.
    EXPECT_EQ(Load(List).size(), 20000u) << "round " << Round;
    // The parent's own save must remove anything the killed child left beside the list.
    ASSERT_TRUE(SaveListFile(List, Old));
    EXPECT_THAT(NamesIn(Folder), ElementsAre("saved.xml")) << "round " << Round;
  }

  // This probes whether the folder's file system supports O_TMPFILE. The probe file has no name
  // and is gone once it is closed.
  const int Probe = ::open(Folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (Probe < 0) {
    GTEST_SKIP() << "no unnamed files on this file system";
  }
  ::close(Probe);
  std::vector<std::string> WhileWriting;
  std::string Error;
  // A file written by ReplaceFileWithText comes first. The callback then lists the folder while
  // the new text is being written, and the result must return WriteAll's success.
  ASSERT_TRUE(ReplaceFileWithText(List, "text", Error)) << Error;
  ASSERT_TRUE(ReplaceFileAtomically(List, [&](int Fd) {
    WhileWriting = NamesIn(Folder);
    return WriteAll(Fd, "new text");
  }, Error)) << Error;
  // While the text was being written only the list was visible, so the new text went into a file
  // that had no name yet.
  EXPECT_THAT(WhileWriting, ElementsAre("saved.xml"));
  EXPECT_EQ(ReadTextFile(List).value_or(""), "new text");
}

// Where a save had to write under a name of its own and was killed, the next save in that
// folder removes what it left; never a user's file, another list's, nor a save still running.
TEST(ListFile, TheNextSaveRemovesWhatAKilledSaveOfThatListLeft) {
  ScratchHome Home;
  const std::string List = Home.Path("saved.xml");
  ASSERT_TRUE(SaveListFile(List, {Item("old", "")}));
  // The prefix is the list's own name with a leading dot and ".reelwink-save-" after it, in the
  // same folder. Only names with this prefix and a six-character suffix count as left by a save.
  // ".saved.xml.reelwink-save-notes.txt" has a nine-character suffix, so it stays.
  const std::string Prefix = SaveTemporaryPrefix(List);
  EXPECT_EQ(Prefix, Home.Path(".saved.xml.reelwink-save-"));
  struct Case {
    const char* Why;
    std::string Name;
    bool Stays;
  } Cases[] = {
      {"a killed save's file", ".saved.xml.reelwink-save-Ab12Cd", false},
      {"another killed save's empty file", ".saved.xml.reelwink-save-000000", false},
      {"a save still running in another process", ".saved.xml.reelwink-save-Zz99zZ", true},
      {"another list's", ".other.xml.reelwink-save-Ab12Cd", true},
      {"a user's name of another length", ".saved.xml.reelwink-save-notes.txt", true},
      {"a user's backup", "saved.xml.backup", true},
  };
  // Every case file is made before the save, each holding its own description.
  for (const Case& C : Cases) ASSERT_TRUE(WriteTextFile(Home.Path(C.Name), std::string(C.Why)));
  const int Running = ::open(Home.Path(Cases[2].Name).c_str(), O_RDONLY);
  ASSERT_GE(Running, 0);
  // An exclusive flock marks the file as belonging to a save that is still running. The save must
  // leave a locked file alone, so the lock is held until the save returns.
  ASSERT_EQ(::flock(Running, LOCK_EX), 0);
  ASSERT_TRUE(SaveListFile(List, {Item("new", "")}));
  ::close(Running);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(std::filesystem::exists(Home.Path(C.Name)), C.Stays);
  }
  // The cleanup did not disturb the list: it holds the one new item.
  EXPECT_EQ(Load(List).size(), 1u);
}

// What a strict XML 1.0 reader refuses in Text, found without the writer's own code: bytes
// that are not UTF-8, characters outside XML's set, raw or as character references.
std::vector<std::string> NonXMLCharacters(const std::string& Text) {
  std::vector<std::string> Found;
  const std::u16string Wide = Utf8ToUtf16(Text);
  if (Utf16ToUtf8(Wide) != Text) Found.push_back("bytes that are not UTF-8");
  const auto Allowed = [](unsigned long C) {
    return C == 9 || C == 10 || C == 13 || (C >= 0x20 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) ||
           (C >= 0x10000 && C <= 0x10FFFF);
  };
  for (char16_t C : Wide)
    if ((C < 0xD800 || C > 0xDFFF) && !Allowed(C)) Found.push_back("U+" + std::to_string(C));
  // Character references: "&#N;" and "&#xH;".
  for (size_t At = Text.find("&#"); At != std::string::npos; At = Text.find("&#", At + 2)) {
    const bool Hex = At + 2 < Text.size() && Text[At + 2] == 'x';
    const size_t Digits = At + (Hex ? 3 : 2);
    const size_t End = Text.find(';', Digits);
    // A reference with no ';' after it, or no digits before the ';', is not counted.
    if (End == std::string::npos || End == Digits) continue;
    const unsigned long C = std::stoul(Text.substr(Digits, End - Digits), nullptr, Hex ? 16 : 10);
    if (!Allowed(C)) Found.push_back(Text.substr(At, End + 1 - At));
  }
  return Found;
}

TEST(ListFile, CharactersXMLCannotHoldBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* Why;
    std::string In, Out;
  } Cases[] = {
      {"plain text stays", "Holiday 2024", "Holiday 2024"},
      {"tab, line feed and carriage return stay", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
      {"a title with control characters", "A\x0B" "B\x01" "C", "A" + R + "B" + R + "C"},
      {"a NUL no longer cuts the text", std::string("before\0after", 12), "before" + R + "after"},
      {"escape and unit separator", "\x1B[0m\x1F", R + "[0m" + R},
      {"delete and C1 controls are XML characters", "\x7F\xC2\x85", "\x7F\xC2\x85"},
      {"valid multibyte text stays", "Видео «日本語» \xF0\x9F\x98\x80", "Видео «日本語» \xF0\x9F\x98\x80"},
      {"U+FFFD itself stays", R, R},
      {"U+FFFE and U+FFFF", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF", "a" + R + "b" + R},
      {"an encoded lone surrogate, byte by byte", "\xED\xA0\x80x", R + R + R + "x"},
      {"an overlong slash", "\xC0\xAF", R + R},
      {"a Latin-1 byte", "caf\xE9!", "caf" + R + "!"},
      {"a stray continuation byte", "a\x80" "b", "a" + R + "b"},
      {"a sequence broken off before ASCII is one replacement", "\xE6\x97" "A", R + "A"},
      {"a sequence cut off at the end", "ab\xF0\x9F\x98", "ab" + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"empty", "", ""},
      {"long plain text, read eight bytes at a time", std::string(61, 'x'), std::string(61, 'x')},
      {"a control character deep in plain text", "http://example.org/watch?v=0123\x01" "456789",
       "http://example.org/watch?v=0123" + R + "456789"},
      {"multibyte text deep in plain text", "http://example.org/Видео/\xFF", "http://example.org/Видео/" + R},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    // The cases fix the rules for bytes that are not UTF-8. Each byte of an encoded surrogate, an
    // overlong form or a code above U+10FFFF gives its own replacement. A sequence broken off
    // before an ASCII character gives one replacement, and the ASCII character stays. The
    // 61-character case is 7 blocks of eight bytes and 5 bytes left over, so the last part is read
    // without a full block.
    EXPECT_EQ(XMLCharacterText(C.In), C.Out);
    // The check must report cleaning exactly when the text would change, and never for text that
    // is already fine.
    EXPECT_EQ(NeedsXMLCleaning(C.In), C.In != C.Out);
    // Whatever XMLCharacterText returns must pass the strict check.
    EXPECT_THAT(NonXMLCharacters(C.Out), ::testing::IsEmpty());
  }
}

TEST(ListFile, ListsAndJournalsHoldOnlyXMLCharacters) {
  // A page title with control characters becomes an item's name; an error text with bytes
  // that are not UTF-8; an address with a control character.
  auto Hostile = Item("http://h/a\x01" "b", "A\x0B" "B\x01" "C");
  Hostile->Error = "caf\xE9 \xFF\xFE";
  Hostile->Format = std::string("MP4\0", 4);
  const std::string R = "\xEF\xBF\xBD";

  ScratchHome Dir;
  const std::string Path = Dir.Path("list.xml");
  // The second item shows that a cleaned item does not disturb the ones after it.
  ASSERT_TRUE(SaveListFile(Path, {Hostile, Item("http://h/plain", "Plain")}));
  const std::string Text = ReadTextFile(Path).value_or("");
  EXPECT_THAT(NonXMLCharacters(Text), ::testing::IsEmpty()) << Text;
  TTreeViewArray Read = Load(Path);
  ASSERT_EQ(Read.size(), 2u) << "a strict reader takes the whole list";
  EXPECT_EQ(Read[0]->Name, "A" + R + "B" + R + "C");
  EXPECT_EQ(Read[0]->URL, "http://h/a" + R + "b");
  // Each byte that is not UTF-8 becomes one replacement character: "\xFF\xFE" gives two.
  EXPECT_EQ(Read[0]->Error, "caf" + R + " " + R + R);
  EXPECT_EQ(Read[0]->Format, "MP4" + R);
  EXPECT_EQ(Read[1]->Name, "Plain");

  // Journal lines of both change kinds are cleaned in the same way as the list.
  for (TJournalChange Change : {TJournalChange::Set, TJournalChange::Add}) {
    const std::string Line = JournalLine("token", 1, Change, 0, 0, Hostile.get());
    EXPECT_THAT(NonXMLCharacters(Line), ::testing::IsEmpty()) << Line;
    EXPECT_THAT(Line, HasSubstr("A" + R + "B" + R + "C"));
  }
}

// Append skips null entries: a and b, then c and d from Append, then z inserted at 0, then an
// empty record make six. Delete(5) removes the empty record again. Move(0, 4) takes z from the
// front to the end. IndexOf finds a record by its address, and a null pointer gives -1. The index
// checks throw std::out_of_range for positions outside 0 to 4 after the delete.
TEST(TreeViewRecordsCollection, OwnsIndexesAndWalksItsItemsInOrder) {
  TTreeViewRecordsCollection List;
  EXPECT_TRUE(List.Empty());
  List.Add(Item("a", ""));
  List.Add(Item("b", ""));
  List.Append({Item("c", ""), nullptr, Item("d", "")});
  List.Insert(0, Item("z", ""));
  List.Add();  // a new empty record
  ASSERT_EQ(List.Count(), 6);
  EXPECT_EQ(List.GetRecord(5).URL, "");
  List.Delete(5);

  auto Links = [&List] {
    std::string S;
    for (TTreeViewRecord& R : List) S += R.URL;
    return S;
  };
  EXPECT_EQ(Links(), "zabcd");
  List.Move(0, 4);
  EXPECT_EQ(Links(), "abcdz");
  List.Exchange(0, 1);
  EXPECT_EQ(Links(), "bacdz");
  EXPECT_EQ(List.IndexOf(&List[2]), 2);
  EXPECT_EQ(List.IndexOf(nullptr), -1);

  EXPECT_THROW(List.GetRecord(5), std::out_of_range);
  EXPECT_THROW(List.GetRecord(-1), std::out_of_range);
  EXPECT_THROW(List.Delete(5), std::out_of_range);
  EXPECT_THROW(List.Move(0, 5), std::out_of_range);

  // A job's reference keeps its item alive after the list has let it go.
  std::shared_ptr<TTreeViewRecord> Held = List.Share(0);
  std::weak_ptr<TTreeViewRecord> Other = List.Share(1);
  List.Clear();
  EXPECT_EQ(Held->URL, "b");
  EXPECT_TRUE(Other.expired());

  List.Append({Held});
  // The front of ToArray is the same pointer that was appended, not a copy of the record.
  EXPECT_EQ(List.ToArray().front(), Held);
}

}  // namespace
}  // namespace reelwink

// The journal of a kept list: the changes after the line that names the very list file there
// are applied in order, and nothing else is. A journal of another file (one changed, replaced
// or restored outside the program) is not applied at all; a damaged line or a change that does
// not fit stops the applying; only a last line without its line feed is dropped.
#include "foundation/ListJournal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/FileUtils.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

std::shared_ptr<TTreeViewRecord> Item(const std::string& URL, const std::string& Status = "") {
  auto I = std::make_shared<TTreeViewRecord>();
  I->URL = URL;
  I->Name = "Name of " + URL + "\n\t\"<&>\"";  // every character a line must escape
  I->Status = Status;
  return I;
}

std::vector<std::string> URLs(const TTreeViewArray& Items) {
  std::vector<std::string> Out;
  for (const auto& I : Items) Out.push_back(I->URL + (I->Status.empty() ? "" : "=" + I->Status));
  return Out;
}

TEST(ListJournal, OnlyTheChangesAfterTheLineNamingTheListFileAreApplied) {
  test::ScratchHome Home;
  const std::string List = Home.Path("Default.xml");
  EXPECT_EQ(ListJournalPath(List), Home.Path(".Default.xml.reelwink-journal"));
  const TTreeViewRecord B = *Item("b", "Downloading"), X = *Item("x"), Y = *Item("y");
  const std::string File = ListFileText({Item("a"), Item("b"), Item("c")}, "T:4");
  const std::string Named = JournalListLine("T", 4, File);
  const std::string Line1 = JournalLine("T", 5, TJournalChange::Set, 1, 0, &B);
  const std::string Line2 = JournalLine("T", 6, TJournalChange::Add, 3, 0, &X);
  const std::string Line3 = JournalLine("T", 7, TJournalChange::Move, 3, 0, nullptr);
  const std::string Line4 = JournalLine("T", 8, TJournalChange::Delete, 3, 0, nullptr);
  for (const std::string& L : {Named, Line1, Line2, Line3, Line4}) {
    EXPECT_EQ(L.find('\n'), L.size() - 1) << "one line: " << L;
  }
  // What a compaction after change 6 names, and what a new keeping of the list names.
  const std::string File6 = ListFileText({Item("a"), Item("b", "Downloading"), Item("c"), Item("x")}, "T:6");
  const std::string Named6 = JournalListLine("T", 6, File6);
  const std::string Sed = ListFileText({Item("b"), Item("c")}, "T:4");  // a row taken out by sed -i
  const TTreeViewArray Both{Item("y"), Item("z")};
  // A file without a mark, as another program or an older version wrote it, kept as it is.
  const std::string Foreign = ListFileText({Item("a"), Item("b"), Item("c")}, "");
  const std::string Adopted = JournalListLine("U", 0, Foreign);
  const std::string DelU1 = JournalLine("U", 1, TJournalChange::Delete, 0, 0, nullptr);
  using O = TJournalOutcome;
  struct Case {
    std::string file;
    std::string journal;
    std::vector<std::string> expected;
    O outcome;
    const char* why;
  } Rows[] = {
      {File, Named + Line1 + Line2 + Line3 + Line4, {"x", "a", "b=Downloading"}, O::Applied, "every change, in order"},
      {File, "", {"a", "b", "c"}, O::None, "no journal"},
      {File, Named, {"a", "b", "c"}, O::None, "nothing after the file"},
      {File6, Named + Line1 + Line2 + Named6 + Line3, {"x", "a", "b=Downloading", "c"}, O::Applied,
       "a kill after a compaction's file took the list's place: only what came after it"},
      {File, Named + Line1 + Line2 + Named6 + Line3, {"x", "a", "b=Downloading", "c"}, O::Applied,
       "a kill before it did: everything after the file there"},
      {File6, Named + Line1 + Line2, {"a", "b=Downloading", "c", "x"}, O::None,
       "a kill before the new file was named: the file holds every change"},
      {File, Named + Line1 + JournalListLine("U", 0, File6) + JournalLine("U", 1, TJournalChange::Delete, 0, 0, nullptr),
       {"b=Downloading", "c"}, O::Applied, "a new keeping of the list goes on from where the old one was"},
      {File, Named + Line1 + Line2.substr(0, Line2.size() - 5), {"a", "b=Downloading", "c"}, O::Applied,
       "a last line cut short goes"},
      {File, Named + JournalAddLine("T", 5, 1, Both) + JournalLine("T", 6, TJournalChange::Clear, 0, 0, nullptr) + Line3.substr(0, 9),
       {}, O::Applied, "several rows added as one change, then a clear"},
      {File, Named + JournalAddLine("T", 5, 1, Both), {"a", "y", "z", "b", "c"}, O::Applied, "several rows at once"},
      {File, Named + Line1 + "<set k=\"T\" s=\"6\" i=\"0\"><row Link=\"z\"\n" + Line2, {"a", "b=Downloading", "c"},
       O::Damaged, "a damaged line in the middle: nothing after it"},
      {File, Named + Line1 + Line2.substr(0, Line2.size() / 2) + Line3, {"a", "b=Downloading", "c"}, O::Damaged,
       "a line cut short in the middle, the next glued to it"},
      {File, Named + Line1 + Line3, {"a", "b=Downloading", "c"}, O::Damaged, "a change missing"},
      {File, Named + JournalLine("T", 5, TJournalChange::Set, 9, 0, &Y), {"a", "b", "c"}, O::Damaged,
       "a change that does not fit the list"},
      {Sed, Named + Line1 + Line2, {"b", "c"}, O::NotApplied, "the file was changed outside: its mark is no proof"},
      {File, Line1 + Line2, {"a", "b", "c"}, O::NotApplied, "no line names the file"},
      {File, JournalListLine("U", 4, File) + JournalLine("U", 5, TJournalChange::Delete, 0, 0, nullptr),
       {"a", "b", "c"}, O::NotApplied, "the journal of another keeping"},
      {ListFileText({Item("a"), Item("b"), Item("c")}, ""), Named + Line1, {"a", "b", "c"}, O::NotApplied,
       "a list file without a mark"},
      {Foreign, "", {"a", "b", "c"}, O::None, "a file without a mark, no journal"},
      {Foreign, Adopted + DelU1, {"b", "c"}, O::Applied, "a file without a mark, named by its bytes"},
      {Foreign, Adopted + DelU1 + JournalListLine("U", 1, File6) + JournalLine("U", 2, TJournalChange::Delete, 0, 0, nullptr),
       {"c"}, O::Applied, "a kill before the first file with a mark took its place"},
      {ListFileText({Item("b"), Item("c")}, ""), Adopted + DelU1, {"b", "c"}, O::NotApplied,
       "a file without a mark changed outside"},
      {Foreign, JournalListLine("U", 1, Foreign) + JournalLine("U", 2, TJournalChange::Delete, 0, 0, nullptr),
       {"a", "b", "c"}, O::NotApplied, "a file without a mark is named only where its keeping begins"},
      {File, JournalLine("T", 3, TJournalChange::Delete, 0, 0, nullptr) + JournalLine("T", 4, TJournalChange::Delete, 0, 0, nullptr),
       {"a", "b", "c"}, O::None, "changes the file holds already (a kill right after the file was written)"},
  };
  for (const Case& R : Rows) {
    ASSERT_TRUE(test::WriteTextFile(List, R.file));
    ASSERT_TRUE(test::WriteTextFile(ListJournalPath(List), R.journal));
    TTreeViewArray Read;
    TKeptListState State;
    ASSERT_TRUE(ReadKeptList(List, {}, nullptr, Read, nullptr, &State)) << R.why;
    EXPECT_EQ(URLs(Read), R.expected) << R.why;
    EXPECT_EQ(State.Journal, R.outcome) << R.why;
    // A keeper goes on only after a journal applied whole, or none.
    EXPECT_EQ(State.Token.empty(), R.outcome == O::NotApplied || R.outcome == O::Damaged) << R.why;
    if (!Read.empty()) {
      EXPECT_EQ(Read[0]->Name, "Name of " + Read[0]->URL + "\n\t\"<&>\"") << R.why;
    }
  }
  // A damaged list file is an error whatever its journal holds.
  ASSERT_TRUE(test::WriteTextFile(List, "<Data><row"));
  TTreeViewArray Read;
  std::string Error;
  EXPECT_FALSE(ReadKeptList(List, {}, nullptr, Read, &Error));
  EXPECT_FALSE(Error.empty());
}

// What a keeper that goes on needs: where the journal's whole lines end, and the line that names
// the file when the journal does not name it yet.
TEST(ListJournal, TheStateReadTellsAKeeperWhereToGoOn) {
  test::ScratchHome Home;
  const std::string List = Home.Path("Default.xml");
  const std::string File = ListFileText({Item("a")}, "T:4");
  ASSERT_TRUE(test::WriteTextFile(List, File));
  TTreeViewArray Read;
  TKeptListState State;
  ASSERT_TRUE(ReadKeptList(List, {}, nullptr, Read, nullptr, &State));
  EXPECT_EQ(State.Token, "T");
  EXPECT_EQ(State.Seq, 4u);
  EXPECT_EQ(State.ListLine, JournalListLine("T", 4, File)) << "no journal: the file is named first";

  const std::string Named = JournalListLine("T", 4, File);
  const std::string Line = JournalLine("T", 5, TJournalChange::Delete, 0, 0, nullptr);
  ASSERT_TRUE(test::WriteTextFile(ListJournalPath(List), Named + Line + "<del k="));
  ASSERT_TRUE(ReadKeptList(List, {}, nullptr, Read, nullptr, &State));
  EXPECT_EQ(State.Seq, 5u);
  EXPECT_EQ(State.JournalBytes, Named.size() + Line.size()) << "the cut line lies beyond";
  EXPECT_EQ(State.ListLine, "") << "the journal names the file already";

  // A file without a mark begins a keeping of its own, as it is.
  const std::string Foreign = ListFileText({Item("a")}, "");
  ASSERT_TRUE(test::WriteTextFile(List, Foreign));
  ASSERT_TRUE(test::WriteTextFile(ListJournalPath(List), ""));
  ASSERT_TRUE(ReadKeptList(List, {}, nullptr, Read, nullptr, &State));
  ASSERT_NE(State.Token, "");
  EXPECT_NE(State.Token, "T");
  EXPECT_EQ(State.Seq, 0u);
  EXPECT_EQ(State.ListLine, JournalListLine(State.Token, 0, Foreign));
  TKeptListState Again;
  ASSERT_TRUE(ReadKeptList(List, {}, nullptr, Read, nullptr, &Again));
  EXPECT_NE(Again.Token, State.Token) << "each keeping a token of its own";
}

// Something else than a regular file of this user under the journal's name is never read
// through, and is set aside as it is: a link is renamed, not what it points to.
TEST(ListJournal, AJournalThatIsNotAFileIsSetAsideAsItIs) {
  test::ScratchHome Home;
  const std::string List = Home.Put("Default.xml", ListFileText({Item("a")}, "T:4"));
  const std::string Target = Home.Put("elsewhere", JournalListLine("T", 4, "") +
                                                       JournalLine("T", 5, TJournalChange::Delete, 0, 0, nullptr));
  ASSERT_EQ(::symlink(Target.c_str(), ListJournalPath(List).c_str()), 0);
  TTreeViewArray Read;
  TKeptListState State;
  ASSERT_TRUE(ReadKeptList(List, {}, nullptr, Read, nullptr, &State));
  EXPECT_EQ(URLs(Read), std::vector<std::string>{"a"});
  EXPECT_EQ(State.Journal, TJournalOutcome::NotApplied);
  EXPECT_EQ(State.Token, "");

  const std::string Kept = SetJournalAside(List);
  ASSERT_NE(Kept, "");
  EXPECT_EQ(Kept.rfind(Home.Path("Default.unapplied-"), 0), 0u) << Kept;
  EXPECT_EQ(Kept.substr(Kept.size() - 8), ".journal");
  struct stat St {};
  EXPECT_EQ(::lstat(Kept.c_str(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode)) << "the link itself moved";
  EXPECT_EQ(::stat(Target.c_str(), &St), 0) << "what it points to stays";
  EXPECT_NE(::lstat(ListJournalPath(List).c_str(), &St), 0);
  EXPECT_EQ(SetJournalAside(List), "") << "nothing left to set aside";
}

}  // namespace
}  // namespace reelwink

// The journal of a kept list: the changes recorded after the list file's mark are applied in
// order, and nothing else is: lines of another list or already in the file, a line a kill cut
// short and everything after it, and changes that do not fit the list.
#include "foundation/ListJournal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ListJournal, ChangesAfterTheListsMarkAreAppliedInOrder) {
  test::ScratchHome Home;
  const std::string List = Home.Path("Default.xml");
  EXPECT_EQ(ListJournalPath(List), Home.Path(".Default.xml.reelwink-journal"));
  const TTreeViewRecord B = *Item("b", "Downloading"), X = *Item("x"), Y = *Item("y");
  const std::string Line1 = JournalLine("T", 5, TJournalChange::Set, 1, 0, &B);
  const std::string Line2 = JournalLine("T", 6, TJournalChange::Add, 3, 0, &X);
  const std::string Line3 = JournalLine("T", 7, TJournalChange::Move, 3, 0, nullptr);
  const std::string Line4 = JournalLine("T", 8, TJournalChange::Delete, 3, 0, nullptr);
  for (const std::string& L : {Line1, Line2, Line3, Line4}) {
    EXPECT_EQ(L.find('\n'), L.size() - 1) << "one line: " << L;
  }
  struct Case {
    std::string mark;
    std::string journal;
    std::vector<std::string> expected;
    const char* why;
  } Rows[] = {
      {"T:4", Line1 + Line2 + Line3 + Line4, {"x", "a", "b=Downloading"}, "every change, in order"},
      {"T:5", Line1 + Line2 + Line3 + Line4, {"x", "a", "b"}, "lines the list file holds already are skipped"},
      {"U:4", Line1 + Line2, {"a", "b", "c"}, "lines of another keeping are skipped"},
      {"", Line1 + Line2, {"a", "b", "c"}, "a list without a mark has no journal"},
      {"T:4", Line1 + Line2.substr(0, Line2.size() - 5), {"a", "b=Downloading", "c"}, "a line cut short ends it"},
      {"T:4", Line1 + "<set k=\"T\" s=\"6\" i=\"0\"><row Link=\"z\"\n" + Line2, {"a", "b=Downloading", "c"},
       "nothing after a damaged line"},
      {"T:4", JournalLine("T", 5, TJournalChange::Set, 9, 0, &Y) + JournalLine("T", 6, TJournalChange::Delete, -1, 0, nullptr) +
           JournalLine("T", 7, TJournalChange::Move, 0, 7, nullptr) + Line2,
       {"a", "b", "c", "x"}, "changes that do not fit the list are passed over"},
      {"T:4", "", {"a", "b", "c"}, "an empty journal"},
  };
  for (const Case& R : Rows) {
    ASSERT_TRUE(test::WriteTextFile(List, ListFileText({Item("a"), Item("b"), Item("c")}, R.mark)));
    ASSERT_TRUE(test::WriteTextFile(ListJournalPath(List), R.journal));
    TTreeViewArray Read;
    ASSERT_TRUE(ReadKeptList(List, {}, nullptr, Read)) << R.why;
    EXPECT_EQ(URLs(Read), R.expected) << R.why;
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

}  // namespace
}  // namespace reelwink

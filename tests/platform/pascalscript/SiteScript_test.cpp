// A site-script fixture called the way the host calls it: one compiled program, text
// arguments, one routine by name per call.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/ScriptRunner.h"

using namespace pstest;
using reelwink::Variant;

namespace {
std::string fixture(const char* name) {
  std::ifstream in(std::string(RW_SOURCE_DIR) + "/tests/platform/pascalscript/fixtures/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(SiteScript, CallsGiveTheExpectedResults) {
  std::string err;
  const std::string bc = Compile(fixture("site_lib.pas"), {}, &err);
  ASSERT_FALSE(bc.empty()) << err;
  struct Row { const char* proc; std::vector<const char*> args; bool ok; const char* result; } rows[] = {
      {"DecodeSig", {"ABCDEFGHIJ"}, true, "FGHEDCBA"},
      {"decodesig", {"ABCDEFGHIJ"}, true, "FGHEDCBA"},
      {"DecodeSig", {"AB"}, false, ""},           // mod 0
      {"Counted", {"a"}, true, "a#1"},            // fresh globals, main block never ran
      {"Counted", {"a"}, true, "a#1"},
      {"Nothing", {}, true, ""},
      {"Nothing", {"extra"}, false, ""},
      {"FirstIsX", {"xyz"}, true, "yes"},
      {"FirstIsX", {"abc"}, true, "no"},
      {"FirstIsX", {""}, false, ""},              // both operands of "and" are evaluated
      {"Classify", {"HD"}, true, "q2"},
      {"Classify", {"sd"}, true, "q1"},
      {"Classify", {"zz"}, true, "unknown"},
      {"Deep", {"100"}, true, "100"},
      {"Deep", {"abc"}, false, ""},
      {"Deep", {"1000000"}, false, ""},           // ends at the nesting limit, quickly
      {"NoSuchRoutine", {}, false, ""},
  };
  for (const auto& r : rows) {
    std::vector<Variant> args;
    for (const char* a : r.args) args.push_back(Variant::FromUtf8(a));
    const Outcome o = RunCompiled(bc, r.proc, args);
    EXPECT_EQ(o.ran, r.ok) << r.proc << ": " << o.runError;
    if (r.ok) EXPECT_EQ(reelwink::VarToUtf8(o.result), r.result) << r.proc;
    else EXPECT_TRUE(o.result.isEmpty()) << r.proc;
  }
}

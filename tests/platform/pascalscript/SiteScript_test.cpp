// A site-script fixture called the way the host calls it: one compiled program, text
// arguments, one routine by name per call.

#include <fstream>
#include <random>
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

// Catalogue scripts come from outside: damaged source must give a compile error or a program
// that runs safely, never a crash.
TEST(SiteScript, DamagedSourceNeverCrashesTheCompiler) {
  const std::string src = fixture("site_lib.pas");
  std::mt19937 rng(7);
  const char alphabet[] = "begin end;:=()[]'#$.,+-*/<>@^{}abcXYZ019 \n";
  for (int i = 0; i < 1500; ++i) {
    std::string bad = src;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % bad.size();
      switch (rng() % 3) {
        case 0: bad[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: bad.erase(at, 1 + rng() % 8); break;
        default: bad.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
      }
      if (bad.empty()) bad = "x";
    }
    std::string err;
    const std::string bc = Compile(bad, {}, &err);
    if (bc.empty()) {
      EXPECT_EQ(err.rfind("[Error] (", 0), 0u) << err;
      continue;
    }
    for (const char* proc : {"DecodeSig", "Classify", "Counted"}) RunCompiled(bc, proc, {Variant(u"ABCDEFG")});
  }
  std::string err;
  EXPECT_TRUE(Compile("function F: Integer; begin Result := " + std::string(5000, '(') + "1" + std::string(5000, ')') +
                          "; end; begin end.", {}, &err).empty());
  EXPECT_NE(err.find("nested too deeply"), std::string::npos) << err;
}

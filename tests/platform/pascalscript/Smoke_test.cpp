/*
 * Runs two small scripts end to end through RunScript and checks the text form of each result.
 */
#include <gtest/gtest.h>
#include "support/ScriptRunner.h"
#include "platform/rtl/WideString.h"
using namespace pstest;
using reelwink::Variant;
TEST(Smoke, Basic) {
  // The routine is declared as F but called as "f", and the string "7" is taken as 7, so the
  // result is 6 * 7 + 1 = 43.
  auto o = RunScript("function F(A, B: Integer): Integer; begin Result := A * B + 1; end; begin end.", "f", {Variant(int32_t{6}), Variant(u"7")});
  EXPECT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "43");
  o = RunScript("function R(const S: string): string; var I: Integer; begin Result := ''; for I := Length(S) downto 1 do Result := Result + S[I]; end; begin end.", "R", {Variant(u"abc")});
  EXPECT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(reelwink::VarToUtf8(o.result), "cba");
}

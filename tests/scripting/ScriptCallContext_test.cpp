#include "scripting/ScriptCallContext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "foundation/FileUtils.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/WideString.h"
#include "support/ScratchHome.h"

using namespace reelwink;
using pascalscript::EPSException;

TEST(ScriptHeap, BlocksAreCheckedAndSeparate) {
  pascalscript::TPSExec exec;
  ScriptHeap& h = ScriptCallContext::Of(exec).Heap();
  EXPECT_EQ(h.Alloc(0), 0u);
  const uint32_t a = h.Alloc(8);
  const uint32_t b = h.Alloc(8);
  ASSERT_NE(a, 0u);
  EXPECT_GE(b, a + 16);  // a gap after every block
  h.At(a, 8)[7] = 0x5A;
  EXPECT_EQ(h.At(a + 7, 1)[0], 0x5A);
  EXPECT_THROW(h.At(a + 5, 4), EPSException);  // runs off the end
  EXPECT_THROW(h.At(a + 8, 1), EPSException);  // the gap
  EXPECT_THROW(h.At(0, 1), EPSException);
  EXPECT_THROW(h.At(0xFFFFFFF0u, 1), EPSException);
  const uint32_t p = h.NewPChar("abc");
  EXPECT_EQ(h.ReadPChar(p + 1), "bc");
  h.At(p + 3, 1)[0] = 'd';  // the terminator overwritten: reading must stop at the block end
  EXPECT_THROW(h.ReadPChar(p), EPSException);
  const uint32_t r = h.Realloc(a, 16);
  EXPECT_EQ(h.At(r + 7, 1)[0], 0x5A);
  EXPECT_THROW(h.At(a, 1), EPSException);  // the old block is gone
  h.Free(r);
  EXPECT_THROW(h.Free(r), EPSException);   // freed twice
  EXPECT_THROW(h.Free(b + 1), EPSException);
  EXPECT_EQ(h.BytesInUse(), 8 + 4);
}

TEST(ScriptHeap, MemoryLimitEndsTheCall) {
  pascalscript::TPSExec exec;
  exec.Limits().maxMemory = 1 << 20;
  ScriptHeap& h = ScriptCallContext::Of(exec).Heap();
  EXPECT_NE(h.Alloc(1 << 19), 0u);
  EXPECT_THROW(h.Alloc((1 << 19) + 1), pascalscript::EPSAbort);
}

TEST(ScriptHeap, ManyTinyBlocksCountTheirBookkeeping) {
  pascalscript::TPSExec exec;
  exec.Limits().maxMemory = 1 << 20;
  ScriptHeap& h = ScriptCallContext::Of(exec).Heap();
  int made = 0;
  try {
    for (; made < 1 << 20; ++made) h.Alloc(1);
  } catch (const pascalscript::EPSAbort&) {
  }
  EXPECT_GT(made, 1000);
  EXPECT_LT(made, (1 << 20) / ScriptHeap::kBlockOverhead);
}

// A call's scratch folder lives only in the program's own temporary folder, under a marked name
// the start can tell from a user's folder; with no such folder the call has none, rather than
// one in a folder every user shares.
TEST(ScriptCallContext, TheScratchFolderIsAMarkedFolderInTheProgramsOwnTemporaryFolder) {
  test::ScratchHome home;
  const std::string own = GetDefaultTempFolder();
  ASSERT_FALSE(own.empty());
  std::string scratch;
  {
    pascalscript::TPSExec exec;
    scratch = ScriptCallContext::Of(exec).ScratchFolder();
    ASSERT_FALSE(scratch.empty());
    EXPECT_EQ(scratch.rfind(own + ScriptCallContext::kScratchFolderPrefix, 0), 0u) << scratch;
    EXPECT_EQ(scratch.size(), own.size() + std::string(ScriptCallContext::kScratchFolderPrefix).size() + 6);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch));

  home.SetEnv("XDG_CACHE_HOME", home.Put("not-a-folder", "x"));
  ASSERT_EQ(GetDefaultTempFolder(), "");
  pascalscript::TPSExec exec;
  EXPECT_EQ(ScriptCallContext::Of(exec).ScratchFolder(), "");
  std::string real;
  EXPECT_FALSE(ScriptCallContext::Of(exec).ResolvePath(u"f.txt", real));
}

TEST(ScriptCallContext, PathsStayInTheScratchFolderWhichGoesWithTheCall) {
  test::ScratchHome home;
  std::string scratch;
  {
    pascalscript::TPSExec exec;
    ScriptCallContext& cx = ScriptCallContext::Of(exec);
    cx.SetScratchParent(home.Root());
    scratch = cx.ScratchFolder();
    ASSERT_FALSE(scratch.empty());
    EXPECT_EQ(scratch.rfind(home.Root(), 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(scratch.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string real;
    EXPECT_TRUE(cx.ResolvePath(u"a/b/../c.txt", real));
    EXPECT_EQ(real, scratch + "/a/c.txt");
    EXPECT_TRUE(cx.ResolvePath(u"", real) == false);
    EXPECT_FALSE(cx.ResolvePath(u"../x", real));
    EXPECT_FALSE(cx.ResolvePath(u"/etc/passwd", real));
    EXPECT_FALSE(cx.ResolvePath(u"a/../../x", real));
    EXPECT_FALSE(cx.ResolvePath(std::u16string(u"a\0b", 3), real));
    // A sibling whose name starts with the scratch folder's name is still outside.
    EXPECT_FALSE(cx.ResolvePath(Utf8ToUtf16(scratch + "x/f"), real));
    std::filesystem::create_directory(scratch + "/sub");
    EXPECT_TRUE(cx.SetCurrentDir(u"sub"));
    EXPECT_EQ(Utf16ToUtf8(cx.CurrentDir()), scratch + "/sub");
    EXPECT_TRUE(cx.ResolvePath(u"f", real));
    EXPECT_EQ(real, scratch + "/sub/f");
    EXPECT_FALSE(cx.SetCurrentDir(u"/tmp"));
    EXPECT_FALSE(cx.SetCurrentDir(u"missing"));
    test::WriteTextFile(scratch + "/sub/f", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(scratch));
}

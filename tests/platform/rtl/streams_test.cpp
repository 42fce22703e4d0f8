/*
 * Tests the stream classes: memory streams with seeking, growing, shrinking and error cases,
 * CopyFrom between streams, file streams opened in several modes, whole-content saving and
 * loading, and a string stream. Small helpers read the rest of a stream, write a string, capture
 * an exception's message and give each file test its own temporary directory, which is removed
 * afterwards.
 */
#include "platform/rtl/Streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TrickleStream.h"

namespace reelwink {
namespace {

// Sizes the buffer to what lies between the position and the end, so ReadBuffer asks for exactly
// the bytes that remain.
std::string ReadAll(TStream& s) {
    std::string out(static_cast<std::size_t>(s.Size() - s.Position()), '\0');
    s.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    return out;
}

void Put(TStream& s, const std::string& text) {
    s.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// Returns the message of an exception of type E, or a sentinel text when f returns normally, so a
// missing throw shows up as a mismatched message. Other exception types pass through.
template <typename E, typename F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return "<no exception>";
}

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in the buffer itself, so path is only taken from it
        // after the call succeeds.
        std::string tmpl = (std::filesystem::temp_directory_path() / "rw-streams-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

TEST(MemoryStream, ReadWriteSeekAndShortReadAtEnd) {
    TMemoryStream m;
    Put(m, "0123456789");
    EXPECT_EQ(m.Size(), 10);
    EXPECT_EQ(m.Position(), 10);
    EXPECT_EQ(m.Seek(0, soFromEnd), 10);
    EXPECT_EQ(m.Seek(-4, TSeekOrigin::soCurrent), 6);

    char buf[8] = {};
    // Read returns the count it got: from position 6 of 10 only 4 bytes are left. At the end it
    // returns 0 rather than raising.
    EXPECT_EQ(m.Read(buf, 8), 4);  // only what is left
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(m.Read(buf, 8), 0);

    m.SetPosition(2);
    Put(m, "ab");  // overwrites in place
    m.SetPosition(0);
    EXPECT_EQ(ReadAll(m), "01ab456789");
}

// Writing at position 3 of an empty stream leaves a 4-byte stream. SetSize(6) keeps position 4,
// and SetSize(2) pulls it back to the new end.
TEST(MemoryStream, GrowingFillsWithZerosAndShrinkingClampsPosition) {
    TMemoryStream m;
    m.SetPosition(3);
    Put(m, "x");  // past the end: the gap is zero bytes
    EXPECT_EQ(m.DataString(), std::string("\0\0\0x", 4));
    m.SetSize(6);
    EXPECT_EQ(m.DataString(), std::string("\0\0\0x\0\0", 6));
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
    m.Clear();
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Position(), 0);
}

TEST(MemoryStream, InvalidOperationsRaise) {
    TMemoryStream m;
    Put(m, "abc");
    // Seeking 4 back from the end of a 3-byte stream would reach -1, so it is refused. Origin 7 is
    // no valid origin.
    EXPECT_EQ(MessageOf<EStreamError>([&] { m.Seek(-4, TSeekOrigin::soEnd); }),
              "Invalid stream operation");
    EXPECT_EQ(MessageOf<EStreamError>([&] { m.Seek(0, std::uint16_t{7}); }),
              "Invalid stream operation");
    EXPECT_EQ(MessageOf<EStreamError>([&] { m.SetSize(-1); }), "Invalid stream operation");
    EXPECT_EQ(m.Size(), 3);  // nothing changed
    m.SetPosition(1);
    char buf[4];
    // From position 1 only 2 bytes remain, so ReadBuffer, unlike Read, raises when asked for 3.
    EXPECT_EQ(MessageOf<EReadError>([&] { m.ReadBuffer(buf, 3); }), "Stream read error");
}

TEST(Stream, CopyFrom) {
    TMemoryStream src;
    Put(src, "hello world");

    // Count 0 copies the whole source from its start, whatever its position.
    TMemoryStream all;
    src.SetPosition(5);
    // The result is 11, the full size, even though the source stood at position 5.
    EXPECT_EQ(all.CopyFrom(src, 0), 11);
    EXPECT_EQ(all.DataString(), "hello world");

    // A count copies from the current position and appends at the destination's position.
    TMemoryStream part;
    Put(part, ">");
    src.SetPosition(6);
    // The destination stood at 1 after writing ">", so the copy lands after it.
    EXPECT_EQ(part.CopyFrom(src, 5), 5);
    EXPECT_EQ(part.DataString(), ">world");

    // A source that runs out raises the read error.
    src.SetPosition(6);
    TMemoryStream tooMuch;
    // From position 6 only 5 bytes remain, one fewer than asked.
    EXPECT_EQ(MessageOf<EReadError>([&] { tooMuch.CopyFrom(src, 6); }), "Stream read error");

    // Sources that deliver a byte per read are still copied whole.
    std::string big(200000, '\0');
    // A varying byte pattern makes lost, repeated or reordered bytes show up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    test::TrickleStream trickle(big, 1);
    TMemoryStream copy;
    EXPECT_EQ(copy.CopyFrom(trickle, static_cast<std::int64_t>(big.size())), 200000);
    EXPECT_EQ(copy.DataString(), big);
}

TEST(FileStream, CreateWriteReopenAndErrors) {
    TempDir dir;
    const std::string path = dir / "data.bin";
    {
        TFileStream f(path, fmCreate);
        Put(f, "some bytes");
        EXPECT_EQ(f.Size(), 10);
        // Truncating from 10 to 4 bytes also moves the position from 10 back to 4.
        f.SetSize(4);
        EXPECT_EQ(f.Position(), 4);
    }
    {
        TFileStream f(path, fmOpenRead | fmShareDenyWrite);
        EXPECT_EQ(f.Size(), 4);
        EXPECT_EQ(f.Seek(1, TSeekOrigin::soBeginning), 1);
        EXPECT_EQ(ReadAll(f), "ome");
        char c;
        EXPECT_EQ(f.Read(&c, 1), 0);
        // A write on a read-only file raises EWriteError rather than returning a short count.
        EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);  // opened for reading only
    }
    {
        TFileStream f(path, fmOpenReadWrite);
        f.Seek(0, TSeekOrigin::soEnd);
        Put(f, "!");
    }
    TMemoryStream m;
    m.LoadFromFile(path);
    EXPECT_EQ(m.DataString(), "some!");
    EXPECT_EQ(m.Position(), 0);

    const std::string missing = dir / "missing.bin";
    EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream f(missing, fmOpenRead); }),
              "Cannot open file \"" + missing + "\". No such file or directory");
    const std::string noDir = dir / "no/such/dir.bin";
    EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream f(noDir, fmCreate); }),
              "Cannot create file \"" + noDir + "\". No such file or directory");
    // Opening a directory for reading also raises EFOpenError.
    EXPECT_THROW(TFileStream(dir.path.string(), fmOpenRead), EFOpenError);
    EXPECT_THROW(m.LoadFromFile(missing), EFOpenError);
    EXPECT_EQ(m.DataString(), "some!");  // a failed load keeps the content
}

TEST(MemoryStream, SaveToFileAndStreamWriteTheWholeContent) {
    TempDir dir;
    TMemoryStream m;
    Put(m, "payload");
    m.SetPosition(3);  // the position does not matter
    m.SaveToFile(dir / "out.bin");
    TMemoryStream back;
    back.LoadFromFile(dir / "out.bin");
    EXPECT_EQ(back.DataString(), "payload");

    TMemoryStream target;
    Put(target, "<");
    // SaveToStream writes at the target's position, here after "<", whatever the source's own
    // position is.
    m.SaveToStream(target);
    EXPECT_EQ(target.DataString(), "<payload");

    // LoadFromStream reads the source from its start.
    TMemoryStream reloaded;
    // target stands at its end after the save, yet all 8 bytes are loaded.
    reloaded.LoadFromStream(target);
    EXPECT_EQ(reloaded.DataString(), "<payload");
}

TEST(StringStream, ReadsAndWritesStrings) {
    TStringStream s("abc");
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.DataString(), "abc");
    EXPECT_EQ(s.ReadString(2), "ab");
    // ReadString returns at most what is left: asked for 5 with 1 byte left it gives "c", and past
    // the end it gives empty text, not an error.
    EXPECT_EQ(s.ReadString(5), "c");
    EXPECT_EQ(s.ReadString(5), "");
    s.SetPosition(1);
    s.WriteString("XYZ");  // overwrites and extends
    EXPECT_EQ(s.DataString(), "aXYZ");
    s.SetPosition(10);
    EXPECT_EQ(s.ReadString(3), "");
}

}  // namespace
}  // namespace reelwink

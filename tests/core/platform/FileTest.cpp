// TFile: reads and writes that finish or say why, and opens that never hang.
#include "core/platform/Platform.h"
#include "support/TempDir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Each test gets a fresh folder, and TearDown removes any fault hook a test left installed.
class FileTest : public ::testing::Test
{
protected:
    void TearDown() override { platform::SetFaultHook(nullptr); }
    TTempDir dir;
};

#if !defined(_WIN32) // POSIX only
TEST_F(FileTest, OpenReadOnAFifoFailsAtOnce)
{
    // Without a writer, a blocking open of a FIFO would wait for ever.
    const std::string fifo = dir / "pipe.mp3";
    // A FIFO is created with no process writing to it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    platform::TFile file;
    // OpenRead fails at once, leaves the file closed and names the path.
    EXPECT_FALSE(file.OpenRead(fifo));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.LastError(), "cannot open " + fifo + ": not a regular file");

    // OpenWrite refuses the FIFO too.
    EXPECT_FALSE(file.OpenWrite(fifo));
    EXPECT_FALSE(file.IsOpen());
}
#endif

TEST_F(FileTest, OpenReadRefusesAFolderAndNamesAMissingFile)
{
    platform::TFile file;
    // A folder gets the same "not a regular file" error as a FIFO, while a missing name reports
    // ENOENT's text.
    EXPECT_FALSE(file.OpenRead(dir.path()));
    EXPECT_EQ(file.LastError(), "cannot open " + dir.path() + ": not a regular file");
    EXPECT_FALSE(file.OpenRead(dir / "a.mp3"));
    EXPECT_EQ(file.LastError(), "cannot open " + (dir / "a.mp3") + ": No such file or directory");
}

TEST_F(FileTest, ReadsAfterOpenReadBlockNormally)
{
    const std::string path = dir.WriteFile("a.mp3", "0123456789");
    platform::TFile file;
    ASSERT_TRUE(file.OpenRead(path)) << file.LastError();
    EXPECT_EQ(file.Size(), 10);
    char buffer[4] = {};
    ASSERT_EQ(file.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.Position(), 4);
    // ReadAt asks for 4 bytes at offset 8 of a 10-byte file and gets 2. It does not move Position,
    // which stays at 4.
    ASSERT_EQ(file.ReadAt(buffer, 4, 8), 2); // stops at the end of the file
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(file.Position(), 4);
    // After Seek(9) one byte is left, so the first Read returns 1 and the next returns 0, meaning
    // end of file rather than an error.
    ASSERT_TRUE(file.Seek(9));
    EXPECT_EQ(file.Read(buffer, 4), 1);
    EXPECT_EQ(file.Read(buffer, 4), 0);
    EXPECT_TRUE(file.Close());
}

TEST_F(FileTest, WritesLandWhereAsked)
{
    const std::string path = dir / "out.mp3";
    platform::TFile file;
    ASSERT_TRUE(file.CreateNew(path)) << file.LastError();
    ASSERT_TRUE(file.Write("PLACEHOLDER-audio", 17));
    // "LAMETAG" overwrites the first 7 bytes, "PLACEHO", giving "LAMETAGLDER-audio". Position
    // stays at 17, so "+v1" is appended after it.
    ASSERT_TRUE(file.WriteAt("LAMETAG", 7, 0)); // over the head, position unchanged
    EXPECT_EQ(file.Position(), 17);
    ASSERT_TRUE(file.Write("+v1", 3));
    ASSERT_TRUE(file.Sync()) << file.LastError();
    ASSERT_TRUE(file.Close()) << file.LastError();
    EXPECT_EQ(ReadFileBytes(path), "LAMETAGLDER-audio+v1");

    // OpenWrite reopens at position 0 and keeps the length: "x" replaces the first byte and the
    // file stays 20 bytes long.
    ASSERT_TRUE(file.OpenWrite(path)) << file.LastError();
    ASSERT_TRUE(file.Write("x", 1)); // no truncation
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadFileBytes(path), "xAMETAGLDER-audio+v1");
}

TEST_F(FileTest, EveryFailedStepIsReportedWithTheFileAndTheReason)
{
    struct TCase
    {
        const char* operation;
        const char* message;
    };
    const TCase cases[] = {
        {"write", "cannot write "},
        {"sync", "cannot sync "},
        {"close", "cannot close "},
        {"read", "cannot read "},
        {"settime", "cannot set the time of "},
    };
    // Each case creates the same path anew and fakes one step with EIO.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.operation);
        const std::string path = dir / "out.mp3";
        platform::TFile file;
        ASSERT_TRUE(file.CreateNew(path)) << file.LastError();
        const std::string operation = c.operation;
        platform::SetFaultHook([operation](std::string_view op, const std::string&) {
            return op == operation ? EIO : 0;
        });
        char buffer[4];
        // In the write case WriteAt runs only if Write succeeded, and the faulted Write is
        // expected to fail first. Read reports failure as a negative count.
        const bool ok = operation == "write"     ? file.Write("abc", 3) && file.WriteAt("a", 1, 0)
                        : operation == "sync"    ? file.Sync()
                        : operation == "close"   ? file.Close()
                        : operation == "read"    ? file.Read(buffer, 4) >= 0
                        : operation == "settime" ? file.SetTime(1000)
                                                 : true;
        platform::SetFaultHook(nullptr);
        EXPECT_FALSE(ok);
        // The error is the step's prefix, then the path, then EIO's system text.
        EXPECT_EQ(file.LastError(), std::string(c.message) + path + ": Input/output error");
    }
}

TEST_F(FileTest, CloseAfterAFailedCloseDoesNotCloseAgain)
{
    platform::TFile file;
    ASSERT_TRUE(file.CreateNew(dir / "a"));
    platform::SetFaultHook(
        [](std::string_view op, const std::string&) { return op == "close" ? EIO : 0; });
    // A failed close still leaves the file closed, so the second Close has nothing to do and
    // returns true.
    EXPECT_FALSE(file.Close());
    platform::SetFaultHook(nullptr);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Close());
}

TEST_F(FileTest, MovedFileKeepsItsDescriptor)
{
    const std::string path = dir.WriteFile("a.mp3", "abc");
    platform::TFile first;
    ASSERT_TRUE(first.OpenRead(path));
    // The move constructor leaves first closed, and second carries its path and its open
    // descriptor.
    platform::TFile second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.Path(), path);
    char buffer[3];
    EXPECT_EQ(second.Read(buffer, 3), 3);
    // Move assignment hands the descriptor back, and the file can still report its size.
    first = std::move(second);
    EXPECT_TRUE(first.IsOpen());
    EXPECT_EQ(first.Size(), 3);
}

} // namespace

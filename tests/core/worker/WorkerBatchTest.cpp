// The parent's side of a parallel run against workers that misbehave: small shell scripts stand in
// for vellumtrack-cli worker where the real one would never do what is tested (the real worker is
// exercised end to end in tests/cli).
#include "core/worker/WorkerBatch.h"

#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "core/worker/WorkerProtocol.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const std::string ReadyLine =
    "echo '{\"type\":\"ready\",\"version\":" + std::to_string(WorkerProtocolVersion) +
    ",\"lame\":\"fake\"}'\n";
// What a result line carries after its status and message.
const char* const ResultRest =
    ",\"outputPath\":\"\",\"oldSize\":0,\"newSize\":0,\"decoderWarnings\":0,"
    "\"firstDecoderWarning\":\"\",\"keptEarlierBackup\":false,\"stopCameDuringSwap\":false,"
    "\"workingPath\":\"\",\"repairs\":[]}'\n";

// A working file's name as a conversion of song makes it: the parent removes no other file.
std::string WorkingName(const std::string& song)
{
    return WorkingFilePrefix(song) + "0a1b2c3d" + std::string(WorkingFileSuffix);
}

class WorkerBatch : public ::testing::Test
{
protected:
    // A worker program made of a shell script body.
    std::string Script(const std::string& body)
    {
        const std::string path = dir.WriteFile("worker.sh", "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
        return path;
    }

    // A worker that takes one file, announces `working` as its working file, then runs the shell
    // lines `then`.
    std::string AnnouncingWorker(const std::string& working, const std::string& then)
    {
        return Script(std::string(ReadyLine) + "read line\n" +
                      "id=$(echo \"$line\" | sed 's/.*\"id\":\\([0-9]*\\).*/\\1/')\n" +
                      "echo '{\"type\":\"working\",\"id\":'$id',\"path\":\"" + working + "\"}'\n" +
                      then);
    }

    // Runs the batch to its end; returns its finished events in arrival order.
    static std::vector<TBatchEvent> RunToEnd(TWorkerBatch& batch)
    {
        std::vector<TBatchEvent> events;
        while (batch.Step(100, events)) {
        }
        std::vector<TBatchEvent> finished;
        for (TBatchEvent& event : events) {
            if (event.finished) {
                finished.push_back(std::move(event));
            }
        }
        return finished;
    }

    TTempDir dir;
};

// The worker's standard error during a file comes back with that file's outcome.
TEST_F(WorkerBatch, StandardErrorTravelsWithItsFile)
{
    TWorkerSetup setup;
    setup.program = Script(std::string(ReadyLine) +
                           "while read line; do\n"
                           "  id=$(echo \"$line\" | sed 's/.*\"id\":\\([0-9]*\\).*/\\1/')\n"
                           "  echo \"complaint about $id\" >&2\n"
                           "  echo '{\"type\":\"result\",\"id\":'$id',\"status\":\"failed\","
                           "\"message\":\"bad\"" +
                           ResultRest + "done\n");
    setup.jobs = 1;
    TWorkerBatch batch(setup, TConvertOptions{}, {"/a.mp3", "/b.mp3", "/c.mp3"});
    std::string error;
    ASSERT_TRUE(batch.Start(error)) << error;
    const std::vector<TBatchEvent> events = RunToEnd(batch);
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].index, i);
        EXPECT_EQ(events[i].result.status, csFailed);
        EXPECT_EQ(events[i].result.message, "bad");
        EXPECT_EQ(events[i].diagnostics, "complaint about " + std::to_string(i));
    }
}

// Workers that cannot start or answer wrongly at start fail the run before any file is handed out.
TEST_F(WorkerBatch, StartFailuresNameTheirReason)
{
    struct TCase
    {
        const char* name;
        std::string body; // empty: a program that does not exist
        std::string error;
    };
    const TCase cases[] = {
        {"missing program", "", "cannot start " + dir / "none" + ": No such file or directory"},
        {"fatal", "echo '{\"type\":\"fatal\",\"message\":\"no LAME here\"}'; exit 2\n",
         "no LAME here"},
        {"exits", "exit 3\n", "the converter stopped unexpectedly (exit code 3)"},
        {"killed", "kill -9 $$\n", "the converter stopped unexpectedly (signal 9)"},
        {"other version", "echo '{\"type\":\"ready\",\"version\":99,\"lame\":\"x\"}'; sleep 5\n",
         "the converter speaks protocol version 99, not " + std::to_string(WorkerProtocolVersion)},
        {"garbage", "echo 'hello'; sleep 5\n",
         "the converter sent a malformed message: not a JSON object"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        TWorkerSetup setup;
        setup.program = row.body.empty() ? dir / "none" : Script(row.body);
        setup.jobs = 2;
        TWorkerBatch batch(setup, TConvertOptions{}, {"/a.mp3", "/b.mp3"});
        std::string error;
        EXPECT_FALSE(batch.Start(error));
        EXPECT_EQ(error, row.error);
    }
}

// A worker that breaks the protocol or dies during a file fails that file with the reason, its
// announced working file is removed, and the next file goes to a fresh worker.
TEST_F(WorkerBatch, BrokenWorkerFailsItsFileAndIsReplaced)
{
    const std::string working = dir.WriteFile(WorkingName("song.mp3"), "half a song");
    const std::string keep = dir.WriteFile(WorkingName("other.mp3"), "not announced");
    struct TCase
    {
        const char* name;
        std::string reply; // what the worker does after announcing its working file
        std::string message;
    };
    const TCase cases[] = {
        {"malformed", "echo '{\"type\":\"progress\"'",
         "the converter sent a malformed message: "
         "not a JSON object"},
        {"killed", "kill -9 $$", "the converter stopped unexpectedly (signal 9)"},
        {"exits", "exit 5", "the converter stopped unexpectedly (exit code 5)"},
        {"wrong id", "echo '{\"type\":\"progress\",\"id\":77,\"done\":1,\"total\":2}'",
         "the converter sent an unexpected message: "
         "{\"type\":\"progress\",\"id\":77,\"done\":1,\"total\":2}"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        dir.WriteFile(WorkingName("song.mp3"), "half a song");
        TWorkerSetup setup;
        setup.program = AnnouncingWorker(working, row.reply + "\nsleep 5\n");
        setup.jobs = 1;
        TWorkerBatch batch(setup, TConvertOptions{}, {"/a.mp3", "/b.mp3"});
        std::string error;
        ASSERT_TRUE(batch.Start(error)) << error;
        const std::vector<TBatchEvent> events = RunToEnd(batch);
        ASSERT_EQ(events.size(), 2u);
        for (const TBatchEvent& event : events) {
            EXPECT_EQ(event.result.status, csFailed);
            EXPECT_EQ(event.result.message, row.message);
        }
        EXPECT_FALSE(platform::FileExists(working));
        EXPECT_TRUE(platform::FileExists(keep));
    }
}

// Stop cancels the running files through the workers and hands out no more.
TEST_F(WorkerBatch, StopCancelsTheRunningFiles)
{
    TWorkerSetup setup;
    setup.program = Script(std::string(ReadyLine) +
                           "read line\n"
                           "id=$(echo \"$line\" | sed 's/.*\"id\":\\([0-9]*\\).*/\\1/')\n"
                           "read cancel\n"
                           "case \"$cancel\" in *cancel*) ;; *) exit 9;; esac\n"
                           "echo '{\"type\":\"result\",\"id\":'$id',\"status\":\"cancelled\","
                           "\"message\":\"cancelled\"" +
                           ResultRest + "read rest\n");
    setup.jobs = 2;
    TWorkerBatch batch(setup, TConvertOptions{}, {"/a.mp3", "/b.mp3", "/c.mp3", "/d.mp3"});
    std::string error;
    ASSERT_TRUE(batch.Start(error)) << error;
    std::vector<TBatchEvent> started;
    EXPECT_TRUE(batch.Step(0, started));
    ASSERT_EQ(started.size(), 2u);
    batch.Stop();
    const std::vector<TBatchEvent> events = RunToEnd(batch);
    ASSERT_EQ(events.size(), 2u);
    for (const TBatchEvent& event : events) {
        EXPECT_EQ(event.result.status, csCancelled);
        EXPECT_LT(event.index, 2u);
    }
}

// A worker completes a swap once its renames have begun: a file it reports converted after the
// stop was sent says that the stop came during the swap.
TEST_F(WorkerBatch, AFileConvertedAfterTheStopSaysSo)
{
    TWorkerSetup setup;
    setup.program = Script(std::string(ReadyLine) +
                           "read line\n"
                           "id=$(echo \"$line\" | sed 's/.*\"id\":\\([0-9]*\\).*/\\1/')\n"
                           "read cancel\n"
                           "echo '{\"type\":\"result\",\"id\":'$id',\"status\":\"converted\","
                           "\"message\":\"\"" +
                           ResultRest + "read rest\n");
    setup.jobs = 1;
    TWorkerBatch batch(setup, TConvertOptions{}, {"/a.mp3", "/b.mp3"});
    std::string error;
    ASSERT_TRUE(batch.Start(error)) << error;
    std::vector<TBatchEvent> started;
    EXPECT_TRUE(batch.Step(0, started));
    ASSERT_EQ(started.size(), 1u);
    batch.Stop();
    const std::vector<TBatchEvent> events = RunToEnd(batch);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].index, 0u);
    EXPECT_EQ(events[0].result.status, csConverted);
    EXPECT_TRUE(events[0].result.stopCameDuringSwap);
}

// A worker that hangs inside a file (it neither reports nor answers a stop) is killed after its
// time: the file fails with the reason, its announced working file is removed, the run ends.
TEST_F(WorkerBatch, HungWorkerIsKilled)
{
    const std::string working = dir / WorkingName("song.mp3");
    struct TCase
    {
        const char* name;
        bool stop;
        std::string message;
    };
    const TCase cases[] = {
        {"silent", false, "the converter stopped answering"},
        {"deaf to stop", true, "the converter did not stop when asked"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        dir.WriteFile(WorkingName("song.mp3"), "half a song");
        TWorkerSetup setup;
        setup.program = AnnouncingWorker(working, "sleep 60\n");
        setup.jobs = 1;
        setup.stopGraceMs = 300;
        // Long enough for a loaded machine to start the script and hear its announcement.
        setup.silenceLimitMs = row.stop ? 60000 : 1500;
        TWorkerBatch batch(setup, TConvertOptions{}, {"/a.mp3", "/b.mp3"});
        std::string error;
        ASSERT_TRUE(batch.Start(error)) << error;
        std::vector<TBatchEvent> events;
        if (row.stop) {
            // A second for the worker to announce its working file, which only then is ours.
            for (int i = 0; i < 20; ++i) {
                ASSERT_TRUE(batch.Step(50, events));
            }
            batch.Stop();
        }
        const std::vector<TBatchEvent> finished = RunToEnd(batch);
        // Stopped: only the hung file has an outcome; otherwise the next file hangs alike.
        ASSERT_EQ(finished.size(), row.stop ? 1u : 2u);
        for (const TBatchEvent& event : finished) {
            EXPECT_EQ(event.result.status, csFailed);
            EXPECT_EQ(event.result.message, row.message);
        }
        EXPECT_FALSE(platform::FileExists(working));
    }
}

} // namespace

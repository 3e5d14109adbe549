// The parent's side of a parallel run against workers that misbehave: small shell scripts stand in
// for vellumtrack-cli worker where the real one would never do what is tested (the real worker is
// exercised end to end in tests/cli).
#include "core/worker/WorkerBatch.h"

#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "core/worker/WorkerProtocol.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

namespace {

const std::string ReadyLine =
    "echo '{\"type\":\"ready\",\"version\":" + std::to_string(WorkerProtocolVersion) +
    ",\"lame\":\"fake\"}'\n";
// What a result line carries after its status and message.
const char* const ResultRest =
    ",\"outputPath\":\"\",\"oldSize\":0,\"newSize\":0,\"decoderWarnings\":0,"
    "\"firstDecoderWarning\":\"\",\"keptEarlierBackup\":false,\"stopCameDuringSwap\":false,"
    "\"workingPath\":\"\",\"repairs\":[],\"sourceSamples\":0,\"resultSamples\":0,\"tags\":[],"
    "\"rewritten\":[],\"describesSource\":[],\"backupPath\":\"\"}'\n";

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

// A worker that hangs inside a file (it neither reports nor answers a stop) is killed once its
// time is up and not before: the file fails with the reason, its announced working file is
// removed, the run ends. The batch counts on the test's clock, which moves only once the worker
// has been heard after its announcement, so a slow start is never taken for a hang.
TEST_F(WorkerBatch, HungWorkerIsKilled)
{
    const std::string working = dir / WorkingName("song.mp3");
    const std::string song = "6 byte";
    const auto songSize = static_cast<int64_t>(song.size());
    const std::vector<std::string> files = {dir.WriteFile("a.mp3", song),
                                            dir.WriteFile("b.mp3", song)};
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
        uint64_t now = 0;
        TWorkerSetup setup;
        // One byte of progress after the announcement: what the test waits to have been heard.
        setup.program = AnnouncingWorker(
            working, "echo '{\"type\":\"progress\",\"id\":'$id',\"done\":1,\"total\":6}'\n"
                     "sleep 60\n");
        setup.jobs = 1;
        setup.stopGraceMs = 300;
        setup.silenceLimitMs = 1500;
        setup.clock = [&now] { return now; };
        TWorkerBatch batch(setup, TConvertOptions{}, files);
        std::string error;
        ASSERT_TRUE(batch.Start(error)) << error;
        std::vector<TBatchEvent> events;
        const auto finishedCount = [&] {
            return std::count_if(events.begin(), events.end(),
                                 [](const TBatchEvent& event) { return event.finished; });
        };
        // Steps until the progress of the file being worked on has been read (a minute at most).
        const auto stepUntilHeard = [&](int64_t bytesDone) {
            for (int i = 0; i < 600 && batch.BytesDone() < bytesDone; ++i) {
                ASSERT_TRUE(batch.Step(100, events));
            }
            ASSERT_EQ(batch.BytesDone(), bytesDone);
        };
        // Just short of its limit the worker is left alone: no outcome arrives over a step's wait.
        const auto livesUntil = [&](uint64_t limit) {
            now += limit - 1;
            const auto before = finishedCount();
            ASSERT_TRUE(batch.Step(0, events));
            ASSERT_TRUE(batch.Step(100, events));
            ASSERT_EQ(finishedCount(), before);
            now += 1;
        };

        ASSERT_NO_FATAL_FAILURE(stepUntilHeard(1));
        if (row.stop) {
            batch.Stop();
            ASSERT_NO_FATAL_FAILURE(livesUntil(setup.stopGraceMs));
        } else {
            ASSERT_NO_FATAL_FAILURE(livesUntil(setup.silenceLimitMs));
            // The first file fails; the next goes to a fresh worker, which hangs alike.
            for (int i = 0; i < 600 && finishedCount() == 0; ++i) {
                ASSERT_TRUE(batch.Step(100, events));
            }
            ASSERT_NO_FATAL_FAILURE(stepUntilHeard(songSize + 1));
            ASSERT_NO_FATAL_FAILURE(livesUntil(setup.silenceLimitMs));
        }
        while (batch.Step(100, events)) {
        }
        std::vector<TBatchEvent> finished;
        std::copy_if(events.begin(), events.end(), std::back_inserter(finished),
                     [](const TBatchEvent& event) { return event.finished; });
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

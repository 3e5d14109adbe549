// The lines between a batch run and its workers: every kind survives the trip, any bytes in a
// path come back unchanged, and a malformed line is refused with its reason.
#include "core/worker/WorkerProtocol.h"

#include <gtest/gtest.h>

namespace {

TWorkerMessage RoundTrip(const TWorkerMessage& message)
{
    const std::string line = EncodeWorkerMessage(message);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    TWorkerMessage back;
    std::string error;
    EXPECT_TRUE(DecodeWorkerMessage(std::string_view(line).substr(0, line.size() - 1), back, error))
        << error << ": " << line;
    EXPECT_EQ(back.kind, message.kind);
    return back;
}

TEST(WorkerProtocol, EveryKindSurvivesTheTrip)
{
    TWorkerMessage ready;
    ready.kind = wmReady;
    ready.version = WorkerProtocolVersion;
    ready.text = "/usr/lib/libmp3lame.so.0";
    EXPECT_EQ(RoundTrip(ready).version, WorkerProtocolVersion);
    EXPECT_EQ(RoundTrip(ready).text, ready.text);

    TWorkerMessage convert;
    convert.kind = wmConvert;
    convert.id = 41;
    // A name with a newline, a quote and bytes that are not UTF-8 (Latin-1 "é").
    convert.path = "/music/a\n\"b\"/caf\xe9.mp3";
    convert.options.encodeMode = emABR;
    convert.options.abrKbps = 160;
    convert.options.algoQuality = 7;
    convert.options.outputMode = omFolder;
    convert.options.outputFolder = "/out/\xff";
    convert.options.keepStructure = false;
    convert.options.baseFolder = "/music";
    convert.options.keepBackup = true;
    convert.options.minSavingPercent = 0;
    convert.options.preserveDate = false;
    convert.options.overwriteExisting = true;
    const TWorkerMessage convertBack = RoundTrip(convert);
    EXPECT_EQ(convertBack.id, 41);
    EXPECT_EQ(convertBack.path, convert.path);
    const TConvertOptions& o = convertBack.options;
    EXPECT_EQ(o.encodeMode, emABR);
    EXPECT_EQ(o.vbrQuality, 5);
    EXPECT_EQ(o.abrKbps, 160);
    EXPECT_EQ(o.algoQuality, 7);
    EXPECT_EQ(o.outputMode, omFolder);
    EXPECT_EQ(o.outputFolder, "/out/\xff");
    EXPECT_FALSE(o.keepStructure);
    EXPECT_EQ(o.baseFolder, "/music");
    EXPECT_TRUE(o.keepBackup);
    EXPECT_EQ(o.minSavingPercent, 0);
    EXPECT_FALSE(o.preserveDate);
    EXPECT_TRUE(o.overwriteExisting);

    TWorkerMessage progress;
    progress.kind = wmProgress;
    progress.id = 3;
    progress.done = 5'000'000'000;
    progress.total = 6'000'000'000;
    EXPECT_EQ(RoundTrip(progress).done, progress.done);
    EXPECT_EQ(RoundTrip(progress).total, progress.total);

    TWorkerMessage result;
    result.kind = wmResult;
    result.id = 3;
    result.result.status = csSkipped;
    result.result.message = "not smaller enough (1 vs 2 bytes)";
    result.result.outputPath = "/x/\x80.mp3";
    result.result.oldSize = 2;
    result.result.newSize = 1;
    TConvertResult back = RoundTrip(result).result;
    EXPECT_EQ(back.decoderWarnings, 0);
    result.result.decoderWarnings = 3;
    result.result.firstDecoderWarning = "big_values too large!";
    back = RoundTrip(result).result;
    EXPECT_EQ(back.decoderWarnings, 3);
    EXPECT_EQ(back.firstDecoderWarning, "big_values too large!");
    result.result.keptEarlierBackup = true;
    result.result.repairs = {"Restored /x/a.mp3 after an interrupted conversion",
                             "Removed /x/b.mp3.~old, left by an interrupted conversion"};
    back = RoundTrip(result).result;
    EXPECT_EQ(back.status, csSkipped);
    EXPECT_EQ(back.message, result.result.message);
    EXPECT_EQ(back.outputPath, result.result.outputPath);
    EXPECT_EQ(back.oldSize, 2);
    EXPECT_EQ(back.newSize, 1);
    EXPECT_TRUE(back.keptEarlierBackup);
    EXPECT_EQ(back.repairs, result.result.repairs);

    TWorkerMessage working;
    working.kind = wmWorking;
    working.id = 9;
    working.path = "/x/song.mp3.tmp~";
    EXPECT_EQ(RoundTrip(working).path, working.path);
    TWorkerMessage cancel;
    cancel.kind = wmCancel;
    RoundTrip(cancel);
}

TEST(WorkerProtocol, MalformedLinesAreRefusedWithTheirReason)
{
    struct TCase
    {
        const char* line;
        const char* error;
    };
    const TCase cases[] = {
        {"", "not a JSON object"},
        {"garbage", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {"{\"type\":\"progress\",\"id\":1,\"done\":2", "not a JSON object"},
        {"{\"id\":1}", "missing or mistyped \"type\""},
        {"{\"type\":7}", "missing or mistyped \"type\""},
        {"{\"type\":\"explode\"}", "unknown type \"explode\""},
        {"{\"type\":\"progress\",\"done\":1,\"total\":2}", "missing or mistyped \"id\""},
        {"{\"type\":\"progress\",\"id\":\"1\",\"done\":1,\"total\":2}",
         "missing or mistyped \"id\""},
        {"{\"type\":\"progress\",\"id\":1,\"done\":1.5,\"total\":2}",
         "missing or mistyped \"done\""},
        {"{\"type\":\"ready\",\"version\":4294967296,\"lame\":\"x\"}",
         "missing or mistyped \"version\""},
        {"{\"type\":\"working\",\"id\":1,\"pathHex\":\"2f7\"}", "missing or mistyped \"path\""},
        {"{\"type\":\"working\",\"id\":1,\"pathHex\":\"zz\"}", "missing or mistyped \"path\""},
        {"{\"type\":\"convert\",\"id\":1,\"path\":\"/a\",\"options\":[]}",
         "missing or mistyped \"options\""},
        {"{\"type\":\"convert\",\"id\":1,\"path\":\"/a\",\"options\":{\"encodeMode\":0}}",
         "missing or mistyped \"vbrQuality\""},
        {"{\"type\":\"convert\",\"id\":1,\"path\":\"/a\",\"options\":{\"encodeMode\":2}}",
         "missing or mistyped \"encodeMode\""},
        {"{\"type\":\"result\",\"id\":1,\"status\":\"great\",\"message\":\"\",\"outputPath\":"
         "\"\",\"oldSize\":1,\"newSize\":1}",
         "unknown status \"great\""},
        {"{\"type\":\"result\",\"id\":1,\"status\":\"failed\",\"message\":\"\",\"oldSize\":1,"
         "\"newSize\":1}",
         "missing or mistyped \"outputPath\""},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.line);
        TWorkerMessage message;
        std::string error;
        EXPECT_FALSE(DecodeWorkerMessage(row.line, message, error));
        EXPECT_EQ(error, row.error);
    }
}

} // namespace

// The lines between a batch run and its workers: every member of every kind survives the trip,
// any bytes in a text come back unchanged, and a malformed or hostile line is refused with its
// reason. The worker's command line as the parent writes it is the one the worker reads.
#include "core/worker/WorkerProtocol.h"

#include "core/worker/WorkerCommandLine.h"

#include <gtest/gtest.h>
#include <tuple>
#include <utility>

namespace {

// How many members an aggregate has: the most initialisers it can be built from. A member added
// to one of the records below then fails the build here until the trip checks it too.
struct TAnyValue
{
    // Declared but never defined: it is used only inside the requires-expression below, which is
    // unevaluated, so the conversion to any member type never has to exist.
    template <typename T> operator T() const; // NOLINT(google-explicit-constructor)
};
// Adds one TAnyValue at a time and stops at the first brace list T cannot be built from, returning
// the last count that worked: for an aggregate of three members, {a}, {a,a} and {a,a,a} build but
// {a,a,a,a} does not, so the answer is 3.
template <typename T, typename... Given> constexpr size_t MemberCount()
{
    if constexpr (requires { T{Given{}..., TAnyValue{}}; }) {
        return MemberCount<T, Given..., TAnyValue>();
    } else {
        return sizeof...(Given);
    }
}

// Lists each member once, so the tuple's size can be checked against MemberCount and two records
// can be compared member by member with tuple equality.
auto Members(const TConvertOptions& o)
{
    return std::make_tuple(o.encodeMode, o.vbrQuality, o.abrKbps, o.algoQuality, o.outputMode,
                           o.outputFolder, o.keepStructure, o.baseFolder, o.keepBackup,
                           o.minSavingPercent, o.preserveDate, o.overwriteExisting);
}
auto Members(const TConvertResult& r)
{
    return std::make_tuple(r.status, r.message, r.outputPath, r.oldSize, r.newSize,
                           r.decoderWarnings, r.firstDecoderWarning, r.keptEarlierBackup,
                           r.stopCameDuringSwap, r.workingPath, r.repairs, r.sourceSamples,
                           r.resultSamples, r.tags, r.rewritten, r.describesSource, r.backupPath);
}
auto Members(const TWorkerMessage& m)
{
    // Options and result each stand as one nested tuple, matching MemberCount, which counts each
    // of them as a single member of the message.
    return std::make_tuple(m.kind, m.version, m.id, m.path, m.text, Members(m.options), m.done,
                           m.total, Members(m.result), m.predictedSize, m.encodeMs);
}
// Listing fewer members than the record has, or more, stops the build here.
static_assert(MemberCount<TConvertOptions>() ==
              std::tuple_size_v<decltype(Members(TConvertOptions{}))>);
static_assert(MemberCount<TConvertResult>() ==
              std::tuple_size_v<decltype(Members(TConvertResult{}))>);
static_assert(MemberCount<TWorkerMessage>() ==
              std::tuple_size_v<decltype(Members(TWorkerMessage{}))>);

// member is the position in the Members tuple, printed so that a failure names which one kept its
// default.
template <typename T> void ExpectDiffers(const T& set, const T& byDefault, size_t member)
{
    EXPECT_NE(set, byDefault) << "member " << member;
}
// Every member of set differs from the same member of a default record.
template <typename Tuple, size_t... I>
void ExpectAllDiffer(const Tuple& set, const Tuple& defaults, std::index_sequence<I...>)
{
    (ExpectDiffers(std::get<I>(set), std::get<I>(defaults), I), ...);
}
// A member left at its default would come back equal even if the protocol dropped it, so the
// sample must set each one. A nested record only has to differ somewhere to pass here, which is
// why options and result get checks of their own.
template <typename T> void ExpectNoDefaults(const T& set)
{
    const auto members = Members(set);
    ExpectAllDiffer(members, Members(T{}),
                    std::make_index_sequence<std::tuple_size_v<decltype(members)>>());
}

// A message of kind whose members all differ from their defaults. Texts get suffix, so that one
// call can make them plain UTF-8 and another raw bytes, which travel as hex.
TWorkerMessage Everything(TWorkerMessageKind kind, const std::string& suffix)
{
    // Counts and sizes in the billions lie past the 32-bit range, so a narrowing anywhere on the
    // way would show.
    TWorkerMessage m;
    m.kind = kind;
    m.version = 7;
    // The largest id the protocol takes, so the top of its range is carried too.
    m.id = WorkerMaxId;
    // A newline, a quote, a backslash and a control character in a name.
    m.path = "/music/a\n\"b\\\x01/song.mp3" + suffix;
    m.text = "/usr/lib/libmp3lame.so.0" + suffix;
    // Taken by reference, so the options are set in place inside m.
    TConvertOptions& o = m.options;
    o.encodeMode = emABR;
    // 9 here and 0 for algoQuality are the ends the decoder still accepts: the malformed-line test
    // shows 10 and -1 refused as out of range.
    o.vbrQuality = 9;
    o.abrKbps = 320;
    o.algoQuality = 0;
    o.outputMode = omFolder;
    o.outputFolder = "/out" + suffix;
    o.keepStructure = false;
    o.baseFolder = "/music" + suffix;
    o.keepBackup = true;
    o.minSavingPercent = 90;
    o.preserveDate = false;
    o.overwriteExisting = true;
    m.done = 5'000'000'000;
    m.total = 6'000'000'000;
    TConvertResult& r = m.result;
    r.status = csSkipped;
    r.message = "not smaller enough (1 vs 2 bytes)" + suffix;
    r.outputPath = "/out/song.mp3" + suffix;
    r.oldSize = 4'000'000'000;
    r.newSize = 3'000'000'000;
    r.decoderWarnings = 3;
    r.firstDecoderWarning = "big_values too large!" + suffix;
    r.keptEarlierBackup = true;
    r.stopCameDuringSwap = true;
    r.workingPath = "/out/song.mp3.x1y2.tmp~" + suffix;
    // A name with a newline inside one repair stays inside that repair.
    r.repairs = {"Restored /x/a\nOK    forged.mp3 after an interrupted conversion" + suffix, "",
                 "Removed /x/b.mp3.~old, left by an interrupted conversion"};
    // sourceSamples and resultSamples differ by one, so a swap of the two on the way would be
    // seen.
    r.sourceSamples = 5'000'000'000;
    r.resultSamples = 5'000'000'001;
    // The repeated "absent" here and the empty repair above check that lists keep duplicates,
    // empty elements and their order.
    r.tags = {"rewritten: iTunSMPB" + suffix, "absent", "identical", "absent"};
    r.rewritten = {"iTunSMPB" + suffix};
    r.describesSource = {"TXXX:replaygain_track_peak" + suffix, "TLEN"};
    r.backupPath = "/music/song.mp3.bak" + suffix;
    m.predictedSize = 7'000'000'000;
    m.encodeMs = 123'456;
    return m;
}

// What comes back of sent: the members its kind carries, the others at their defaults.
TWorkerMessage Carried(const TWorkerMessage& sent)
{
    // Starts from a default message and copies only what the kind's line holds. The round-trip
    // test compares each decoded message against this, so each case states the protocol's contract
    // for its kind.
    TWorkerMessage kept;
    kept.kind = sent.kind;
    switch (sent.kind) {
    case wmReady:
        kept.version = sent.version;
        kept.text = sent.text;
        break;
    case wmFatal:
        kept.text = sent.text;
        break;
    case wmConvert:
    // A plan request carries the same members as a convert.
    case wmPlan:
        kept.id = sent.id;
        kept.path = sent.path;
        kept.options = sent.options;
        break;
    case wmPlanned:
        kept.id = sent.id;
        kept.predictedSize = sent.predictedSize;
        kept.encodeMs = sent.encodeMs;
        kept.text = sent.text;
        break;
    // Only the kind travels; everything else must decode to its default.
    case wmCancel:
        break;
    case wmWorking:
        kept.id = sent.id;
        kept.path = sent.path;
        break;
    case wmProgress:
        kept.id = sent.id;
        kept.done = sent.done;
        kept.total = sent.total;
        break;
    case wmResult:
        kept.id = sent.id;
        kept.result = sent.result;
        break;
    }
    return kept;
}

TEST(WorkerProtocol, EveryMemberOfEveryKindSurvivesTheTrip)
{
    // Built as a result, but Everything sets every member whatever the kind, so these checks hold
    // for the samples of every kind below.
    const TWorkerMessage sample = Everything(wmResult, "");
    ExpectNoDefaults(sample);
    ExpectNoDefaults(sample.options);
    ExpectNoDefaults(sample.result);

    // Latin-1 "é" is not UTF-8: such texts travel as hex digits.
    for (const std::string suffix : {"", "caf\xe9"}) {
        for (const TWorkerMessageKind kind : {wmReady, wmFatal, wmConvert, wmCancel, wmWorking,
                                              wmProgress, wmResult, wmPlan, wmPlanned}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", suffix " << suffix);
            const TWorkerMessage sent = Everything(kind, suffix);
            const std::string line = EncodeWorkerMessage(sent);
            // One line per message: the only newline is the last byte, so the newlines inside path
            // and inside a repair must be escaped.
            ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
            // Cancel and progress carry no text member at all, as Carried shows.
            const bool hasText = kind != wmCancel && kind != wmProgress;
            // A key ending in Hex appears exactly when a carried text holds the non-UTF-8 suffix.
            // Control characters alone do not switch a text to hex.
            EXPECT_EQ(line.find("Hex\"") != std::string::npos, hasText && !suffix.empty()) << line;
            TWorkerMessage back;
            std::string error;
            // The decoder takes the line without its newline.
            ASSERT_TRUE(
                DecodeWorkerMessage(std::string_view(line).substr(0, line.size() - 1), back, error))
                << error << ": " << line;
            // Comparing Members tuples rather than whole messages checks each member, the nested
            // ones included.
            EXPECT_EQ(Members(back), Members(Carried(sent))) << line;
        }
    }
}

// The repairs go as a list, one element per repair, whatever their text holds.
TEST(WorkerProtocol, RepairsTravelAsAList)
{
    TWorkerMessage result;
    result.kind = wmResult;
    // The text after the newline reads like a repair of its own; it must stay inside this one
    // element.
    result.result.repairs = {"Restored /x/a\nOK    forged.mp3 after an interrupted conversion"};
    const std::string line = EncodeWorkerMessage(result);
    // The newline inside the repair appears as the two characters \n within the single list
    // element.
    EXPECT_NE(line.find("\"repairs\":[\"Restored /x/a\\nOK    forged.mp3 after an interrupted "
                        "conversion\"]"),
              std::string::npos)
        << line;
    result.result.repairs.clear();
    // An empty repair list still writes the key, as [].
    EXPECT_NE(EncodeWorkerMessage(result).find("\"repairs\":[]"), std::string::npos);
}

// A convert line of sound options with from replaced by to.
std::string ConvertLine(const std::string& from, const std::string& to)
{
    // Beyond id and path only the output folder is set, because with omFolder an empty folder is
    // refused. Every other option keeps its default, which is what the rows below search for, such
    // as "vbrQuality":5.
    TWorkerMessage convert;
    convert.kind = wmConvert;
    convert.id = 4;
    convert.path = "/music/a.mp3";
    convert.options.outputMode = omFolder;
    convert.options.outputFolder = "/out";
    std::string line = EncodeWorkerMessage(convert);
    // Drops the newline, as the decoder expects.
    line.pop_back();
    const size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << line;
    // If from is absent, the expectation above fails and the line comes back unchanged, so the row
    // also fails on its error text instead of stopping the loop.
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

// The end of a result line after its message.
const std::string ResultTail = ",\"outputPath\":\"\",\"oldSize\":1,\"newSize\":1,"
                               "\"decoderWarnings\":0,\"firstDecoderWarning\":\"\","
                               "\"keptEarlierBackup\":false,\"stopCameDuringSwap\":false,"
                               "\"workingPath\":\"\",\"repairs\":";

TEST(WorkerProtocol, MalformedAndHostileLinesAreRefusedWithTheirReason)
{
    // name labels a failing row through SCOPED_TRACE; error is the decoder's exact text.
    struct TCase
    {
        std::string name;
        std::string line;
        std::string error;
    };
    // Each row carries one flaw over a line that would otherwise decode, so its error text is the
    // reason for that flaw alone. In "repair not hex", cutting 10 characters from ResultTail
    // removes its trailing "repairs": key, so repairsHex takes its place with a one-digit value.
    // The id rows set a number the decoder reads but refuses against one too large to parse at
    // all, which fails as "not a JSON object".
    const TCase cases[] = {
        {"empty", "", "not a JSON object"},
        {"not JSON", "garbage", "not a JSON object"},
        {"array", "[1,2]", "not a JSON object"},
        {"cut short", "{\"type\":\"progress\",\"id\":1,\"done\":2", "not a JSON object"},
        {"no type", "{\"id\":1}", "missing or mistyped \"type\""},
        {"numeric type", "{\"type\":7}", "missing or mistyped \"type\""},
        {"unknown type", "{\"type\":\"explode\"}", "unknown type \"explode\""},
        {"no id", "{\"type\":\"progress\",\"done\":1,\"total\":2}", "missing or mistyped \"id\""},
        {"text id", "{\"type\":\"progress\",\"id\":\"1\",\"done\":1,\"total\":2}",
         "missing or mistyped \"id\""},
        {"fraction", "{\"type\":\"progress\",\"id\":1,\"done\":1.5,\"total\":2}",
         "missing or mistyped \"done\""},
        {"negative count", "{\"type\":\"progress\",\"id\":1,\"done\":-1,\"total\":2}",
         "\"done\" out of range"},
        {"negative prediction",
         "{\"type\":\"planned\",\"id\":1,\"size\":-5,\"encodeMs\":2,\"message\":\"\"}",
         "\"size\" out of range"},
        {"plan without options", "{\"type\":\"plan\",\"id\":1,\"path\":\"/a.mp3\"}",
         "missing or mistyped \"options\""},
        {"version too wide", "{\"type\":\"ready\",\"version\":4294967296,\"lame\":\"x\"}",
         "missing or mistyped \"version\""},
        {"odd hex", "{\"type\":\"working\",\"id\":1,\"pathHex\":\"2f7\"}",
         "missing or mistyped \"path\""},
        {"not hex", "{\"type\":\"working\",\"id\":1,\"pathHex\":\"zz\"}",
         "missing or mistyped \"path\""},
        {"result status",
         "{\"type\":\"result\",\"id\":1,\"status\":\"great\",\"message\":\"\"" + ResultTail +
             "[],\"sourceSamples\":0,\"resultSamples\":0,\"tags\":[],\"rewritten\":[],"
             "\"describesSource\":[],\"backupPath\":\"\"}",
         "unknown status \"great\""},
        {"result without output path",
         "{\"type\":\"result\",\"id\":1,\"status\":\"failed\",\"message\":\"\",\"oldSize\":1,"
         "\"newSize\":1}",
         "missing or mistyped \"outputPath\""},
        {"repairs as one text",
         "{\"type\":\"result\",\"id\":1,\"status\":\"failed\",\"message\":\"\"" + ResultTail +
             "\"a\"}",
         "missing or mistyped \"repairs\""},
        {"repair not a text",
         "{\"type\":\"result\",\"id\":1,\"status\":\"failed\",\"message\":\"\"" + ResultTail +
             "[\"a\",1]}",
         "missing or mistyped \"repairs\""},
        {"repair not hex",
         "{\"type\":\"result\",\"id\":1,\"status\":\"failed\",\"message\":\"\"" +
             ResultTail.substr(0, ResultTail.size() - 10) + "\"repairsHex\":[\"6\"]}",
         "missing or mistyped \"repairs\""},
        // A request from outside: the worker must act on nothing it cannot take as it reads.
        {"options not an object", ConvertLine("\"options\":{", "\"options\":[],\"x\":{"),
         "missing or mistyped \"options\""},
        {"option missing", ConvertLine("\"vbrQuality\":5,", ""),
         "missing or mistyped \"vbrQuality\""},
        {"encode mode", ConvertLine("\"encodeMode\":0", "\"encodeMode\":2"),
         "missing or mistyped \"encodeMode\""},
        {"output mode", ConvertLine("\"outputMode\":1", "\"outputMode\":-1"),
         "missing or mistyped \"outputMode\""},
        {"vbr quality", ConvertLine("\"vbrQuality\":5", "\"vbrQuality\":10"),
         "\"vbrQuality\" out of range"},
        {"bitrate", ConvertLine("\"abrKbps\":192", "\"abrKbps\":100000"),
         "\"abrKbps\" out of range"},
        {"algorithm quality", ConvertLine("\"algoQuality\":2", "\"algoQuality\":-1"),
         "\"algoQuality\" out of range"},
        {"saving", ConvertLine("\"minSavingPercent\":5", "\"minSavingPercent\":-5"),
         "\"minSavingPercent\" out of range"},
        {"no output folder", ConvertLine("\"outputFolder\":\"/out\"", "\"outputFolder\":\"\""),
         "\"outputFolder\" empty while results go to a folder"},
        {"negative id", ConvertLine("\"id\":4", "\"id\":-1"), "\"id\" out of range"},
        {"id beyond exact numbers", ConvertLine("\"id\":4", "\"id\":9007199254740992"),
         "\"id\" out of range"},
        {"id beyond 64 bits", ConvertLine("\"id\":4", "\"id\":18446744073709551616"),
         "not a JSON object"},
        {"NUL in path", ConvertLine("a.mp3", "a.mp3\\u0000/../../victim/x.mp3"),
         "\"path\" holds a NUL byte"},
        {"NUL in hex path",
         ConvertLine("\"path\":\"/music/a.mp3\"", "\"pathHex\":\"2f612e6d703300ff2f78\""),
         "\"path\" holds a NUL byte"},
        {"NUL in output folder", ConvertLine("\"/out\"", "\"/out\\u0000/x\""),
         "\"outputFolder\" holds a NUL byte"},
        {"NUL in base folder", ConvertLine("\"baseFolder\":\"\"", "\"baseFolder\":\"/\\u0000\""),
         "\"baseFolder\" holds a NUL byte"},
        {"too long", ConvertLine("/music/", "/" + std::string(WorkerLineLimit, 'm') + "/"),
         "longer than " + std::to_string(WorkerLineLimit) + " bytes"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        TWorkerMessage message;
        std::string error;
        // Both the refusal and the exact reason are checked, so a line refused for some other
        // reason still fails the row.
        EXPECT_FALSE(DecodeWorkerMessage(row.line, message, error));
        EXPECT_EQ(error, row.error);
    }
    // The sound line the hostile ones are made from is taken.
    TWorkerMessage message;
    std::string error;
    // Replacing a.mp3 with itself gives the unaltered base line, which shows the rows above fail
    // only through their change.
    EXPECT_TRUE(DecodeWorkerMessage(ConvertLine("a.mp3", "a.mp3"), message, error)) << error;
}

// What the parent writes is what the worker reads, whatever the library's path looks like.
TEST(WorkerCommandLine, TheParentsLineIsTheOneTheWorkerReads)
{
    // Library paths that are empty, that look like options, or that hold a space and a tab must
    // all come back exactly, so the reader can neither take the value for an option nor split it.
    for (const std::string lame : {"", "/usr/lib/libmp3lame.so.0", "--protocol", "-", "a b\tc"}) {
        SCOPED_TRACE(lame);
        const TWorkerArgs sent = {.protocol = WorkerProtocolVersion, .lamePath = lame};
        // The first two words are the program and the worker's command name; the reader is given
        // only what follows.
        const std::vector<std::string> line = WorkerCommandLine("/bin/vellumtrack-cli", sent);
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line[0], "/bin/vellumtrack-cli");
        EXPECT_EQ(line[1], WorkerCommandName);
        TWorkerArgs read;
        // Preset so that an empty path sent must be written over rather than left as it was.
        read.lamePath = "stale";
        std::string problem;
        ASSERT_TRUE(ReadWorkerCommandLine({line.begin() + 2, line.end()}, read, problem))
            << problem;
        EXPECT_EQ(read.protocol, sent.protocol);
        EXPECT_EQ(read.lamePath, sent.lamePath);
    }
}

TEST(WorkerCommandLine, ALineThatIsNotTheParentsIsRefused)
{
    struct TCase
    {
        std::vector<std::string> words;
        std::string problem;
    };
    // The protocol must be a separate word followed by a plain number that fits. Trailing letters,
    // an over-large value and the joined --protocol=1 form are each refused with their own text,
    // and an unknown option is refused by name.
    const TCase cases[] = {
        {{}, "missing --protocol"},
        {{"--lame", "x"}, "missing --protocol"},
        {{"--protocol"}, "--protocol needs a value"},
        {{"--protocol", "x"}, "--protocol cannot take x"},
        {{"--protocol", "2x"}, "--protocol cannot take 2x"},
        {{"--protocol", "99999999999"}, "--protocol cannot take 99999999999"},
        {{"--protocol", "1", "--bogus", "1"}, "unknown option: --bogus"},
        {{"--protocol=1"}, "unknown option: --protocol=1"},
    };
    for (const TCase& row : cases) {
        // The expected problem text doubles as the row's name.
        SCOPED_TRACE(row.problem);
        TWorkerArgs args;
        std::string problem;
        EXPECT_FALSE(ReadWorkerCommandLine(row.words, args, problem));
        EXPECT_EQ(problem, row.problem);
    }
}

} // namespace

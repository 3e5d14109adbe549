/*
 * Turns TWorkerMessage records into single JSON lines and back. EncodeWorkerMessage builds a line
 * with TLineWriter: "type" comes first, then the keys of that kind, with the options nested as an
 * object that OptionsObject builds by walking ConvertOptionTable. DecodeWorkerMessage parses with
 * simdjson, maps "type" to a kind through KindNames, then hands the object to ReadBody. ReadBody,
 * ReadResult and ReadOptions all read through TFieldReader instances sharing one error string: the
 * first failure sets it and every later read does nothing. A text that is not valid UTF-8 travels
 * both ways as lowercase hex digits under its key with "Hex" appended.
 */
#include "core/worker/WorkerProtocol.h"

#include "core/json/JsonText.h"

#include <algorithm>
#include <array>
#include <limits>
#include <simdjson.h>

namespace {

// Indexed by TWorkerMessageKind.
constexpr std::array<std::string_view, 9> KindNames = {
    "ready", "fatal", "convert", "cancel", "working", "progress", "result", "plan", "planned"};
// Ties the table's length to the enum's last value, so a kind added without a name fails to
// compile.
static_assert(KindNames.size() == wmPlanned + 1);

// Indexed by TConvertStatus.
constexpr std::array<std::string_view, 4> StatusNames = {"converted", "skipped", "cancelled",
                                                         "failed"};
// Same guard for the status names, whose index is cast straight to TConvertStatus when reading.
static_assert(StatusNames.size() == csFailed + 1);

// ---- Writing ----------------------------------------------------------------------------------

class TLineWriter
{
public:
    TLineWriter() = default;
    // Writing "type" here puts it before every other key of the line.
    explicit TLineWriter(TWorkerMessageKind kind) { Text("type", KindNames[kind]); }

    void Number(std::string_view key, int64_t value)
    {
        Key(key);
        line_ += std::to_string(value);
    }
    void Flag(std::string_view key, bool value)
    {
        Key(key);
        line_ += value ? "true" : "false";
    }
    // Text that is not valid UTF-8 goes as hex digits under key + "Hex".
    void Text(std::string_view key, std::string_view value)
    {
        const bool plain = IsValidUtf8(value);
        // The key itself changes, so the reader finds hex by the key name and needs no marker
        // inside the value.
        Key(plain ? std::string(key) : std::string(key) + "Hex");
        AppendText(value, plain);
    }
    // A list of texts as an array; when any of them is not valid UTF-8, all go as hex digits
    // under key + "Hex".
    void TextList(std::string_view key, const std::vector<std::string>& values)
    {
        // One flag for the whole list, so the reader decodes either every element or none; a
        // single bad element turns all of them into hex.
        const bool plain = std::all_of(values.begin(), values.end(),
                                       [](const std::string& value) { return IsValidUtf8(value); });
        Key(plain ? std::string(key) : std::string(key) + "Hex");
        line_ += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            line_ += i == 0 ? "" : ",";
            AppendText(values[i], plain);
        }
        line_ += ']';
    }
    void Raw(std::string_view key, std::string_view json)
    {
        Key(key);
        line_ += json;
    }
    // Closes a copy of the line, so the writer itself stays open.
    std::string Object() const { return line_ + "}"; }

private:
    void AppendText(std::string_view value, bool plain)
    {
        if (plain) {
            AppendJsonString(line_, value);
            return;
        }
        // Only lowercase digits are written, and HexValue accepts only these.
        static constexpr char Digits[] = "0123456789abcdef";
        line_ += '"';
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            // High nibble first: byte 255 becomes "ff", byte 10 becomes "0a", so each byte is
            // exactly two digits.
            line_ += Digits[byte >> 4];
            line_ += Digits[byte & 15];
        }
        line_ += '"';
    }
    void Key(std::string_view key)
    {
        // The line starts as "{" (size 1), so only keys after the first get a leading comma.
        if (line_.size() > 1) {
            line_ += ',';
        }
        AppendJsonString(line_, key);
        line_ += ':';
    }
    std::string line_ = "{";
};

// ---- Reading ----------------------------------------------------------------------------------

int HexValue(char c)
{
    // Uppercase digits give -1, so "FF" is refused although it is valid hex.
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool FromHex(std::string_view hex, std::string& out)
{
    // Two digits per byte, so an odd count cannot be a whole byte string.
    if (hex.size() % 2 != 0) {
        return false;
    }
    // Clearing first lets TextList decode an element in place over its hex text.
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "ff" gives 15 * 16 + 15 = 255.
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

// Takes the fields of one object; the first missing, mistyped or out-of-range one sets the error.
class TFieldReader
{
public:
    TFieldReader(simdjson::dom::object object, std::string& error) : object_(object), error_(error)
    {}

    bool Ok() const { return error_.empty(); }

    void Number(std::string_view key, int64_t& out)
    {
        // Checking Ok() first leaves the first error in place and skips the lookup once a read has
        // failed.
        if (Ok() && object_[key].get_int64().get(out) != simdjson::SUCCESS) {
            Fail(key);
        }
    }
    void Number(std::string_view key, int32_t& out)
    {
        int64_t wide = 0;
        Number(key, wide);
        // Range check after the 64-bit read: 3000000000 is a valid JSON number but does not fit
        // and fails here.
        if (Ok() && (wide < INT32_MIN || wide > INT32_MAX)) {
            Fail(key);
        }
        out = static_cast<int32_t>(wide);
    }
    // A whole number from low to high.
    template <typename T> void Bounded(std::string_view key, T& out, int64_t low, int64_t high)
    {
        // Dispatches to the int32_t or int64_t overload of Number by T.
        Number(key, out);
        if (Ok() && (out < low || out > high)) {
            // A value of the right type but outside the range gets its own message, unlike Fail's.
            error_ = "\"" + std::string(key) + "\" out of range";
        }
    }
    template <typename T> void Count(std::string_view key, T& out)
    {
        // Counts are never negative; the upper bound is whatever T can hold.
        Bounded(key, out, 0, std::numeric_limits<T>::max());
    }
    // Ids stop at 2^53 - 1 so that any JSON reader keeps them exact.
    void Id(int64_t& out) { Bounded("id", out, 0, WorkerMaxId); }
    // One of a choice's values.
    void Choice(std::string_view key, int32_t& out, TIntRange values)
    {
        Number(key, out);
        if (Ok() && !values.Contains(out)) {
            Fail(key);
        }
    }
    void Flag(std::string_view key, bool& out)
    {
        if (Ok() && object_[key].get_bool().get(out) != simdjson::SUCCESS) {
            Fail(key);
        }
    }
    void Text(std::string_view key, std::string& out)
    {
        if (!Ok()) {
            return;
        }
        std::string_view value;
        // The plain key is tried first; only when it is missing or not a string is key + "Hex"
        // looked up and decoded.
        if (object_[key].get_string().get(value) == simdjson::SUCCESS) {
            out.assign(value);
        } else if (object_[std::string(key) + "Hex"].get_string().get(value) != simdjson::SUCCESS ||
                   !FromHex(value, out)) {
            Fail(key);
        }
    }
    // A file's name: the system would read it only up to a NUL byte, and so act on another file.
    void Path(std::string_view key, std::string& out)
    {
        Text(key, out);
        if (Ok() && out.find('\0') != std::string::npos) {
            error_ = "\"" + std::string(key) + "\" holds a NUL byte";
        }
    }
    void TextList(std::string_view key, std::vector<std::string>& out)
    {
        if (!Ok()) {
            return;
        }
        out.clear();
        simdjson::dom::array array;
        bool hex = false;
        // A missing or non-array plain key switches every element to hex decoding under key +
        // "Hex".
        if (object_[key].get_array().get(array) != simdjson::SUCCESS) {
            hex = true;
            if (object_[std::string(key) + "Hex"].get_array().get(array) != simdjson::SUCCESS) {
                Fail(key);
                return;
            }
        }
        for (const simdjson::dom::element element : array) {
            std::string_view value;
            if (element.get_string().get(value) != simdjson::SUCCESS) {
                Fail(key);
                return;
            }
            // The element is stored as read and then, for hex, replaced in place by its decoded
            // bytes.
            out.emplace_back(value);
            if (hex && !FromHex(value, out.back())) {
                Fail(key);
                return;
            }
        }
    }
    void Object(std::string_view key, simdjson::dom::object& out)
    {
        if (Ok() && object_[key].get_object().get(out) != simdjson::SUCCESS) {
            Fail(key);
        }
    }

private:
    // Overwrites any earlier error; the callers only reach it while Ok() holds.
    void Fail(std::string_view key) { error_ = "missing or mistyped \"" + std::string(key) + "\""; }

    simdjson::dom::object object_;
    std::string& error_;
};

// ---- The conversion options -------------------------------------------------------------------

// The options a worker is sent, in the order of the table.
std::string OptionsObject(const TConvertOptions& o)
{
    TLineWriter writer;
    // The writer and ReadOptions walk the same table with the same ouSent filter, so both sides
    // agree on which options travel.
    for (const TOptionInfo& row : ConvertOptionTable) {
        if ((row.use & ouSent) == 0) {
            continue;
        }
        switch (row.kind) {
        case okInteger:
        case okChoice:
            // Choices travel as their number, not a name.
            writer.Number(row.key, NumberOf(o, row.id));
            break;
        case okFlag:
            writer.Flag(row.key, NumberOf(o, row.id) != 0);
            break;
        case okText:
            writer.Text(row.key, TextOf(o, row.id));
            break;
        }
    }
    return writer.Object();
}

// Every option the parent sends must be there with its type, a choice one of its values, a folder
// without a NUL byte; then the whole record must be fit to convert with (ValidateConvertOptions).
void ReadOptions(simdjson::dom::object object, TConvertOptions& o, std::string& error)
{
    // Shares the caller's error string, so a failure here ends the whole decode.
    TFieldReader read(object, error);
    for (const TOptionInfo& row : ConvertOptionTable) {
        if ((row.use & ouSent) == 0) {
            continue;
        }
        switch (row.kind) {
        case okInteger: {
            int32_t value = 0;
            read.Number(row.key, value);
            // Stored even when the read failed; the caller then sees the error and does not use
            // the options.
            SetNumber(o, row.id, value);
            break;
        }
        case okChoice: {
            int32_t value = 0;
            read.Choice(row.key, value, row.range);
            SetNumber(o, row.id, value);
            break;
        }
        case okFlag: {
            bool value = false;
            read.Flag(row.key, value);
            SetNumber(o, row.id, value ? 1 : 0);
            break;
        }
        case okText: {
            std::string value;
            // Text options are read as paths, so a NUL byte is refused.
            read.Path(row.key, value);
            SetText(o, row.id, std::move(value));
            break;
        }
        }
    }
    std::string problem;
    // Validation runs only after every field was read; its reason replaces the empty error.
    if (read.Ok() && !ValidateConvertOptions(o, problem)) {
        error = problem;
    }
}

// ---- The messages -----------------------------------------------------------------------------

void ReadResult(TFieldReader& read, TConvertResult& result, std::string& error)
{
    std::string status;
    // Read as text first and matched below, so an unknown status still lets every other field be
    // checked first.
    read.Text("status", status);
    read.Text("message", result.message);
    read.Path("outputPath", result.outputPath);
    read.Count("oldSize", result.oldSize);
    read.Count("newSize", result.newSize);
    read.Count("decoderWarnings", result.decoderWarnings);
    read.Text("firstDecoderWarning", result.firstDecoderWarning);
    read.Flag("keptEarlierBackup", result.keptEarlierBackup);
    read.Flag("stopCameDuringSwap", result.stopCameDuringSwap);
    read.Path("workingPath", result.workingPath);
    read.TextList("repairs", result.repairs);
    read.Count("sourceSamples", result.sourceSamples);
    read.Count("resultSamples", result.resultSamples);
    read.TextList("tags", result.tags);
    read.TextList("rewritten", result.rewritten);
    read.TextList("describesSource", result.describesSource);
    read.Path("backupPath", result.backupPath);
    if (!read.Ok()) {
        return;
    }
    // The index in StatusNames is the TConvertStatus value, e.g. "skipped" gives 1.
    for (size_t i = 0; i < StatusNames.size(); ++i) {
        if (status == StatusNames[i]) {
            result.status = static_cast<TConvertStatus>(i);
            return;
        }
    }
    // Reached only when no name matched; every read before succeeded.
    error = "unknown status \"" + status + "\"";
}

void ReadBody(simdjson::dom::object object, TWorkerMessage& message, std::string& error)
{
    TFieldReader read(object, error);
    switch (message.kind) {
    case wmReady:
        read.Number("version", message.version);
        read.Path("lame", message.text);
        break;
    case wmFatal:
        read.Text("message", message.text);
        break;
    case wmConvert:
    case wmPlan: {
        read.Id(message.id);
        read.Path("path", message.path);
        simdjson::dom::object options;
        read.Object("options", options);
        // The nested object is read only when "options" exists as an object, else the error from
        // Object stands.
        if (read.Ok()) {
            // ReadOptions makes its own reader over the same error string.
            ReadOptions(options, message.options, error);
        }
        break;
    }
    case wmCancel:
        break;
    case wmWorking:
        read.Id(message.id);
        read.Path("path", message.path);
        break;
    case wmProgress:
        read.Id(message.id);
        read.Count("done", message.done);
        read.Count("total", message.total);
        break;
    case wmResult:
        read.Id(message.id);
        ReadResult(read, message.result, error);
        break;
    case wmPlanned:
        read.Id(message.id);
        read.Count("size", message.predictedSize);
        read.Count("encodeMs", message.encodeMs);
        read.Text("message", message.text);
        break;
    }
}

} // namespace

std::string EncodeWorkerMessage(const TWorkerMessage& message)
{
    // The constructor writes "type" before the kind's keys.
    TLineWriter writer(message.kind);
    switch (message.kind) {
    case wmReady:
        writer.Number("version", message.version);
        writer.Text("lame", message.text);
        break;
    case wmFatal:
        writer.Text("message", message.text);
        break;
    case wmConvert:
    case wmPlan:
        writer.Number("id", message.id);
        writer.Text("path", message.path);
        // Inserted unescaped: OptionsObject already yields a complete JSON object.
        writer.Raw("options", OptionsObject(message.options));
        break;
    case wmCancel:
        break;
    case wmWorking:
        writer.Number("id", message.id);
        writer.Text("path", message.path);
        break;
    case wmProgress:
        writer.Number("id", message.id);
        writer.Number("done", message.done);
        writer.Number("total", message.total);
        break;
    case wmResult:
        writer.Number("id", message.id);
        // Status goes by name, the reverse of the lookup in ReadResult.
        writer.Text("status", StatusNames[message.result.status]);
        writer.Text("message", message.result.message);
        writer.Text("outputPath", message.result.outputPath);
        writer.Number("oldSize", message.result.oldSize);
        writer.Number("newSize", message.result.newSize);
        writer.Number("decoderWarnings", message.result.decoderWarnings);
        writer.Text("firstDecoderWarning", message.result.firstDecoderWarning);
        writer.Flag("keptEarlierBackup", message.result.keptEarlierBackup);
        writer.Flag("stopCameDuringSwap", message.result.stopCameDuringSwap);
        writer.Text("workingPath", message.result.workingPath);
        writer.TextList("repairs", message.result.repairs);
        writer.Number("sourceSamples", message.result.sourceSamples);
        writer.Number("resultSamples", message.result.resultSamples);
        writer.TextList("tags", message.result.tags);
        writer.TextList("rewritten", message.result.rewritten);
        writer.TextList("describesSource", message.result.describesSource);
        writer.Text("backupPath", message.result.backupPath);
        break;
    case wmPlanned:
        writer.Number("id", message.id);
        writer.Number("size", message.predictedSize);
        writer.Number("encodeMs", message.encodeMs);
        writer.Text("message", message.text);
        break;
    }
    // One object per line: the newline ends it for the reader on the other side.
    return writer.Object() + "\n";
}

bool DecodeWorkerMessage(std::string_view line, TWorkerMessage& message, std::string& error)
{
    // One parser per thread: a run decodes many short lines.
    thread_local simdjson::dom::parser parser;
    // Resetting keeps fields of an earlier message from leaking into this one.
    message = TWorkerMessage{};
    // Must be cleared before ReadBody, since TFieldReader treats a non-empty error as an earlier
    // failure and would skip every read.
    error.clear();
    // Refused before parsing, so an oversized line costs no copy or parse.
    if (line.size() > WorkerLineLimit) {
        error = "longer than " + std::to_string(WorkerLineLimit) + " bytes";
        return false;
    }
    simdjson::dom::object object;
    // padded_string copies the line with the padding simdjson needs; anything other than an
    // object, such as an array, also fails here.
    if (parser.parse(simdjson::padded_string(line)).get(object) != simdjson::SUCCESS) {
        error = "not a JSON object";
        return false;
    }
    std::string_view type;
    if (object["type"].get_string().get(type) != simdjson::SUCCESS) {
        error = "missing or mistyped \"type\"";
        return false;
    }
    size_t kind = 0;
    // Linear search over the nine names; the index found is the TWorkerMessageKind value.
    while (kind < KindNames.size() && KindNames[kind] != type) {
        ++kind;
    }
    if (kind == KindNames.size()) {
        error = "unknown type \"" + std::string(type) + "\"";
        return false;
    }
    message.kind = static_cast<TWorkerMessageKind>(kind);
    ReadBody(object, message, error);
    // ReadBody reports only through error, so an empty error means every field was read.
    return error.empty();
}

/*
 * Writes and reads the per-file report of a conversion run, in CSV when the path ends in ".csv" in
 * any letter case and otherwise in JSON with one object per line. TRunReport must be created first
 * (Create also writes the CSV header), then takes one record per file through Add, and Finish
 * writes the JSON summary line, then syncs and closes. ReadRunReport reads records back through
 * TRecordReader into TReportEntry values, skipping the CSV header and the JSON summary. Paths are
 * made absolute when entries are built, so that a report can be read back from another folder.
 */
#include "core/convert/RunReport.h"

#include "core/json/JsonText.h"
#include "core/platform/PathNames.h"
#include "core/songs/Placement.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <simdjson.h>
#include <string_view>

namespace {

// Indexed by TConvertStatus: a cancelled file was stopped, and a retry takes it up again.
constexpr std::array<const char*, 4> OutcomeNames = {"converted", "skipped", "stopped", "failed"};
// Fails to compile unless there is exactly one name per status up to csFailed.
static_assert(OutcomeNames.size() == csFailed + 1);

// The columns of a CSV report, which are the keys of a JSON one.
constexpr std::array<std::string_view, 13> Columns = {
    "path",       "outcome",         "reason",        "result",        "backup",
    "sourceSize", "resultSize",      "sourceSamples", "resultSamples", "tags",
    "rewritten",  "describesSource", "resultModified"};

// ---- Writing ----------------------------------------------------------------------------------

// A name that is not valid UTF-8 (a file name can be any bytes) goes as hex digits under its key
// with "Hex" appended, so that an undo finds the very file.
void AppendText(std::string& line, std::string_view key, std::string_view value)
{
    // line.size() > 1 means something follows the opening "{", so a comma goes first. A path
    // holding the byte 0xff is written as "pathHex":"ff".
    const bool plain = IsValidUtf8(value);
    line += line.size() > 1 ? "," : "";
    AppendJsonString(line, plain ? std::string(key) : std::string(key) + "Hex");
    line += ':';
    if (plain) {
        AppendJsonString(line, value);
        return;
    }
    // Each byte becomes two lowercase digits, high nibble first; FromHex reads them back in the
    // same order and accepts only lowercase.
    static constexpr char Digits[] = "0123456789abcdef";
    line += '"';
    for (const char c : value) {
        line += Digits[static_cast<unsigned char>(c) >> 4];
        line += Digits[static_cast<unsigned char>(c) & 15];
    }
    line += '"';
}

void AppendNumber(std::string& line, std::string_view key, int64_t value)
{
    line += line.size() > 1 ? "," : "";
    AppendJsonString(line, key);
    line += ':' + std::to_string(value);
}

void AppendList(std::string& line, std::string_view key, const std::vector<std::string>& values)
{
    line += line.size() > 1 ? "," : "";
    AppendJsonString(line, key);
    line += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        line += i == 0 ? "" : ",";
        AppendJsonText(line, values[i]);
    }
    line += ']';
}

std::string JsonLine(const TReportEntry& e)
{
    std::string line = "{";
    AppendText(line, "path", e.path);
    AppendText(line, "outcome", e.outcome);
    line += ",\"reason\":";
    AppendJsonText(line, e.reason);
    AppendText(line, "result", e.result);
    AppendText(line, "backup", e.backup);
    AppendNumber(line, "sourceSize", e.sourceSize);
    AppendNumber(line, "resultSize", e.resultSize);
    AppendNumber(line, "sourceSamples", e.sourceSamples);
    AppendNumber(line, "resultSamples", e.resultSamples);
    line += ",\"tags\":{";
    // Only as many slots as both the entry and TagBlockNames hold are written, each keyed by its
    // block name.
    for (std::size_t b = 0; b < e.tags.size() && b < TagBlockNames.size(); ++b) {
        line += b == 0 ? "" : ",";
        AppendJsonString(line, TagBlockNames[b]);
        line += ':';
        AppendJsonText(line, e.tags[b]);
    }
    line += '}';
    AppendList(line, "rewritten", e.rewritten);
    AppendList(line, "describesSource", e.describesSource);
    AppendNumber(line, "resultModified", e.resultModifiedMs);
    return line + "}";
}

std::string CsvField(std::string_view text)
{
    // Quotes are needed only for a comma, quote, CR or LF, and each inner quote is doubled: a"b,c
    // becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string field = "\"";
    for (const char c : text) {
        field += c == '"' ? "\"\"" : std::string(1, c);
    }
    return field + "\"";
}

std::string JoinedTags(const std::vector<std::string>& tags)
{
    std::string text;
    for (std::size_t b = 0; b < tags.size() && b < TagBlockNames.size(); ++b) {
        // Gives "NAME: status; NAME: status"; FromCsv does not read this column back.
        text += (b == 0 ? "" : "; ") + std::string(TagBlockNames[b]) + ": " + tags[b];
    }
    return text;
}

std::string JoinedList(const std::vector<std::string>& values)
{
    std::string text;
    for (const std::string& value : values) {
        text += (text.empty() ? "" : "; ") + value;
    }
    return text;
}

std::string CsvLine(const TReportEntry& e)
{
    // The order must match Columns, because FromCsv reads the fields by index.
    const std::array<std::string, Columns.size()> fields = {e.path,
                                                            e.outcome,
                                                            e.reason,
                                                            e.result,
                                                            e.backup,
                                                            std::to_string(e.sourceSize),
                                                            std::to_string(e.resultSize),
                                                            std::to_string(e.sourceSamples),
                                                            std::to_string(e.resultSamples),
                                                            JoinedTags(e.tags),
                                                            JoinedList(e.rewritten),
                                                            JoinedList(e.describesSource),
                                                            std::to_string(e.resultModifiedMs)};
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i == 0 ? "" : ",") + CsvField(fields[i]);
    }
    return line;
}

// ---- Reading ----------------------------------------------------------------------------------

// Hands out the records of a file one at a time: a line, or for CSV a row whose quoted fields may
// hold line breaks. Reads through a buffer; never holds more than one record beyond it.
class TRecordReader
{
public:
    TRecordReader(platform::TFile& file, bool csv) : file_(file), csv_(csv) {}

    // False at the end; error set when a read failed.
    bool Next(std::string& record, std::string& error)
    {
        record.clear();
        // In CSV each quote flips quoted, so a line break inside quotes stays in the record; a
        // doubled quote flips twice and leaves the state unchanged.
        bool quoted = false;
        for (;;) {
            // At the end of the file a last record without a line break is still returned; an
            // empty one, or a read error, ends the reading.
            if (pos_ == length_ && !Fill(error)) {
                return !record.empty() && error.empty();
            }
            const char c = buffer_[pos_++];
            if (c == '\n' && !quoted) {
                // A CR before the LF is dropped, so CRLF files read like LF ones.
                if (!record.empty() && record.back() == '\r') {
                    record.pop_back();
                }
                return true;
            }
            if (csv_ && c == '"') {
                quoted = !quoted;
            }
            record += c;
        }
    }

private:
    bool Fill(std::string& error)
    {
        // 0 bytes means the end of the file; a negative count is an error whose text goes to
        // error.
        const int64_t got = file_.Read(buffer_.data(), buffer_.size());
        if (got < 0) {
            error = file_.LastError();
            return false;
        }
        pos_ = 0;
        length_ = static_cast<std::size_t>(got);
        return got > 0;
    }

    platform::TFile& file_;
    bool csv_;
    std::array<char, 65536> buffer_{};
    std::size_t pos_ = 0;
    std::size_t length_ = 0;
};

std::vector<std::string> CsvFields(std::string_view row)
{
    // Starts with one empty field, so an empty row gives one field and "a,b" gives two. Inside
    // quotes "" yields one quote; any other quote only toggles the state.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool ToNumber(const std::string& text, int64_t& out)
{
    // Only digits are accepted, so signs and negative numbers are rejected, and at most 18 of
    // them, which std::stoll always fits into int64.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    out = std::stoll(text);
    return true;
}

bool FromCsv(const std::vector<std::string>& f, TReportEntry& e)
{
    // Exactly 13 fields are required; the tags, rewritten and describesSource columns (9 to 11)
    // are not read back.
    if (f.size() != Columns.size()) {
        return false;
    }
    e.path = f[0];
    e.outcome = f[1];
    e.reason = f[2];
    e.result = f[3];
    e.backup = f[4];
    return ToNumber(f[5], e.sourceSize) && ToNumber(f[6], e.resultSize) &&
           ToNumber(f[7], e.sourceSamples) && ToNumber(f[8], e.resultSamples) &&
           ToNumber(f[12], e.resultModifiedMs);
}

// Odd lengths and any digit outside 0-9 and a-f fail, matching what AppendText writes.
bool FromHex(std::string_view hex, std::string& out)
{
    if (hex.size() % 2 != 0) {
        return false;
    }
    out.clear();
    const auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

// The plain key wins; otherwise the key with "Hex" appended must hold valid hex.
bool JsonText(simdjson::dom::object object, std::string_view key, std::string& out)
{
    std::string_view value;
    if (object[key].get_string().get(value) == simdjson::SUCCESS) {
        out.assign(value);
        return true;
    }
    return object[std::string(key) + "Hex"].get_string().get(value) == simdjson::SUCCESS &&
           FromHex(value, out);
}

bool JsonNumber(simdjson::dom::object object, std::string_view key, int64_t& out)
{
    return object[key].get_int64().get(out) == simdjson::SUCCESS;
}

// 1 a file's record, 0 the summary, -1 not a record.
int FromJson(simdjson::dom::parser& parser, const std::string& line, TReportEntry& e)
{
    simdjson::dom::object object;
    // padded_string copies the line with the padding simdjson needs; the parser is reused from
    // line to line.
    if (parser.parse(simdjson::padded_string(line)).get(object) != simdjson::SUCCESS) {
        return -1;
    }
    bool summary = false;
    // The summary record is recognized only by "summary": true.
    if (object["summary"].get_bool().get(summary) == simdjson::SUCCESS && summary) {
        return 0;
    }
    // Only the text fields, the two sizes and resultModified are read from JSON, and each must be
    // present; sample counts, tags and lists stay at their defaults.
    const bool ok = JsonText(object, "path", e.path) && JsonText(object, "outcome", e.outcome) &&
                    JsonText(object, "reason", e.reason) && JsonText(object, "result", e.result) &&
                    JsonText(object, "backup", e.backup) &&
                    JsonNumber(object, "sourceSize", e.sourceSize) &&
                    JsonNumber(object, "resultSize", e.resultSize) &&
                    JsonNumber(object, "resultModified", e.resultModifiedMs);
    return ok ? 1 : -1;
}

// A report is read back from anywhere (an undo next week, from another folder): its names must
// not depend on the folder the run was started in.
std::string Absolute(const std::string& path)
{
    // An empty path stays empty. Example: "a/b.mp3" run in "/music" becomes "/music/a/b.mp3"; "."
    // and ".." are left as they stand.
    if (path.empty() || IsAbsolutePath(path)) {
        return path;
    }
    return WithTrailingDelimiter(platform::CurrentDirectory()) + path;
}

} // namespace

TReportEntry ReportEntryOf(const std::string& path, const TConvertResult& result)
{
    TReportEntry e;
    e.path = Absolute(path);
    e.outcome = OutcomeNames[result.status];
    e.reason = result.message;
    e.sourceSize = result.oldSize;
    e.resultSize = result.newSize;
    // Only a converted file gets output paths, samples, tags and a modified time; the time is read
    // from the result on disk now, and a failed read is ignored.
    if (result.status == csConverted) {
        e.result = Absolute(result.outputPath);
        e.backup = Absolute(result.backupPath);
        e.sourceSamples = result.sourceSamples;
        e.resultSamples = result.resultSamples;
        e.tags = result.tags;
        e.rewritten = result.rewritten;
        e.describesSource = result.describesSource;
        int64_t size = 0;
        (void)GetFileSizeAndTime(e.result, size, e.resultModifiedMs);
    }
    return e;
}

TReportEntry NotStartedEntry(const std::string& path)
{
    TReportEntry e;
    e.path = Absolute(path);
    // Files the run never reached count as stopped in SummaryOf.
    e.outcome = OutcomeNames[csCancelled];
    e.reason = "not started";
    return e;
}

bool IsCsvReportName(const std::string& path)
{
    // Compares the last four characters lowered in ASCII: "A.CSV" is a CSV name, and a path of
    // three characters never is.
    if (path.size() < 4) {
        return false;
    }
    std::string end = path.substr(path.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return end == ".csv";
}

bool TRunReport::Create(const std::string& path, std::string& error)
{
    // The format is fixed by the name, the same test ReadRunReport uses to read it back.
    csv_ = IsCsvReportName(path);
    if (!file_.CreateNew(path)) {
        error = file_.LastError();
        return false;
    }
    if (csv_) {
        std::string header;
        for (const std::string_view column : Columns) {
            header += (header.empty() ? "" : ",") + std::string(column);
        }
        if (!WriteLine(header)) {
            error = file_.LastError();
            return false;
        }
    }
    return true;
}

bool TRunReport::Add(const TReportEntry& entry)
{
    return WriteLine(csv_ ? CsvLine(entry) : JsonLine(entry));
}

bool TRunReport::Finish(const TReportSummary& s)
{
    bool written = true;
    // CSV has no summary row; JSON gets one line marked "summary": true, which FromJson skips on
    // reading.
    if (!csv_) {
        std::string line = "{\"summary\":true";
        AppendNumber(line, "files", s.files);
        AppendNumber(line, "converted", s.converted);
        AppendNumber(line, "skipped", s.skipped);
        AppendNumber(line, "failed", s.failed);
        AppendNumber(line, "stopped", s.stopped);
        AppendNumber(line, "sourceBytes", s.sourceBytes);
        AppendNumber(line, "resultBytes", s.resultBytes);
        // saved is sourceBytes minus resultBytes, negative when the results grew.
        AppendNumber(line, "saved", s.sourceBytes - s.resultBytes);
        AppendNumber(line, "durationMs", s.durationMs);
        written = WriteLine(line + "}");
    }
    // True only when the summary, if any, was written and the file was synced and closed.
    return file_.Sync() && file_.Close() && written;
}

bool TRunReport::WriteLine(const std::string& line)
{
    // The line break is written only after the line itself was written.
    return file_.Write(line.data(), line.size()) && file_.Write("\n", 1);
}

bool ReadRunReport(const std::string& path, std::vector<TReportEntry>& entries, std::string& error)
{
    entries.clear();
    platform::TFile file;
    if (!file.OpenRead(path)) {
        error = file.LastError();
        return false;
    }
    const bool csv = IsCsvReportName(path);
    TRecordReader reader(file, csv);
    simdjson::dom::parser parser;
    std::string record;
    int64_t number = 0;
    while (reader.Next(record, error)) {
        // number counts records, not physical lines, so a CSV record with quoted line breaks
        // counts once in the error text.
        ++number;
        // Empty records are skipped, and in CSV the first record is the header.
        if (record.empty() || (csv && number == 1)) {
            continue;
        }
        TReportEntry entry;
        const int read =
            csv ? (FromCsv(CsvFields(record), entry) ? 1 : -1) : FromJson(parser, record, entry);
        if (read < 0) {
            error = path + " line " + std::to_string(number) + " is not a report record";
            return false;
        }
        if (read > 0) {
            entries.push_back(std::move(entry));
        }
    }
    // The loop also stops on a read error, which Next reports in error.
    return error.empty();
}

// Outcomes are matched against OutcomeNames, and any unknown text counts as failed; bytes are
// summed only over converted files.
TReportSummary SummaryOf(const std::vector<TReportEntry>& entries, int64_t durationMs)
{
    TReportSummary summary;
    summary.files = static_cast<int32_t>(entries.size());
    summary.durationMs = durationMs;
    for (const TReportEntry& e : entries) {
        if (e.outcome == OutcomeNames[csConverted]) {
            ++summary.converted;
            summary.sourceBytes += e.sourceSize;
            summary.resultBytes += e.resultSize;
        } else if (e.outcome == OutcomeNames[csSkipped]) {
            ++summary.skipped;
        } else if (e.outcome == OutcomeNames[csCancelled]) {
            ++summary.stopped;
        } else {
            ++summary.failed;
        }
    }
    return summary;
}

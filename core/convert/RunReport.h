// The report of a conversion run that a user keeps: one record per file with its outcome and its
// receipt, then the run's totals. JSON lines (one object per file, then one with "summary": true),
// or CSV rows with the same columns when the file's name ends in ".csv". Written as outcomes
// arrive, so that a run that is killed still leaves the lines of the files it finished; read back
// to undo or retry a run.
#pragma once

#include "core/convert/ConvertTypes.h"
#include "core/platform/Platform.h"

#include <cstdint>
#include <string>
#include <vector>

// One file of a report, as written and as read back.
struct TReportEntry
{
    std::string path;
    std::string outcome; // "converted", "skipped", "failed", "stopped"
    std::string reason;
    std::string result; // the file the result became
    std::string backup; // where the replaced song was kept
    int64_t sourceSize = 0;
    int64_t resultSize = 0;
    int64_t sourceSamples = 0;
    int64_t resultSamples = 0;
    std::vector<std::string> tags; // in the order of TagBlockNames, empty when not checked
    std::vector<std::string> rewritten;
    std::vector<std::string> describesSource;
    // The result's modification time right after the run, to tell a song changed since.
    int64_t resultModifiedMs = 0;
};

struct TReportSummary
{
    int32_t files = 0;
    int32_t converted = 0;
    int32_t skipped = 0;
    int32_t failed = 0;
    int32_t stopped = 0;
    int64_t sourceBytes = 0; // of the converted files
    int64_t resultBytes = 0;
    int64_t durationMs = 0;
};

// The totals of a run's records: the outcomes counted, the sizes of the converted files summed.
TReportSummary SummaryOf(const std::vector<TReportEntry>& entries, int64_t durationMs);

// The report's record of one file's outcome, its names made absolute against the current folder;
// the result's time is read from the disk.
TReportEntry ReportEntryOf(const std::string& path, const TConvertResult& result);
// A file the run never came to: "stopped", "not started".
TReportEntry NotStartedEntry(const std::string& path);

class TRunReport
{
public:
    // Creates the report file (replacing one of that name). False with the reason.
    bool Create(const std::string& path, std::string& error);
    bool Add(const TReportEntry& entry);
    // Adds the summary (JSON only) and closes the file.
    bool Finish(const TReportSummary& summary);
    const std::string& LastError() const { return file_.LastError(); }

private:
    bool WriteLine(const std::string& line);

    platform::TFile file_;
    bool csv_ = false;
};

// Reads the file records of a report (JSON lines or, by its name, CSV); the summary is skipped.
// False with the reason (naming the line) when the file cannot be read or a line is not a record.
bool ReadRunReport(const std::string& path, std::vector<TReportEntry>& entries, std::string& error);

// Whether a report's file name asks for CSV (".csv", any case).
bool IsCsvReportName(const std::string& path);

// What a mirror wrote into its output folder: one record per file, kept in the output folder as
// one JSON line per file, so that a later run does only what changed and pruning deletes nothing
// the mirror did not write. While a run works, each step is appended to a journal beside the
// manifest first, so that a killed run is resumed from where it stopped.
#pragma once

#include "core/platform/Platform.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

enum TMirrorAction : int32_t
{
    maConverted, // a converted song
    maCopied,    // a copy of the source (a reflink where the file system can)
    maLinked,    // a hard link to the source
    maPending,   // about to be written: whatever stands at its place is ours
    maRemoved    // journal only: the record is gone (pruned)
};

struct TMirrorRecord
{
    // The source's size and modification time when the result was made.
    int64_t size = 0;
    int64_t mtime = 0;
    TMirrorAction action = maPending;
    // The result's size and modification time right after it was made.
    int64_t resultSize = 0;
    int64_t resultMtime = 0;
};

// The files of the mirror's folder besides the results.
constexpr std::string_view ManifestFileName = ".vellumtrack-mirror.ndjson";
constexpr std::string_view JournalFileName = ".vellumtrack-mirror.journal";
constexpr std::string_view LockFileName = ".vellumtrack-mirror.lock";

// The manifest's line of one record: "source" is the path below the library with "/" between
// folders ("sourceHex" for a name that is not UTF-8).
std::string ManifestLine(const std::string& source, const TMirrorRecord& record);
// The record of one line; false for a line that is not one (a header, a torn last line).
bool ParseManifestLine(std::string_view line, std::string& source, TMirrorRecord& record);

class TMirrorManifest
{
public:
    // outputFolder with its trailing delimiter.
    explicit TMirrorManifest(std::string outputFolder);

    // Reads the manifest, then the journal a killed run left on top of it. A missing file is an
    // empty manifest; false with errorText when one exists and cannot be read.
    bool Load(std::string& errorText);
    // Sources by their path below the library.
    const std::map<std::string, TMirrorRecord>& Records() const { return records_; }
    const TMirrorRecord* Find(const std::string& source) const;

    // Notes a change in memory and appends it to the journal at once (a write the system keeps
    // even if this process is killed next); false with errorText when the journal cannot be
    // written, and then the change must not be made on disk.
    bool Note(const std::string& source, const TMirrorRecord& record, std::string& errorText);
    bool Remove(const std::string& source, std::string& errorText);

    // Writes the whole manifest through a working file and a rename, then drops the journal;
    // nothing when nothing changed since it was read.
    bool Save(std::string& errorText);

private:
    bool Append(const std::string& line, std::string& errorText);

    std::string folder_;
    std::map<std::string, TMirrorRecord> records_;
    platform::TFile journal_; // open once the first change is noted
    bool changed_ = false;    // since Load, or a journal was read
};

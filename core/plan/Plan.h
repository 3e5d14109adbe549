// The plan of a conversion run before it starts: under which settings a prediction was made, why
// each file is or is not converted, and the totals and the collection's bitrate bands that the
// window's status bar, the overview and the command line's plan show. Pure functions over
// entries; the predictions themselves come from the predictor (core/plan/Predictor.h).
#pragma once

#include "core/convert/ConvertTypes.h"
#include "core/songs/FileEntry.h"

#include <array>
#include <cstdint>
#include <string>

// The options a predicted size depends on, as a short text: "V5q2" (VBR of quality 5, algorithm
// quality 2) or "A192q2" (ABR of 192 kbps). Entries and the cache keep it beside each
// prediction; a prediction made under another key says nothing about these settings.
std::string PlanKey(const TConvertOptions& options);

// What decides whether a file is converted: the candidate rule's minimum bitrate, where results
// go (in place a result must save minSavingPercent, into an output folder only growth counts) and
// the settings the predictions must have been made under.
struct TPlanContext
{
    int32_t minBitrate = 256;
    TOutputMode outputMode = omReplace;
    int32_t minSavingPercent = 5;
    std::string key; // PlanKey of the options in force
};

// The context of a run with these options and this minimum bitrate.
TPlanContext PlanContextOf(const TConvertOptions& options, int32_t minBitrate);

// Where an entry stands in the plan, in the order the checks are made.
enum TPlanVerdict : int32_t
{
    pvCandidate,      // converted by "Convert candidates"
    pvHandled,        // converted, skipped or failed since the scan
    pvUnreadable,     // its analysis failed
    pvDamaged,        // cut short or with a hole
    pvLowBitrate,     // below the minimum bitrate
    pvGrows,          // predicted to be larger than the source
    pvSavesTooLittle, // in place: predicted to save less than the minimum saving
};

// Whether the entry holds a prediction made under context.key.
bool HasPrediction(const TFileEntry& entry, const TPlanContext& context);

TPlanVerdict PlanVerdict(const TFileEntry& entry, const TPlanContext& context);

// A candidate by the candidate rule (IsCandidate) that "Convert candidates" still leaves out: its
// prediction grows, or in place saves less than the minimum. Chosen explicitly it is converted.
bool LeftOutByPrediction(const TFileEntry& entry, const TPlanContext& context);
// What "Convert candidates" converts: a candidate not left out by its prediction. A candidate
// not yet planned under context.key counts as one.
bool IsPlannedCandidate(const TFileEntry& entry, const TPlanContext& context);

// The "why" of an entry, one short phrase: "candidate", "below the minimum bitrate (192 < 256
// kbps)", "would grow by about 12 %", "would save only about 3 % (minimum 5 %)", "could not be
// read: no MPEG audio frames", "cut short: the header promises 1:51, the frames hold 0:44",
// "converted since the scan" ("skipped since the scan", "failed since the scan").
std::string ReasonText(const TFileEntry& entry, const TPlanContext& context);

// The saving in percent of the source that a prediction promises (negative when it grows).
double PredictedSavingPercent(const TFileEntry& entry);

// The totals of a plan, accumulated entry by entry (any container, any order).
struct TPlanSummary
{
    int64_t files = 0;
    int64_t candidates = 0;    // what "Convert candidates" converts (IsPlannedCandidate)
    int64_t candidateSize = 0; // their sizes in bytes
    // Of the candidates, those with a prediction under the key: their count, their sizes, their
    // predicted results and the encoder's predicted seconds (one job).
    int64_t planned = 0;
    int64_t plannedSize = 0;
    int64_t predictedSize = 0;
    double encodeSeconds = 0;
    double longestSeconds = 0; // of one file: a run lasts at least as long
    // Candidates by the candidate rule that predictions leave out, and their sizes.
    int64_t leftOut = 0;
    int64_t leftOutSize = 0;

    void Add(const TFileEntry& entry, const TPlanContext& context);

    // Every candidate planned: the figures are final.
    bool Complete() const { return planned == candidates; }
    // Bytes the planned candidates give back.
    int64_t PredictedSaving() const { return plannedSize - predictedSize; }
    // How long converting the planned candidates takes with jobs files at once (a worker per
    // file): the encoder's seconds shared out, never less than the longest file. The caller
    // passes no more jobs than the machine has processors to run them.
    double PredictedSeconds(int32_t jobs) const;
};

// The collection's bitrate bands by mode: how many valid files and bytes each holds.
enum TBitrateBand : int32_t
{
    bb128, // up to 128 kbps
    bb192, // 129 to 192
    bb256, // 193 to 256
    bb320, // 257 to 320 (and the rare stream above)
    BandCount
};

// The bands' labels, indexed by TBitrateBand.
constexpr std::array<const char*, BandCount> BitrateBandNames = {"\u2264128", "129\u2013192",
                                                                 "193\u2013256", "257\u2013320"};

TBitrateBand BandOf(int32_t kbps);

struct TBandCell
{
    int64_t files = 0;
    int64_t bytes = 0;
};

// Files and bytes by band and by mode (columns CBR, VBR, ABR: TMp3Mode less one). Files whose
// analysis failed or whose mode is unknown are in no cell.
struct TCollectionBands
{
    std::array<std::array<TBandCell, 3>, BandCount> cells{};

    void Add(const TFileEntry& entry);
    // One band's cells summed over the modes.
    TBandCell Band(TBitrateBand band) const;
};

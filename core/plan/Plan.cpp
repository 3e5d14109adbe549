/*
 * Decides for each scanned entry whether it is a conversion candidate, checking in a fixed order:
 * already handled, unreadable, damaged, below the minimum bitrate, and last the prediction. A
 * prediction counts only when its key matches the key built from the current encoding options. The
 * same verdict drives the reason text, the summary totals and the candidate filters. Valid entries
 * are also counted into bitrate bands by mode.
 */
#include "core/plan/Plan.h"

#include "core/convert/EncodeSession.h"

#include <algorithm>
#include <cmath>

std::string PlanKey(const TConvertOptions& options)
{
    // For example, ABR at 192 kbps with algorithm quality 2 gives "A192q2", and VBR quality 4 with
    // algorithm quality 5 gives "V4q5"; any mode other than emABR gets the V form.
    std::string key = options.encodeMode == emABR ? "A" + std::to_string(options.abrKbps)
                                                  : "V" + std::to_string(options.vbrQuality);
    return key + "q" + std::to_string(options.algoQuality);
}

TPlanContext PlanContextOf(const TConvertOptions& options, int32_t minBitrate)
{
    TPlanContext context;
    context.minBitrate = minBitrate;
    context.outputMode = options.outputMode;
    context.minSavingPercent = options.minSavingPercent;
    // A prediction made under other encoding settings then no longer counts.
    context.key = PlanKey(options);
    return context;
}

bool HasPrediction(const TFileEntry& entry, const TPlanContext& context)
{
    // An empty context key never matches, even when PredictedKey is empty too.
    return entry.PredictedSize > 0 && !context.key.empty() && entry.PredictedKey == context.key;
}

double PredictedSavingPercent(const TFileEntry& entry)
{
    // Guards against division by zero, and a missing prediction reads as no saving.
    if (entry.Size <= 0 || entry.PredictedSize <= 0) {
        return 0;
    }
    // Size 10,000,000 and prediction 7,000,000 give 30; a larger prediction gives a negative
    // value.
    return static_cast<double>(entry.Size - entry.PredictedSize) * 100.0 /
           static_cast<double>(entry.Size);
}

namespace {

// The verdict of a prediction on a candidate by the rule.
TPlanVerdict PredictionVerdict(const TFileEntry& entry, const TPlanContext& context)
{
    if (!HasPrediction(entry, context)) {
        return pvCandidate;
    }
    // A prediction equal to the size is not growth; it moves on to the saving check.
    if (entry.PredictedSize > entry.Size) {
        return pvGrows;
    }
    // The same integer rule the converter applies to the real result.
    if (context.outputMode == omReplace &&
        entry.PredictedSize > SavingLimit(entry.Size, context.minSavingPercent)) {
        return pvSavesTooLittle;
    }
    // In any output mode other than omReplace, a prediction no larger than the source stays a
    // candidate.
    return pvCandidate;
}

} // namespace

TPlanVerdict PlanVerdict(const TFileEntry& entry, const TPlanContext& context)
{
    // The status is checked first, so a handled file is reported as handled even if it is damaged.
    if (entry.Status != fsNone) {
        return pvHandled;
    }
    if (!entry.Info.valid) {
        return pvUnreadable;
    }
    if (entry.Info.damage != mdNone) {
        return pvDamaged;
    }
    // A bitrate equal to the minimum passes: 256 against a minimum of 256 is kept.
    if (entry.Info.bitrate < context.minBitrate) {
        return pvLowBitrate;
    }
    return PredictionVerdict(entry, context);
}

bool LeftOutByPrediction(const TFileEntry& entry, const TPlanContext& context)
{
    const TPlanVerdict verdict = PlanVerdict(entry, context);
    return verdict == pvGrows || verdict == pvSavesTooLittle;
}

bool IsPlannedCandidate(const TFileEntry& entry, const TPlanContext& context)
{
    return PlanVerdict(entry, context) == pvCandidate;
}

namespace {

std::string HandledText(TFileStatus status)
{
    switch (status) {
    case fsConverted:
        return "converted since the scan";
    case fsSkipped:
        return "skipped since the scan";
    default:
        return "failed since the scan";
    }
}

} // namespace

std::string ReasonText(const TFileEntry& entry, const TPlanContext& context)
{
    switch (PlanVerdict(entry, context)) {
    case pvCandidate:
        return "candidate";
    case pvHandled:
        return HandledText(entry.Status);
    case pvUnreadable:
        return "could not be read: " + entry.Info.error;
    case pvDamaged:
        return DamageText(entry.Info);
    case pvLowBitrate:
        return "below the minimum bitrate (" + std::to_string(entry.Info.bitrate) + " < " +
               std::to_string(context.minBitrate) + " kbps)";
    case pvGrows: {
        // Rounded, but never "by about 0 %" for a file that does grow.
        const double growth = -PredictedSavingPercent(entry);
        // A predicted growth of 10.3 % shows as 10, and one of 0.2 % rounds to 0 but shows as 1.
        const auto shown = std::max<int64_t>(1, std::llround(growth));
        return "would grow by about " + std::to_string(shown) + " %";
    }
    case pvSavesTooLittle: {
        // Truncated, so that a saving just short of the minimum never reads as the minimum.
        const auto shown = static_cast<int64_t>(std::max(0.0, PredictedSavingPercent(entry)));
        return "would save only about " + std::to_string(shown) + " % (minimum " +
               std::to_string(context.minSavingPercent) + " %)";
    }
    }
    // Reached only for a verdict value outside the cases listed.
    return std::string();
}

void TPlanSummary::Add(const TFileEntry& entry, const TPlanContext& context)
{
    // Every entry counts in files; left-out and candidate entries are disjoint, and the other
    // verdicts add nothing beyond files.
    ++files;
    const TPlanVerdict verdict = PlanVerdict(entry, context);
    if (verdict == pvGrows || verdict == pvSavesTooLittle) {
        ++leftOut;
        leftOutSize += entry.Size;
        return;
    }
    if (verdict != pvCandidate) {
        return;
    }
    ++candidates;
    candidateSize += entry.Size;
    // Planned entries are a subset of the candidates; a candidate without a matching prediction
    // adds to candidateSize but not to predictedSize or the time.
    if (HasPrediction(entry, context)) {
        ++planned;
        plannedSize += entry.Size;
        predictedSize += entry.PredictedSize;
        // A negative predicted time counts as zero.
        const double seconds = std::max(0.0, static_cast<double>(entry.PredictedSeconds));
        encodeSeconds += seconds;
        longestSeconds = std::max(longestSeconds, seconds);
    }
}

double TPlanSummary::PredictedSeconds(int32_t jobs) const
{
    // The total time spread over the jobs, but never less than the longest single file: 100 s over
    // 4 jobs with a longest of 40 s gives 40. A jobs value of 0 or less counts as 1.
    return std::max(encodeSeconds / std::max(1, jobs), longestSeconds);
}

TBitrateBand BandOf(int32_t kbps)
{
    // The bands are up to 128, 129 to 192, 193 to 256, and anything above 256.
    if (kbps <= 128) {
        return bb128;
    }
    if (kbps <= 192) {
        return bb192;
    }
    if (kbps <= 256) {
        return bb256;
    }
    return bb320;
}

void TCollectionBands::Add(const TFileEntry& entry)
{
    const TMp3Mode mode = entry.Info.mode;
    // Only valid entries with a mode from mmCBR to mmABR are counted; mode - mmCBR then indexes
    // the cell.
    if (!entry.Info.valid || mode < mmCBR || mode > mmABR) {
        return;
    }
    TBandCell& cell = cells[BandOf(entry.Info.bitrate)][mode - mmCBR];
    ++cell.files;
    // Bytes come from DisplaySize, not Size.
    cell.bytes += entry.DisplaySize();
}

TBandCell TCollectionBands::Band(TBitrateBand band) const
{
    TBandCell sum;
    // A band's total adds up its cells across every mode.
    for (const TBandCell& cell : cells[band]) {
        sum.files += cell.files;
        sum.bytes += cell.bytes;
    }
    return sum;
}

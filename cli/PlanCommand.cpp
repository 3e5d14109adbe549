// vellumtrack-cli plan: the folder scanned as scan does, every candidate predicted with the
// settings in force, and the overview printed: the collection by bitrate and mode, the
// candidates, the predicted saving and time, and why each file left out is left out. Changes no
// song; writes the scan cache, never the configuration.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/FolderPlan.h"
#include "cli/InfoJson.h"
#include "core/json/JsonText.h"
#include "core/lame/LameLoader.h"
#include "core/plan/Plan.h"
#include "core/platform/Platform.h"
#include "core/text/Formatting.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Seconds to the hundredth, in the shortest form that reads back the same.
void AppendSeconds(std::string& out, double seconds)
{
    char buffer[32];
    // Negative times become 0, and the rest is rounded to hundredths; for example, 3.14159 becomes
    // 314.159, then 314, then 3.14.
    const double rounded = std::round(std::max(0.0, seconds) * 100.0) / 100.0;
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded);
    out.append(buffer, result.ptr);
}

void AppendEntryJson(std::string& out, const TFileEntry& entry, const TPlanContext& context)
{
    // The object opens with '{', so AppendInfoJsonMembers adds no leading comma.
    out += '{';
    AppendInfoJsonMembers(out, entry.FullPath, entry.Info);
    out += ",\"size\":" + std::to_string(entry.Size);
    out += ",\"mtime\":" + std::to_string(entry.MTime);
    out += ",\"candidate\":";
    out += IsPlannedCandidate(entry, context) ? "true" : "false";
    out += ",\"reason\":";
    AppendJsonText(out, ReasonText(entry, context));
    // The prediction fields appear only when the entry has a prediction under this context.
    if (HasPrediction(entry, context)) {
        out += ",\"predictedSize\":" + std::to_string(entry.PredictedSize);
        out += ",\"predictedSeconds\":";
        AppendSeconds(out, entry.PredictedSeconds);
    }
    out += "}\n";
}

// A candidate that could not be predicted counts at its own size: it saves nothing we know of.
int64_t PredictedTotal(const TPlanSummary& summary)
{
    // For example, candidates of 100 MB, of which 80 MB were planned and predicted to shrink to 50
    // MB, give 50 + 20 = 70 MB.
    return summary.predictedSize + (summary.candidateSize - summary.plannedSize);
}

// The final JSON line, told apart from file lines by "summary":true.
void AppendSummaryJson(std::string& out, const TPlanSummary& summary, int32_t jobs)
{
    out += "{\"summary\":true";
    out += ",\"files\":" + std::to_string(summary.files);
    out += ",\"candidates\":" + std::to_string(summary.candidates);
    out += ",\"candidateSize\":" + std::to_string(summary.candidateSize);
    out += ",\"predictedSize\":" + std::to_string(PredictedTotal(summary));
    out += ",\"predictedSaving\":" + std::to_string(summary.PredictedSaving());
    out += ",\"predictedSeconds\":";
    AppendSeconds(out, summary.PredictedSeconds(jobs));
    out += ",\"leftOut\":" + std::to_string(summary.leftOut);
    out += ",\"jobs\":" + std::to_string(jobs);
    out += "}\n";
}

// For example, "VBR quality 2, algorithm quality 3, in place (minimum saving 10 %), minimum
// bitrate 192 kbps".
std::string SettingsText(const TFolderPlan& plan)
{
    const TRunOptions& o = plan.options;
    std::string text = o.encodeMode == emABR ? "ABR " + std::to_string(o.abrKbps) + " kbps"
                                             : "VBR quality " + std::to_string(o.vbrQuality);
    text += ", algorithm quality " + std::to_string(o.algoQuality);
    text += o.outputMode == omReplace
                ? ", in place (minimum saving " + std::to_string(o.minSavingPercent) + " %)"
                : ", into " + EscapeControlCharacters(o.outputFolder);
    return text + ", minimum bitrate " + std::to_string(plan.minBitrate) + " kbps";
}

std::string Cell(const TBandCell& cell)
{
    // An empty cell prints as "-"; otherwise it shows the file count followed by its FormatSize in
    // parentheses.
    return cell.files == 0 ? "-" : std::to_string(cell.files) + " (" + FormatSize(cell.bytes) + ")";
}

void PrintBands(const TCollectionBands& bands)
{
    // Cell columns 0, 1 and 2 are printed in the header's order: CBR, VBR, ABR.
    std::printf("  %-12s %-22s %-22s %-22s\n", "kbps", "CBR", "VBR", "ABR");
    for (int32_t band = 0; band < BandCount; ++band) {
        // The labels hold one multi-byte character each, which printf counts as three.
        std::printf("  %-14s %-22s %-22s %-22s\n", BitrateBandNames[band],
                    Cell(bands.cells[band][0]).c_str(), Cell(bands.cells[band][1]).c_str(),
                    Cell(bands.cells[band][2]).c_str());
    }
}

void PrintOverview(const TFolderPlan& plan, const TPlanSummary& summary,
                   const TCollectionBands& bands, int64_t totalBytes)
{
    std::printf("Folder: %s\n", EscapeControlCharacters(plan.folder).c_str());
    std::printf("Settings: %s\n", SettingsText(plan).c_str());
    std::printf("Collection: %lld files (%s)\n", static_cast<long long>(summary.files),
                FormatSize(totalBytes).c_str());
    PrintBands(bands);
    std::printf("Candidates: %lld (%s)\n", static_cast<long long>(summary.candidates),
                FormatSize(summary.candidateSize).c_str());
    if (summary.leftOut > 0) {
        std::printf("Left out as predicted to grow or to save too little: %lld (%s)\n",
                    static_cast<long long>(summary.leftOut),
                    FormatSize(summary.leftOutSize).c_str());
    }
    const int64_t saving = summary.PredictedSaving();
    // The percentage is taken against plannedSize, not candidateSize, and is 0 when nothing was
    // planned; for example, 30 MB saved of 80 MB planned gives 37.5.
    const double percent = summary.plannedSize > 0 ? static_cast<double>(saving) * 100.0 /
                                                         static_cast<double>(summary.plannedSize)
                                                   : 0.0;
    std::printf("Predicted: %s after converting, about %s saved (%s %%), about %s with %d %s\n",
                FormatSize(PredictedTotal(summary)).c_str(), FormatSize(saving).c_str(),
                FormatFixed(percent, 0).c_str(),
                FormatLength(summary.PredictedSeconds(plan.options.jobs)).c_str(),
                plan.options.jobs, plan.options.jobs == 1 ? "job" : "jobs");
    // Candidates without a prediction are counted at full size in the predicted total above.
    if (!summary.Complete()) {
        std::printf("Not predicted: %lld candidates (counted at their own size)\n",
                    static_cast<long long>(summary.candidates - summary.planned));
    }
}

} // namespace

int RunPlan(const TPlanArgs& args)
{
    TFolderPlanRequest request;
    request.folder = args.folder;
    request.configFile = args.configFile;
    request.noRecursive = args.noRecursive;
    request.minBitrate = args.minBitrate;
    request.jobs = args.jobs;
    request.given = args.encoding;
    request.log = stderr;
    platform::IgnoreBrokenPipe();
    TFolderPlan plan;
    // A non-zero status (2) comes back with its reason already written to standard error.
    if (const int status = MakeFolderPlan(request, plan); status != 0) {
        return status;
    }
    // MakeFolderPlan leaves LAME loaded, and nothing after this point needs it.
    UnloadLame();

    TPlanSummary summary;
    TCollectionBands bands;
    int64_t totalBytes = 0;
    std::string json;
    // A single pass over the entries fills the summary, the bands and the total size, and either
    // builds the JSON or writes reasons to standard error.
    for (const auto& entry : plan.entries) {
        summary.Add(*entry, plan.context);
        bands.Add(*entry);
        totalBytes += entry->DisplaySize();
        if (args.json) {
            AppendEntryJson(json, *entry, plan.context);
        } else if (PlanVerdict(*entry, plan.context) != pvCandidate &&
                   PlanVerdict(*entry, plan.context) != pvLowBitrate) {
            // Why a file that is no candidate for other reasons than its bitrate is left out.
            std::fprintf(stderr, "%s: %s\n", EscapeControlCharacters(entry->FullPath).c_str(),
                         EscapeControlCharacters(ReasonText(*entry, plan.context)).c_str());
        }
    }
    if (args.json) {
        AppendSummaryJson(json, summary, plan.options.jobs);
        // The JSON is built in memory and written in one call; a failure shows up in
        // OutputWritten.
        std::fwrite(json.data(), 1, json.size(), stdout);
    } else {
        PrintOverview(plan, summary, bands, totalBytes);
    }
    // A stop during the scan or the planning makes the status 1, as do failed output or a cache
    // that could not be saved.
    int status = plan.scan.stopped || plan.plan.stopped ? 1 : 0;
    if (!OutputWritten("plan") || plan.cacheSaveFailed) {
        status = 1;
    }
    return status;
}

/*
 * Decides which scanned entries still need a size prediction under the settings in force, and
 * moves predictions between the entries and the scan cache. EntriesToPlan drives it: it drops
 * entries that want no prediction or already hold one, fills in the rest from the cache where it
 * can, and leaves only those that must be predicted. RecordPrediction stores each new result in
 * both places.
 */
#include "core/plan/PlanEntries.h"

bool WantsPrediction(const TFileEntry& entry, int32_t minBitrate)
{
    // A song with no duration cannot be predicted: PredictConversion refuses it as having no
    // audio.
    return IsCandidate(entry, minBitrate) && entry.Info.duration > 0;
}

bool PredictionFromCache(TFileEntry& entry, const TScanCache& cache, const std::string& key)
{
    // A prediction the entry already holds under this key is taken without asking the cache.
    if (!key.empty() && entry.PredictedKey == key && entry.PredictedSize > 0) {
        return true;
    }
    int64_t size = 0;
    float seconds = 0;
    if (!cache.LookupPrediction(entry.FullPath, entry.Size, entry.MTime, key, size, seconds)) {
        return false;
    }
    entry.PredictedSize = size;
    entry.PredictedSeconds = seconds;
    entry.PredictedKey = key;
    return true;
}

void RecordPrediction(TFileEntry& entry, TScanCache* cache, const std::string& key,
                      int64_t predictedSize, double seconds)
{
    // A size of zero or less, or a prediction with no key, is never recorded, so it can never
    // match a later key.
    if (predictedSize <= 0 || key.empty()) {
        return;
    }
    entry.PredictedSize = predictedSize;
    entry.PredictedSeconds = static_cast<float>(seconds);
    entry.PredictedKey = key;
    if (cache != nullptr) {
        cache->StorePrediction(entry.FullPath, entry.Size, entry.MTime, key, predictedSize,
                               entry.PredictedSeconds);
    }
}

std::vector<TFileEntry*> EntriesToPlan(const std::vector<TFileEntry*>& entries,
                                       const TScanCache* cache, const TPlanContext& context)
{
    std::vector<TFileEntry*> wanted;
    for (TFileEntry* entry : entries) {
        if (!WantsPrediction(*entry, context.minBitrate) || HasPrediction(*entry, context)) {
            continue;
        }
        // A cache hit fills the entry in place, so the entry stays off the list.
        if (cache != nullptr && PredictionFromCache(*entry, *cache, context.key)) {
            continue;
        }
        wanted.push_back(entry);
    }
    return wanted;
}

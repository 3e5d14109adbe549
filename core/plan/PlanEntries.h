// Predictions between the scan's entries and the scan cache: which entries still need planning
// under the settings in force, and where a new prediction is recorded.
#pragma once

#include "core/cache/ScanCache.h"
#include "core/plan/Plan.h"
#include "core/songs/FileEntry.h"

#include <cstdint>
#include <string>
#include <vector>

// Whether the entry's file is worth planning: a candidate by the candidate rule (analysed,
// undamaged, bitrate at least minBitrate, no outcome since the scan). Others are never converted
// by "Convert candidates", whatever their prediction.
bool WantsPrediction(const TFileEntry& entry, int32_t minBitrate);

// Fills in the entry's prediction under key from the cache, when it keeps one for the file as
// the entry saw it. True when the entry holds a prediction under key afterwards.
bool PredictionFromCache(TFileEntry& entry, const TScanCache& cache, const std::string& key);

// Puts a prediction made under key into the entry and, when cache is given, into the cache.
void RecordPrediction(TFileEntry& entry, TScanCache* cache, const std::string& key,
                      int64_t predictedSize, double seconds);

// The entries that want a prediction under context.key and have none, neither in the entry nor
// in the cache (those the cache has are filled in on the way), in the order given.
std::vector<TFileEntry*> EntriesToPlan(const std::vector<TFileEntry*>& entries,
                                       const TScanCache* cache, const TPlanContext& context);

// The last look at a finished result before it may take a song's place, and its receipt: the
// whole result decodes without a complaint of the decoder, it holds exactly the song's samples,
// and every tag of the source is in it byte for byte, except the fields changed on purpose
// (iTunSMPB, rewritten here for the new frames; MP3Gain's items of an APE tag, left out by the
// copy). A result that fails stays out, and the song stays as it was.
#pragma once

#include "core/analysis/Mp3Info.h"
#include "core/convert/ConvertTypes.h"
#include "core/platform/Platform.h"

#include <cstdint>
#include <functional>
#include <string>

// What the conversion knows of its source.
struct TCheckedSource
{
    std::string path;
    TMp3Info info;
    int64_t samples = 0; // per channel, handed to the encoder: the song without delay and padding
};

// Rewrites iTunSMPB in the result (the working file, open for writing) for its new frames, then
// checks the result against the source. Fills the receipt's samples, tags, rewritten and
// describesSource. Empty when the result passed, else what is wrong with it ("ID3v1 tag differs
// from the source's").
std::string FinishAndCheckResult(const TCheckedSource& source, platform::TFile& result,
                                 TConvertResult& receipt);

// A seam for tests: called with the result's path after it is finished and before its check, so
// that a test can spoil it. Process-wide; an empty function removes it.
using TResultSpoiler = std::function<void(const std::string& path)>;
void SetResultSpoiler(TResultSpoiler spoiler);

// Converts one MP3 file: decode with LAME's decoder, encode as VBR or ABR, copy the ID3 tags byte
// for byte, put the LAME tag frame at the head of the audio, then place the result.
#pragma once

#include "core/convert/ConvertTypes.h"

#include <string>

// Never throws: every outcome, every failure included, comes back in the result.
TConvertResult ConvertFile(const std::string& fileName, const TConvertOptions& options,
                           const TConvertProgress& progress,
                           const TWorkingFileNotice& workingFile = {});

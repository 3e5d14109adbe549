// Where the result of a conversion goes: in place, or below the output folder.
#pragma once

#include "core/convert/ConvertTypes.h"

#include <string>

// The final path of a source. The source and the base folder are made absolute and normalised
// ("." and "..", doubled delimiters) before the part below the base is taken.
std::string BuildTargetPath(const std::string& fileName, const TConvertOptions& options);

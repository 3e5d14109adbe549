// Helpers of the implementation files of the platform layer that both systems share: the fault
// hook, error texts and the names of unique working files. Not for use above the layer.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace platform::layer {

// The errno the fault hook asks operation on path to fail with, or 0 (also when no hook is set).
// A non-zero answer is also stored in errno.
int InjectedFault(std::string_view operation, const std::string& path);
// "cannot <verb> <path>: <reason>" with the C library's text for the errno value err.
std::string ErrorText(std::string_view verb, const std::string& path, int err);
// Stores text in *errorText when the caller asked for it.
void SetError(std::string* errorText, std::string text);

// The random bytes behind one name of a unique working file.
using TRandomPart = std::array<unsigned char, 8>;
// Fills random from the system's random source; false when it cannot (each system its own).
bool FillRandom(TRandomPart& random);
// folder + prefix + 8 letters and digits drawn from random + suffix: one candidate name of a
// unique working file (TFile::CreateUnique).
std::string UniqueCandidate(std::string_view folder, std::string_view prefix,
                            const TRandomPart& random, std::string_view suffix);

} // namespace platform::layer

// Helpers of the POSIX implementation files of the platform layer, the plain C++ ones (fault
// hook, error texts, unique names) shared with the Win32 files; not for use above the layer.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace platform::posix {

// The errno the fault hook asks operation on path to fail with, or 0 (also when no hook is set).
// A non-zero answer is also stored in errno.
int InjectedFault(std::string_view operation, const std::string& path);
// "cannot <verb> <path>: <reason>" with the system's text for err.
std::string ErrorText(std::string_view verb, const std::string& path, int err);
// Stores text in *errorText when the caller asked for it.
void SetError(std::string* errorText, std::string text);

// The random bytes behind one name of a unique working file.
using TRandomPart = std::array<unsigned char, 8>;
// Fills random from the system's random source; false when it cannot.
bool FillRandom(TRandomPart& random);
// folder + prefix + 8 letters and digits drawn from random + suffix: one candidate name of a
// unique working file (TFile::CreateUnique).
std::string UniqueCandidate(std::string_view folder, std::string_view prefix,
                            const TRandomPart& random, std::string_view suffix);

// Milliseconds as a timespec, floored, so that a time before 1970 keeps its meaning.
timespec MsToTimespec(int64_t ms);
// A timespec as milliseconds, floored; false when the value does not fit in 64 bits.
bool TimespecToMs(const timespec& ts, int64_t& ms);

} // namespace platform::posix

// TFile: what is the same on every system; each system's own calls are in its folder.
#include "core/platform/LayerSupport.h"
#include "core/platform/Platform.h"

#include <utility>

namespace platform {

TFile::~TFile()
{
    Drop();
}

TFile::TFile(TFile&& other) noexcept
    : handle_(std::exchange(other.handle_, NoSystemHandle)), path_(std::move(other.path_)),
      error_(std::move(other.error_))
{}

TFile& TFile::operator=(TFile&& other) noexcept
{
    if (this != &other) {
        Drop();
        handle_ = std::exchange(other.handle_, NoSystemHandle);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool TFile::OpenRead(const std::string& path)
{
    return OpenExisting(path, false);
}

bool TFile::OpenWrite(const std::string& path)
{
    return OpenExisting(path, true);
}

bool TFile::CreateUnique(const std::string& folder, std::string_view prefix,
                         std::string_view suffix, unsigned mode)
{
    Drop();
    error_.clear();
    // A taken name means another run's working file: draw again, never remove it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        layer::TRandomPart random{};
        if (!layer::FillRandom(random)) {
            path_ = folder;
            return Fail("create a working file in");
        }
        path_ = layer::UniqueCandidate(folder, prefix, random, suffix);
        bool taken = false;
        if (CreateExclusive(mode, taken)) {
            return true;
        }
        if (!taken) {
            return Fail("create");
        }
    }
    return Fail("create");
}

} // namespace platform

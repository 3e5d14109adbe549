// TFile: what is the same on every system; the calls into the system are in posix/ and win32/.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <fcntl.h>
#include <utility>

namespace platform {

TFile::~TFile()
{
    Drop();
}

TFile::TFile(TFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)),
      error_(std::move(other.error_))
{}

TFile& TFile::operator=(TFile&& other) noexcept
{
    if (this != &other) {
        Drop();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool TFile::OpenRead(const std::string& path)
{
    return OpenExisting(path, O_RDONLY);
}

bool TFile::OpenWrite(const std::string& path)
{
    return OpenExisting(path, O_WRONLY);
}

bool TFile::CreateUnique(const std::string& folder, std::string_view prefix,
                         std::string_view suffix, unsigned mode)
{
    Drop();
    error_.clear();
    // A taken name means another run's working file: draw again, never remove it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        posix::TRandomPart random{};
        if (!posix::FillRandom(random)) {
            path_ = folder;
            return Fail("create a working file in");
        }
        path_ = posix::UniqueCandidate(folder, prefix, random, suffix);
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

#include "support/TempDir.h"

#include "core/platform/Platform.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TTempDir::TTempDir()
{
    // A random name, taken only when this call made the folder (as mkdtemp does).
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "vt-test-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const fs::path candidate = fs::temp_directory_path() / name;
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
        if (error) {
            break;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TTempDir::operator/(std::string_view relative) const
{
    // Written with "/" in the tests; the delimiter of the system, as the program's own paths.
    std::string path = path_ + platform::PathDelimiter() + std::string(relative);
    for (size_t i = path_.size(); i < path.size(); ++i) {
        if (platform::IsPathDelimiter(path[i])) {
            path[i] = platform::PathDelimiter();
        }
    }
    return path;
}

std::string TTempDir::WriteFile(std::string_view relative, std::string_view bytes) const
{
    const std::string full = *this / relative;
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + full);
    }
    return full;
}

std::string NativePath(std::string_view relative)
{
    std::string path(relative);
    for (char& c : path) {
        if (c == '/') {
            c = platform::PathDelimiter();
        }
    }
    return path;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) {
        bytes << in.rdbuf(); // in one copy: byte by byte costs seconds for a song in these builds
    }
    return std::move(bytes).str();
}

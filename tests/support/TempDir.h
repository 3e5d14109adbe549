// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TTempDir
{
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(std::string_view relative) const;
    // Writes bytes to path() + "/" + relative, creating missing folders; returns the full path.
    std::string WriteFile(std::string_view relative, std::string_view bytes) const;

private:
    std::string path_;
};

// A relative path written with "/" in a test, with the system's own delimiter.
std::string NativePath(std::string_view relative);

// The whole content of a file ("" when it cannot be read).
std::string ReadFileBytes(const std::string& path);

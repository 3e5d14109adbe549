// Path rules of POSIX file systems, and the program's and user's folders.
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace platform {

std::string LastErrorText()
{
    // Reads errno, so it must be called right after the failing call, before anything else can
    // change errno.
    return std::strerror(errno);
}

char PathDelimiter()
{
    return '/';
}

bool IsPathDelimiter(char c)
{
    return c == '/';
}

bool PathsHaveDriveLetters()
{
    return false;
}

bool PathsCaseInsensitive()
{
    // Linux file systems tell "Song.mp3" and "song.mp3" apart.
    return false;
}

// Gives the string that identifies a path in comparisons; since PathsCaseInsensitive returns false
// here, the key is the path unchanged.
std::string PathKey(std::string_view path)
{
    std::string key(path);
    if (PathsCaseInsensitive()) {
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    return key;
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles from 4096 bytes
    // until the path fits; any other failure gives an empty string.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string path(buffer.data());
    // Trailing slashes are dropped, but a lone "/" stays because of the size check.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8Console() {}

std::string ExecutablePath()
{
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink adds no terminating null and cuts the target silently, so a result that fills
        // the whole buffer may be cut and is read again into twice the space.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        buffer.resize(buffer.size() * 2); // the target may have been cut off
    }
}

std::string HomeDirectory()
{
    const char* home = std::getenv("HOME");
    // Only an absolute HOME is taken; otherwise the password database entry of the real user id
    // gives the folder, or an empty string when there is none.
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return std::string();
}

std::string UserConfigRoot()
{
    // Only an absolute $XDG_CONFIG_HOME counts; a relative one is to be ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return WithTrailingDelimiter(xdg);
    }
    return WithTrailingDelimiter(HomeDirectory()) + ".config/";
}

bool IsSharedProgramFolder(const std::string& folder)
{
    const std::string path = WithTrailingDelimiter(folder);
    // The roots end in '/', so a folder such as "/optical" does not count as lying under "/opt/".
    for (const std::string_view root : {"/usr/", "/opt/", "/bin/", "/sbin/"}) {
        if (path.compare(0, root.size(), root) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace platform

// Extended attributes (access control lists included) carried from a song to its converted file.
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixSupport.h"

#include <cerrno>
#include <string_view>
#include <sys/xattr.h>
#include <vector>

namespace platform {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Attributes of the system's own namespaces that only a privileged process may set; a converted
// file without them is what the user would get by copying the song.
bool BestEffort(std::string_view name)
{
    return StartsWith(name, "security.") || StartsWith(name, "trusted.");
}

// The names of from's attributes, NUL-separated; false with errno on failure.
bool ListNames(const std::string& from, std::vector<char>& names)
{
    for (;;) {
        const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
        if (size < 0) {
            return false;
        }
        names.resize(static_cast<size_t>(size));
        if (size == 0) {
            return true;
        }
        const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false; // ERANGE: the list grew meanwhile, ask again
        }
    }
}

bool ReadValue(const std::string& from, const char* name, std::vector<char>& value)
{
    for (;;) {
        const ssize_t size = ::getxattr(from.c_str(), name, nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<size_t>(size));
        const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

} // namespace

bool CopyExtendedAttributes(const std::string& from, const std::string& to, std::string* errorText)
{
    std::vector<char> names;
    if (!ListNames(from, names)) {
        if (errno == ENOTSUP) {
            return true; // a file system without attributes
        }
        layer::SetError(errorText, layer::ErrorText("read the attributes of", from, errno));
        return false;
    }
    std::vector<char> value;
    for (size_t pos = 0; pos < names.size();) {
        const char* name = names.data() + pos;
        const std::string_view nameView(name);
        pos += nameView.size() + 1;
        if (nameView.empty()) {
            continue;
        }
        if (!ReadValue(from, name, value)) {
            if (errno == ENODATA) {
                continue; // removed since the listing
            }
            if (BestEffort(nameView)) {
                continue;
            }
            layer::SetError(errorText,
                            layer::ErrorText("read the attribute " + std::string(nameView) + " of",
                                             from, errno));
            return false;
        }
        const int fault = layer::InjectedFault("xattr", to);
        if (fault != 0 || ::setxattr(to.c_str(), name, value.data(), value.size(), 0) != 0) {
            if (BestEffort(nameView)) {
                continue;
            }
            layer::SetError(
                errorText,
                layer::ErrorText("copy the attribute " + std::string(nameView) + " to", to, errno));
            return false;
        }
    }
    return true;
}

} // namespace platform

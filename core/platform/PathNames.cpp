/*
 * Pure text work on paths under a set of rules: which characters are delimiters, which one to
 * write, and whether "X:" drive prefixes exist. HostPathRules gives the running system's rules.
 * Most functions rest on DrivePrefix and FileNameStart to split a path into drive, folder and
 * name. NormalizedAbsolutePath resolves a path against a current folder and removes "." and "..".
 */
#include "core/platform/PathNames.h"

#include "core/platform/Platform.h"

#include <vector>

const TPathRules& HostPathRules()
{
    // Built once, on the first call; C++ makes this initialization thread-safe.
    static const TPathRules rules{&platform::IsPathDelimiter, platform::PathDelimiter(),
                                  platform::PathsHaveDriveLetters()};
    return rules;
}

std::string_view DrivePrefix(std::string_view path, const TPathRules& rules)
{
    // Only a letter and a colon at the very start count: "C:\m" gives "C:". Under rules without
    // drive letters, "C:" is an ordinary name.
    if (rules.driveLetters && path.size() >= 2 && path[1] == ':') {
        return path.substr(0, 2);
    }
    return {};
}

bool IsAbsolutePath(std::string_view path, const TPathRules& rules)
{
    // "C:\m" and "\m" are absolute; "C:m" is not, because it is relative to drive C's current
    // folder.
    const std::string_view rest = path.substr(DrivePrefix(path, rules).size());
    return !rest.empty() && rules.isDelimiter(rest.front());
}

bool EndsWithDelimiter(std::string_view path, const TPathRules& rules)
{
    return !path.empty() && rules.isDelimiter(path.back());
}

size_t FileNameStart(std::string_view path, const TPathRules& rules)
{
    // Returns the index just past the last delimiter: "C:\m\a.mp3" gives 5. With no delimiter,
    // "C:a.mp3" gives 2, so the drive never becomes part of the name.
    for (size_t i = path.size(); i > 0; --i) {
        if (rules.isDelimiter(path[i - 1])) {
            return i;
        }
    }
    return DrivePrefix(path, rules).size();
}

std::string FileNameOf(std::string_view path, const TPathRules& rules)
{
    return std::string(path.substr(FileNameStart(path, rules)));
}

std::string FolderWithDelimiter(std::string_view path, const TPathRules& rules)
{
    return std::string(path.substr(0, FileNameStart(path, rules)));
}

std::string FolderOf(std::string_view path, const TPathRules& rules)
{
    return WithoutTrailingDelimiter(FolderWithDelimiter(path, rules), rules);
}

std::string WithTrailingDelimiter(std::string_view path, const TPathRules& rules)
{
    std::string result(path);
    if (!EndsWithDelimiter(path, rules)) {
        result += rules.delimiter;
    }
    return result;
}

std::string WithoutTrailingDelimiter(std::string_view path, const TPathRules& rules)
{
    // A root keeps its delimiter: "C:\" and "\" stay as they are, while "C:\m\" becomes "C:\m".
    const size_t root = DrivePrefix(path, rules).size() + 1;
    if (path.size() > root && EndsWithDelimiter(path, rules)) {
        path.remove_suffix(1);
    }
    return std::string(path);
}

std::string ChangeExtension(std::string_view path, std::string_view extension,
                            const TPathRules& rules)
{
    const size_t nameStart = FileNameStart(path, rules);
    const size_t dot = path.rfind('.');
    // A dot counts only inside the file name. "a.b\c" has no extension, so the extension is
    // appended to it.
    const size_t stemEnd = dot != std::string_view::npos && dot >= nameStart ? dot : path.size();
    std::string result(path.substr(0, stemEnd));
    result += extension;
    return result;
}

std::string WithOwnDelimiters(std::string_view path, const TPathRules& rules)
{
    std::string result(path);
    for (char& c : result) {
        // Each character the rules accept as a delimiter becomes the one the rules write.
        if (rules.isDelimiter(c)) {
            c = rules.delimiter;
        }
    }
    return result;
}

namespace {

bool SameDrive(std::string_view a, std::string_view b)
{
    // Folds ASCII letters to upper case, so that "c:" and "C:" name the same drive.
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return a.size() == 2 && b.size() == 2 && fold(a[0]) == fold(b[0]);
}

// path as seen from currentFolder. "C:a.mp3" lies in the current folder of drive C: this one
// when it is on C, else (the system keeps the others' elsewhere) the root of C.
std::string Absolute(std::string_view path, std::string_view currentFolder, const TPathRules& rules)
{
    if (IsAbsolutePath(path, rules)) {
        return std::string(path);
    }
    const std::string_view drive = DrivePrefix(path, rules);
    std::string base(currentFolder);
    // On another drive the path is placed at that drive's root: "D:x" seen from "C:\m" becomes
    // "D:\x", while "C:x" becomes "C:\m\x".
    if (!drive.empty() && !SameDrive(DrivePrefix(currentFolder, rules), drive)) {
        base = std::string(drive) + rules.delimiter;
    }
    return WithTrailingDelimiter(base, rules) + std::string(path.substr(drive.size()));
}

} // namespace

std::string NormalizedAbsolutePath(std::string_view path, std::string_view currentFolder,
                                   const TPathRules& rules)
{
    const std::string full = Absolute(path, currentFolder, rules);
    const std::string_view drive = DrivePrefix(full, rules);
    const std::string_view rest = std::string_view(full).substr(drive.size());
    std::vector<std::string_view> segments;
    size_t start = 0;
    // The `<=` also handles the piece after the last delimiter. Empty pieces, from doubled or
    // trailing delimiters, are dropped. For example, "C:\m\.\a\..\b" leaves m and b and gives
    // "C:\m\b".
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !rules.isDelimiter(rest[end])) {
            ++end;
        }
        const std::string_view segment = rest.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back(); // ".." at the root stays at the root
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string result(drive);
    for (const std::string_view segment : segments) {
        result += rules.delimiter;
        result += segment;
    }
    // When nothing is left, the result is the root itself, such as "C:\".
    if (segments.empty()) {
        result += rules.delimiter;
    }
    return result;
}

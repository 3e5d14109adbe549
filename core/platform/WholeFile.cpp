// Whole-file reads and atomic writes through TFile: the same on every system.
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"

#include <utility>

namespace platform {

bool ReadWholeFile(const std::string& path, std::string& content, std::string* errorText)
{
    TFile file;
    const auto fail = [&] {
        if (errorText != nullptr) {
            *errorText = file.LastError();
        }
        return false;
    };
    if (!file.OpenRead(path)) {
        return fail();
    }
    std::string result;
    char buffer[65536];
    for (;;) {
        const int64_t n = file.Read(buffer, sizeof buffer);
        if (n < 0) {
            return fail();
        }
        if (n == 0) {
            break;
        }
        result.append(buffer, static_cast<size_t>(n));
    }
    content = std::move(result);
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* errorText)
{
    const auto fail = [&](const std::string& text) {
        if (errorText != nullptr) {
            *errorText = text;
        }
        return false;
    };
    // A name of its own, so that two processes saving at once never write into one file.
    const std::string folder = FolderWithDelimiter(path);
    TFile file;
    if (!file.CreateUnique(folder, FileNameOf(path) + ".", ".tmp")) {
        return fail(file.LastError()); // nothing was created: nothing to remove
    }
    const std::string temp = file.Path();
    if (!(file.Write(content.data(), content.size()) && file.Sync() && file.Close())) {
        const std::string reason = file.LastError();
        file = TFile(); // closes the file before its name goes
        (void)DeleteFile(temp);
        return fail(reason);
    }
    if (!ReplaceFile(temp, path, errorText)) {
        (void)DeleteFile(temp);
        return false;
    }
    const std::string syncFolder = folder.empty() ? std::string(".") : FolderOf(path);
    if (!SyncDirectory(syncFolder)) {
        // The new content is in place, but not yet known to be on disk.
        return fail("cannot sync " + syncFolder + ": " + LastErrorText());
    }
    return true;
}

} // namespace platform

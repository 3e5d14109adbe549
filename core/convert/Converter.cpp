#include "core/convert/Converter.h"

#include "core/analysis/Mp3Info.h"
#include "core/convert/Conversion.h"
#include "core/convert/EncodeSession.h"
#include "core/convert/Placement.h"
#include "core/lame/LameLoader.h"
#include "core/lame/LameMessages.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"

#include <exception>

namespace {

// Deletes the temporary file when the conversion leaves without placing it.
class TTempGuard
{
public:
    explicit TTempGuard(std::string path) : path_(std::move(path)) {}
    ~TTempGuard()
    {
        if (armed_) {
            (void)platform::DeleteFile(path_); // best effort on a way out that already failed
        }
    }
    TTempGuard(const TTempGuard&) = delete;
    TTempGuard& operator=(const TTempGuard&) = delete;
    void Arm() { armed_ = true; }
    void Release() { armed_ = false; }

private:
    std::string path_;
    bool armed_ = false;
};

// The source's size and time when the conversion started, to see whether another program
// changed the file before the result takes its place.
struct TSourceStamp
{
    bool known = false;
    int64_t size = 0;
    int64_t mtimeMs = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

TSourceStamp ReadStamp(const std::string& fileName)
{
    TSourceStamp stamp;
    stamp.known = GetFileSizeAndTime(fileName, stamp.size, stamp.mtimeMs) &&
                  platform::FileIdentity(fileName, stamp.device, stamp.inode);
    return stamp;
}

bool SameStamp(const TSourceStamp& a, const TSourceStamp& b)
{
    return a.known && b.known && a.size == b.size && a.mtimeMs == b.mtimeMs &&
           a.device == b.device && a.inode == b.inode;
}

// True when a file exists at target and it is the source itself (the same device and inode),
// whatever the two paths look like: a case-folding mount, a link, a bind mount.
bool IsSameFileOnDisk(const std::string& target, const std::string& source)
{
    uint64_t targetDevice = 0, targetInode = 0, sourceDevice = 0, sourceInode = 0;
    return platform::FileIdentity(target, targetDevice, targetInode) &&
           platform::FileIdentity(source, sourceDevice, sourceInode) &&
           targetDevice == sourceDevice && targetInode == sourceInode;
}

TConvertResult Failed(const std::string& message, int64_t oldSize = 0)
{
    TConvertResult result;
    result.status = csFailed;
    result.message = message;
    result.oldSize = oldSize;
    return result;
}

// Checks that need no file opened: the library, the analysis, the output folder.
bool Precheck(const std::string& fileName, const TConvertOptions& options, TMp3Info& info,
              std::string& target, TConvertResult& result)
{
    if (!IsLameLoaded()) {
        result = Failed("LAME library not loaded");
        return false;
    }
    info = AnalyzeMp3(fileName);
    if (!info.valid) {
        result = Failed("not a readable MP3: " + info.error);
        return false;
    }
    target = BuildTargetPath(fileName, options);
    if (options.outputMode != omFolder) {
        return true;
    }
    if (options.outputFolder.empty()) {
        result = Failed("output folder is not set");
        return false;
    }
    if (SameFilePath(target, fileName) || IsSameFileOnDisk(target, fileName)) {
        result = Failed("output folder would overwrite the source file");
        return false;
    }
    const std::string folder = FolderWithDelimiter(target);
    if (!platform::CreateDirectories(folder)) {
        result = Failed("cannot create folder " + folder);
        return false;
    }
    return true;
}

// The last look before the result takes its place: the source must be the file the conversion
// read, unchanged, and in output-folder mode still not the file at the target.
std::string CheckBeforePlacing(const std::string& fileName, const std::string& target,
                               const TConvertOptions& options, const TSourceStamp& before)
{
    if (!SameStamp(before, ReadStamp(fileName))) {
        return "source file changed during conversion";
    }
    if (options.outputMode == omFolder && IsSameFileOnDisk(target, fileName)) {
        return "output folder would overwrite the source file";
    }
    return std::string();
}

// The failure's text; an audio failure quotes the decoder's first complaint when there is one.
std::string FailureText(const std::exception& e, const TLameMessages& messages)
{
    std::string text = e.what();
    if (dynamic_cast<const TAudioFailure*>(&e) != nullptr && messages.Count() > 0) {
        text += " (decoder: " + messages.First() + ")";
    }
    return text;
}

TConvertResult ConvertChecked(const std::string& fileName, const TConvertOptions& options,
                              const TConvertProgress& progress, std::size_t blockSize,
                              const TWorkingFileNotice& workingFile, TLameMessages& messages)
{
    TConvertResult result;
    TMp3Info info;
    std::string target;
    if (!Precheck(fileName, options, info, target, result)) {
        return result;
    }
    const std::string temp = target + ".tmp~";
    if (workingFile) {
        workingFile(temp);
    }
    const TSourceStamp stamp = ReadStamp(fileName);
    TTempGuard tempGuard(temp);
    TEncodeOutcome outcome;
    int64_t sourceSize = 0;
    {
        TConversion conversion(fileName, temp, info, options, progress, blockSize, messages);
        // From here on a temp may exist: every way out deletes it unless it is placed.
        tempGuard.Arm();
        try {
            outcome = conversion.Run();
        } catch (const std::exception& e) {
            return Failed(FailureText(e, messages), conversion.SourceSize());
        }
        sourceSize = conversion.SourceSize();
    }
    if (outcome.cancelled) {
        result.status = csCancelled;
        result.message = "cancelled";
        result.oldSize = sourceSize;
        return result;
    }
    result.oldSize = sourceSize;
    result.newSize = outcome.newSize;
    if (options.outputMode == omReplace &&
        outcome.newSize > SavingLimit(sourceSize, options.minSavingPercent)) {
        result.status = csSkipped;
        result.message = NotSmallerEnoughText(outcome.newSize, sourceSize);
        return result;
    }
    if (options.outputMode == omReplace && !platform::CopyOwnerAndMode(fileName, temp)) {
        return Failed("cannot give " + temp + " the permissions of " + fileName, sourceSize);
    }
    if (options.preserveDate && stamp.known) {
        SetFileModifiedTime(temp, stamp.mtimeMs);
    }
    const std::string changed = CheckBeforePlacing(fileName, target, options, stamp);
    if (!changed.empty()) {
        return Failed(changed, sourceSize);
    }
    std::string placeError;
    const bool keepBackup = options.outputMode == omReplace && options.keepBackup;
    if (!PlaceConvertedFile(temp, target, keepBackup, placeError)) {
        return Failed(placeError, sourceSize);
    }
    tempGuard.Release();
    result.status = csConverted;
    result.outputPath = target;
    return result;
}

} // namespace

TConvertResult ConvertFileWithBlockSize(const std::string& fileName, const TConvertOptions& options,
                                        const TConvertProgress& progress, std::size_t blockSize,
                                        const TWorkingFileNotice& workingFile)
{
    TLameMessages messages;
    TConvertResult result;
    try {
        result = ConvertChecked(fileName, options, progress, blockSize, workingFile, messages);
    } catch (const std::exception& e) {
        result = Failed(e.what());
    } catch (...) {
        result = Failed("unexpected error");
    }
    result.decoderWarnings = messages.Count();
    result.firstDecoderWarning = messages.First();
    return result;
}

TConvertResult ConvertFile(const std::string& fileName, const TConvertOptions& options,
                           const TConvertProgress& progress, const TWorkingFileNotice& workingFile)
{
    return ConvertFileWithBlockSize(fileName, options, progress, ConvertBlockSize, workingFile);
}

#include "core/convert/Converter.h"

#include "core/analysis/Mp3Info.h"
#include "core/analysis/TrailingTags.h"
#include "core/convert/Conversion.h"
#include "core/convert/EncodeSession.h"
#include "core/convert/FreeSpace.h"
#include "core/convert/ResultCheck.h"
#include "core/convert/TargetPath.h"
#include "core/lame/LameLoader.h"
#include "core/lame/LameMessages.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "core/songs/Repair.h"
#include "core/text/Formatting.h"

#include <exception>
#include <vector>

namespace {

// The working file of one conversion: made under a unique name, locked while this conversion
// runs (so that a repair elsewhere leaves it alone), and deleted when the conversion leaves
// without placing it, but only while the name still holds the file this process made.
class TWorkingFile
{
public:
    TWorkingFile() = default;
    ~TWorkingFile()
    {
        (void)file_.Close(); // removed below, or already placed and synced
        uint64_t device = 0, inode = 0;
        if (armed_ && platform::EntryIdentity(file_.Path(), device, inode) && device == device_ &&
            inode == inode_) {
            (void)platform::DeleteFile(file_.Path()); // the next scan removes a leftover
        }
    }
    TWorkingFile(const TWorkingFile&) = delete;
    TWorkingFile& operator=(const TWorkingFile&) = delete;

    // Empty text on success, else the reason.
    std::string Create(const std::string& target, unsigned mode)
    {
        if (!file_.CreateUnique(FolderWithDelimiter(target), WorkingFilePrefix(FileNameOf(target)),
                                WorkingFileSuffix, mode)) {
            return file_.LastError();
        }
        armed_ = true;
        if (!file_.Identity(device_, inode_)) {
            return file_.LastError();
        }
        (void)file_.TryLock(); // a file system without locks still has the unique name
        return std::string();
    }
    platform::TFile& File() { return file_; }
    const std::string& Path() const { return file_.Path(); }
    uint64_t Device() const { return device_; }
    uint64_t Inode() const { return inode_; }
    void Placed() { armed_ = false; }

private:
    platform::TFile file_;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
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

TConvertResult Skipped(const std::string& message)
{
    TConvertResult result;
    result.status = csSkipped;
    result.message = message;
    return result;
}

// The analysis and, in output mode 1, the target's checks. False with the result to return.
bool Precheck(const std::string& fileName, const TConvertOptions& options, TMp3Info& info,
              std::string& target, TConvertResult& result)
{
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
    if (!LiesInsideFolder(target, options.outputFolder)) {
        result = Failed("target would lie outside the output folder");
        return false;
    }
    // A second run into the same folder resumes where the first stopped.
    if (!options.overwriteExisting && platform::EntryExists(target)) {
        result = Skipped("already in the output folder: " + target);
        return false;
    }
    const std::string folder = FolderWithDelimiter(target);
    std::string reason;
    if (!platform::CreateDirectories(folder, &reason)) {
        result = Failed("cannot create folder " + folder + ": " + ReasonOf(reason));
        return false;
    }
    return true;
}

// The song that an in-place conversion replaces: a link's target, in its own folder, so that the
// link stays a link.
bool ResolveSource(const std::string& fileName, const TConvertOptions& options, std::string& source,
                   TConvertResult& result)
{
    source = fileName;
    if (options.outputMode != omReplace || !platform::IsSymbolicLink(fileName)) {
        return true;
    }
    std::string reason;
    if (!platform::ResolvePath(fileName, source, &reason)) {
        result = Failed(reason);
        return false;
    }
    return true;
}

// Opens the source and takes its lock, held for the whole conversion, and refuses songs that
// must not be replaced in place. False with the result to return.
bool LockSource(const std::string& source, const TConvertOptions& options, platform::TFile& lock,
                TConvertResult& result)
{
    if (!lock.OpenRead(source)) {
        result = Failed(lock.LastError());
        return false;
    }
    if (lock.TryLock() == platform::TFile::lrBusy) {
        result = Failed("file is being converted by another process");
        return false;
    }
    if (options.outputMode != omReplace) {
        return true;
    }
    platform::TFileFacts facts;
    std::string reason;
    if (!platform::ReadFileFacts(source, facts, &reason)) {
        result = Failed(reason);
        return false;
    }
    // Replacing one name would leave the old data under the others.
    if (facts.links > 1) {
        result = Skipped("has other hard links");
        return false;
    }
    if (!facts.writableByAnyone) {
        result = Skipped("read-only file");
        return false;
    }
    // The song would have to be replaced without the backup asked for.
    if (options.keepBackup && !BackupNameFits(source)) {
        result = Skipped("name too long for a backup (.bak) beside it");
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

// Empty when the result can fit in the target's folder, measured before anything is written.
std::string CheckFreeSpace(const std::string& source, const std::string& target,
                           const TMp3Info& info, const TConvertOptions& options)
{
    platform::TFile file;
    TTrailingTags trailing;
    int64_t tagBytes = info.id3v2;
    if (file.OpenRead(source)) {
        const int64_t size = file.Size();
        if (size >= 0 && FindTrailingTags(file, size, info.audioStart, trailing)) {
            tagBytes += size - trailing.start;
        }
    }
    return FreeSpaceProblem(target, ResultSizeBound(info, tagBytes, options));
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

// In place the result carries the source's owner, permissions, attributes and ACLs before it
// takes the song's name: it is never open to more people than the song was.
std::string CopyMetadata(const std::string& source, const std::string& temp)
{
    std::string reason;
    if (!platform::CopyOwnerAndMode(source, temp, &reason) ||
        !platform::CopyExtendedAttributes(source, temp, &reason)) {
        return reason;
    }
    return std::string();
}

// Whether a stop was asked for since the last progress report.
bool StopAsked(const TConvertProgress& progress, int64_t sourceSize)
{
    bool cancel = false;
    if (progress) {
        progress(sourceSize, sourceSize, cancel);
    }
    return cancel;
}

TConvertResult Cancelled(int64_t sourceSize)
{
    TConvertResult result;
    result.status = csCancelled;
    result.message = "cancelled";
    result.oldSize = sourceSize;
    return result;
}

TConvertResult ConvertLocked(const std::string& source, const TConvertOptions& options,
                             const TConvertProgress& progress,
                             const TWorkingFileNotice& onWorkingFile, const TConvertSizes& sizes,
                             std::vector<std::string>& repairs, TLameMessages& messages)
{
    TConvertResult result;
    TMp3Info info;
    std::string target;
    if (!Precheck(source, options, info, target, result)) {
        return result;
    }
    if (options.outputMode == omFolder) {
        RepairSwapAt(target, [&](const std::string& line) { repairs.push_back(line); });
    }
    if (const std::string problem = CheckFreeSpace(source, target, info, options);
        !problem.empty()) {
        return Failed(problem);
    }
    const TSourceStamp stamp = ReadStamp(source);
    // In place the result starts private and receives the source's own permissions before it is
    // placed, so that it is never readable by more people than the source was.
    TWorkingFile working;
    if (const std::string problem =
            working.Create(target, options.outputMode == omReplace ? 0600 : 0644);
        !problem.empty()) {
        return Failed(problem);
    }
    result.workingPath = working.Path();
    if (onWorkingFile) {
        onWorkingFile(working.Path());
    }
    TEncodeOutcome outcome;
    int64_t sourceSize = 0;
    {
        TConversion conversion(source, working.File(), info, options, progress, sizes, messages);
        try {
            outcome = conversion.Run();
        } catch (const std::exception& e) {
            return Failed(FailureText(e, messages), conversion.SourceSize());
        }
        sourceSize = conversion.SourceSize();
    }
    if (outcome.cancelled) {
        return Cancelled(sourceSize);
    }
    result.oldSize = sourceSize;
    result.newSize = outcome.newSize;
    if (options.outputMode == omReplace &&
        outcome.newSize > SavingLimit(sourceSize, options.minSavingPercent)) {
        result.status = csSkipped;
        result.message = SavingTooSmallText(outcome.newSize, sourceSize, options.minSavingPercent);
        return result;
    }
    const TCheckedSource checked{source, info, outcome.songSamples};
    if (const std::string problem = FinishAndCheckResult(checked, working.File(), result);
        !problem.empty()) {
        return Failed("the result failed its check: " + problem, sourceSize);
    }
    if (options.outputMode == omReplace) {
        if (const std::string problem = CopyMetadata(source, working.Path()); !problem.empty()) {
            return Failed(problem, sourceSize);
        }
    }
    if (options.preserveDate && stamp.known) {
        SetFileModifiedTime(working.Path(), stamp.mtimeMs);
    }
    const std::string changed = CheckBeforePlacing(source, target, options, stamp);
    if (!changed.empty()) {
        return Failed(changed, sourceSize);
    }
    TPlaceRequest request;
    request.tempPath = working.Path();
    request.tempDevice = working.Device();
    request.tempInode = working.Inode();
    request.targetPath = target;
    request.keepBackup = options.outputMode == omReplace && options.keepBackup;
    request.replaceExisting = options.outputMode == omReplace || options.overwriteExisting;
    request.lockTarget = options.outputMode == omFolder;
    request.stopRequested = [&] { return StopAsked(progress, sourceSize); };
    const TPlaceResult placed = PlaceFile(request);
    if (placed.outcome == prStopped) {
        return Cancelled(sourceSize);
    }
    if (placed.outcome == prTargetExists) {
        TConvertResult skipped = Skipped("already in the output folder: " + target);
        skipped.oldSize = sourceSize;
        skipped.newSize = outcome.newSize;
        return skipped;
    }
    if (placed.outcome != prPlaced) {
        return Failed(placed.errorText, sourceSize);
    }
    working.Placed();
    result.status = csConverted;
    result.message = DamageNote(info);
    result.outputPath = target;
    result.keptEarlierBackup = placed.keptEarlierBackup;
    if (request.keepBackup) {
        result.backupPath = target + std::string(BackupSuffix);
    }
    result.stopCameDuringSwap = StopAsked(progress, sourceSize);
    return result;
}

TConvertResult ConvertChecked(const std::string& fileName, const TConvertOptions& options,
                              const TConvertProgress& progress,
                              const TWorkingFileNotice& onWorkingFile, const TConvertSizes& sizes,
                              TLameMessages& messages)
{
    if (!IsLameLoaded()) {
        return Failed("LAME library not loaded");
    }
    std::vector<std::string> repairs;
    RepairSong(fileName, [&](const std::string& line) { repairs.push_back(line); });
    TConvertResult result;
    std::string source;
    platform::TFile sourceLock;
    if (ResolveSource(fileName, options, source, result) &&
        LockSource(source, options, sourceLock, result)) {
        result = ConvertLocked(source, options, progress, onWorkingFile, sizes, repairs, messages);
    }
    result.repairs = std::move(repairs);
    return result;
}

} // namespace

TConvertResult ConvertFileWithSizes(const std::string& fileName, const TConvertOptions& options,
                                    const TConvertProgress& progress, const TConvertSizes& sizes,
                                    const TWorkingFileNotice& onWorkingFile)
{
    TLameMessages messages;
    TConvertResult result;
    try {
        result = ConvertChecked(fileName, options, progress, onWorkingFile, sizes, messages);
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
    return ConvertFileWithSizes(fileName, options, progress, TConvertSizes(), workingFile);
}

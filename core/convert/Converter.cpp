#include "core/convert/Converter.h"

#include "core/analysis/Mp3Info.h"
#include "core/convert/EncodeSession.h"
#include "core/convert/Placement.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// Raised inside the guarded section; its text becomes the result's message.
[[noreturn]] void Raise(const std::string& text)
{
    throw std::runtime_error(text);
}

// Deletes the temporary file when the conversion leaves without placing it.
class TTempGuard
{
public:
    explicit TTempGuard(std::string path) : path_(std::move(path)) {}
    ~TTempGuard()
    {
        if (armed_) {
            platform::DeleteFile(path_);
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

// The folder part of path with its trailing delimiter.
std::string FolderOf(const std::string& path)
{
    for (std::size_t i = path.size(); i > 0; --i) {
        if (platform::IsPathDelimiter(path[i - 1])) {
            return path.substr(0, i);
        }
    }
    return std::string();
}

TConvertResult Failed(const std::string& message, int64_t oldSize = 0)
{
    TConvertResult result;
    result.status = csFailed;
    result.message = message;
    result.oldSize = oldSize;
    return result;
}

// Everything one pass over the source produces.
struct TEncodeOutcome
{
    bool cancelled = false;
    int64_t newSize = 0;
};

// Decodes the source's audio and encodes it into temp: the guarded section of a conversion.
// Raises on every failure; the caller's guard deletes temp.
class TConversion
{
public:
    TConversion(const std::string& fileName, const std::string& tempPath, const TMp3Info& info,
                const TConvertOptions& options, const TConvertProgress& progress,
                std::size_t blockSize)
        : fileName_(fileName), tempPath_(tempPath), info_(info), options_(options),
          progress_(progress), blockSize_(std::max<std::size_t>(blockSize, 1))
    {}

    int64_t SourceSize() const { return sourceSize_; }

    TEncodeOutcome Run()
    {
        OpenFiles();
        CopyId3v2();
        TDecodeSession decoder;
        TEncodeSession encoder;
        if (!DecodeAll(decoder, encoder)) {
            return TEncodeOutcome{true, 0};
        }
        if (!encoder.Started()) {
            Raise("no audio decoded");
        }
        CheckCoverage(decoder);
        FlushEncoder(encoder);
        WriteTagFrame(encoder);
        AppendId3v1();
        TEncodeOutcome outcome;
        outcome.newSize = temp_.Size();
        if (outcome.newSize < 0) {
            Raise(temp_.LastError());
        }
        if (!temp_.Close()) {
            Raise(temp_.LastError());
        }
        source_.Close();
        return outcome;
    }

private:
    void OpenFiles()
    {
        if (!source_.OpenRead(fileName_)) {
            Raise(source_.LastError());
        }
        sourceSize_ = source_.Size();
        if (sourceSize_ < 0) {
            Raise(source_.LastError());
        }
        // In place the result starts private and receives the source's own permissions before
        // it is placed, so that it is never readable by more people than the source was.
        const unsigned mode = options_.outputMode == 0 ? 0600 : 0644;
        if (!temp_.CreateNew(tempPath_, mode)) {
            Raise(temp_.LastError());
        }
    }

    void CopyId3v2()
    {
        if (info_.id3v2 > 0) {
            std::vector<unsigned char> tag(static_cast<std::size_t>(info_.id3v2));
            const int64_t got = source_.ReadAt(tag.data(), tag.size(), 0);
            if (got < 0) {
                Raise(source_.LastError());
            }
            if (got != info_.id3v2) {
                Raise("short read of the ID3v2 tag in " + fileName_);
            }
            Write(tag.data(), tag.size());
        }
        audioPosition_ = temp_.Position();
        if (audioPosition_ < 0) {
            Raise(temp_.LastError());
        }
    }

    // Returns false when the progress callback cancelled.
    bool DecodeAll(TDecodeSession& decoder, TEncodeSession& encoder)
    {
        if (!source_.Seek(info_.id3v2)) {
            Raise(source_.LastError());
        }
        std::vector<unsigned char> block(blockSize_);
        int64_t position = info_.id3v2;
        int64_t remaining = info_.audioEnd - info_.id3v2;
        const TFrameSink sink = [&](const TDecodedFrame& frame) {
            return EncodeFrame(frame, encoder);
        };
        while (remaining > 0) {
            const auto want = static_cast<std::size_t>(
                std::min<int64_t>(remaining, static_cast<int64_t>(blockSize_)));
            const int64_t got = source_.Read(block.data(), want);
            if (got < 0) {
                Raise(source_.LastError());
            }
            // A short read simply continues; nothing at all while audio remains means the
            // file shrank, and a cut-off song must not replace the original.
            if (got == 0) {
                Raise("unexpected end of " + fileName_ + " (the file shrank)");
            }
            remaining -= got;
            position += got;
            if (!decoder.Feed(block.data(), static_cast<std::size_t>(got), sink)) {
                Raise("decoding or encoding failed");
            }
            if (progress_) {
                bool cancel = false;
                progress_(position, sourceSize_, cancel);
                if (cancel) {
                    return false;
                }
            }
        }
        return true;
    }

    bool EncodeFrame(const TDecodedFrame& frame, TEncodeSession& encoder)
    {
        int count = frame.count;
        if (count <= 0) {
            return true;
        }
        const mp3data_struct& header = *frame.header;
        if (!encoder.Started()) {
            if (!encoder.Start(header.samplerate, header.stereo, options_)) {
                return false;
            }
        } else if (header.samplerate != encoder.SampleRate() ||
                   header.stereo != encoder.Channels()) {
            // An encoder set up once would corrupt the rest of a stream joined from parts.
            Raise("sample rate or channel count changes within the stream");
        }
        if (!skipDecided_) {
            skipDecided_ = true;
            // The source encoder's delay from its LAME tag plus the decoder's own 529 samples.
            samplesToSkip_ = frame.delay > 0 ? frame.delay + 529 : 0;
        }
        const short* left = frame.left;
        const short* right = header.stereo == 1 ? frame.left : frame.right;
        if (samplesToSkip_ > 0) {
            if (count <= samplesToSkip_) {
                samplesToSkip_ -= count;
                return true;
            }
            left += samplesToSkip_;
            right += samplesToSkip_;
            count -= samplesToSkip_;
            samplesToSkip_ = 0;
        }
        const int bytes = encoder.Encode(left, right, count, encoded_.data(), encoded_.size());
        if (bytes < 0) {
            return false;
        }
        Write(encoded_.data(), static_cast<std::size_t>(bytes));
        return true;
    }

    // LAME's decoder drops the rest of a stream whose channel mode changes, without an error;
    // so the decoded length is held against the analysed one before the result may be placed.
    void CheckCoverage(const TDecodeSession& decoder)
    {
        const mp3data_struct& header = decoder.Header();
        const auto expected = static_cast<int64_t>(std::llround(info_.duration * info_.sampleRate));
        if (!DecodedLengthCovers(decoder.DecodedSamples(), expected, header.totalframes > 0,
                                 header.framesize)) {
            Raise("decoded audio is shorter than the source (" +
                  std::to_string(decoder.DecodedSamples()) + " of " + std::to_string(expected) +
                  " samples)");
        }
    }

    void FlushEncoder(TEncodeSession& encoder)
    {
        const int bytes = encoder.Flush(encoded_.data(), encoded_.size());
        if (bytes < 0) {
            Raise("encoder flush failed");
        }
        Write(encoded_.data(), static_cast<std::size_t>(bytes));
    }

    // The LAME tag frame goes over the placeholder frame the encoder emitted first.
    void WriteTagFrame(TEncodeSession& encoder)
    {
        std::vector<unsigned char> frame(TagFrameBufferSize);
        const std::size_t size = encoder.TagFrame(frame.data(), frame.size());
        if (size > 0 && size <= frame.size() &&
            !temp_.WriteAt(frame.data(), size, audioPosition_)) {
            Raise(temp_.LastError());
        }
    }

    void AppendId3v1()
    {
        if (!info_.id3v1) {
            return;
        }
        unsigned char tag[128];
        const int64_t got = source_.ReadAt(tag, sizeof tag, sourceSize_ - 128);
        if (got < 0) {
            Raise(source_.LastError());
        }
        if (got != static_cast<int64_t>(sizeof tag)) {
            Raise("short read of the ID3v1 tag in " + fileName_);
        }
        Write(tag, sizeof tag);
    }

    void Write(const void* data, std::size_t count)
    {
        if (count > 0 && !temp_.Write(data, count)) {
            Raise(temp_.LastError());
        }
    }

    const std::string& fileName_;
    const std::string& tempPath_;
    const TMp3Info& info_;
    const TConvertOptions& options_;
    const TConvertProgress& progress_;
    const std::size_t blockSize_;

    // Declared before the codec sessions of Run, so they close after them.
    platform::TFile temp_;
    platform::TFile source_;
    int64_t sourceSize_ = 0;
    int64_t audioPosition_ = 0;
    bool skipDecided_ = false;
    int samplesToSkip_ = 0;
    std::array<unsigned char, EncodedBufferSize> encoded_{};
};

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
    if (options.outputMode != 1) {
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
    const std::string folder = FolderOf(target);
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
    if (options.outputMode == 1 && IsSameFileOnDisk(target, fileName)) {
        return "output folder would overwrite the source file";
    }
    return std::string();
}

TConvertResult ConvertChecked(const std::string& fileName, const TConvertOptions& options,
                              const TConvertProgress& progress, std::size_t blockSize)
{
    TConvertResult result;
    TMp3Info info;
    std::string target;
    if (!Precheck(fileName, options, info, target, result)) {
        return result;
    }
    const std::string temp = target + ".tmp~";
    const TSourceStamp stamp = ReadStamp(fileName);
    TTempGuard tempGuard(temp);
    TEncodeOutcome outcome;
    int64_t sourceSize = 0;
    {
        TConversion conversion(fileName, temp, info, options, progress, blockSize);
        // From here on a temp may exist: every way out deletes it unless it is placed.
        tempGuard.Arm();
        try {
            outcome = conversion.Run();
        } catch (const std::exception& e) {
            return Failed(e.what(), conversion.SourceSize());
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
    if (options.outputMode == 0 &&
        outcome.newSize > SavingLimit(sourceSize, options.minSavingPercent)) {
        result.status = csSkipped;
        result.message = NotSmallerEnoughText(outcome.newSize, sourceSize);
        return result;
    }
    if (options.outputMode == 0 && !platform::CopyOwnerAndMode(fileName, temp)) {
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
    const bool keepBackup = options.outputMode == 0 && options.keepBackup;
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
                                        const TConvertProgress& progress, std::size_t blockSize)
{
    try {
        return ConvertChecked(fileName, options, progress, blockSize);
    } catch (const std::exception& e) {
        return Failed(e.what());
    } catch (...) {
        return Failed("unexpected error");
    }
}

TConvertResult ConvertFile(const std::string& fileName, const TConvertOptions& options,
                           const TConvertProgress& progress)
{
    return ConvertFileWithBlockSize(fileName, options, progress, ConvertBlockSize);
}

// Real MP3 files for the conversion tests, encoded by the `lame` command from generated PCM, and
// independent measures of what a file holds: its frames counted header by header, and the samples
// LAME's decoder gives for it.
#pragma once

#include "core/analysis/Mp3Frame.h"
#include "core/analysis/Mp3Info.h"
#include "core/convert/EncodeSession.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace convfix {

// Encodes seconds of generated PCM with `lame` and the given arguments into dir/name.
inline std::string Encode(const TTempDir& dir, const std::string& name, double seconds,
                          int channels, int sampleRate, const std::vector<std::string>& lameArgs)
{
    const auto frames = static_cast<int64_t>(seconds * sampleRate);
    const std::string wav =
        dir.WriteFile(name + ".wav", mp3fix::PcmWav(sampleRate, channels, frames));
    const std::string mp3 = dir / name;
    std::vector<std::string> command = {"lame", "--quiet"};
    command.insert(command.end(), lameArgs.begin(), lameArgs.end());
    command.push_back(wav);
    command.push_back(mp3);
    std::string output;
    const int status = mp3fix::RunCommand(command, &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(platform::DeleteFile(wav));
    return mp3;
}

// The file at path with an ID3v2 tag of id3v2Body body bytes put before it (none for 0) and an
// ID3v1 tag after it when id3v1 is set; written to dir/name.
inline std::string WithTags(const TTempDir& dir, const std::string& name, const std::string& path,
                            uint32_t id3v2Body, bool id3v1)
{
    std::string bytes;
    if (id3v2Body > 0) {
        std::string tag = mp3fix::Id3v2(id3v2Body);
        // Give the body recognisable content, so that a copy is told from zeros.
        for (std::size_t i = 10; i < tag.size(); ++i) {
            tag[i] = static_cast<char>('a' + i % 23);
        }
        bytes += tag;
    }
    bytes += ReadFileBytes(path);
    if (id3v1) {
        bytes += mp3fix::Id3v1("a title");
    }
    return dir.WriteFile(name, bytes);
}

struct TFrameCount
{
    int64_t audioFrames = 0; // frames that carry audio (a Xing/Info frame excluded)
    int samplesPerFrame = 0;
    bool vbrHeaderFrame = false;
};

// Walks the frame headers from the first frame to the end of the audio.
inline TFrameCount CountFrames(const std::string& path)
{
    TFrameCount count;
    const TMp3Info info = AnalyzeMp3(path);
    const std::string bytes = ReadFileBytes(path);
    auto offset = static_cast<std::size_t>(info.audioStart);
    bool first = true;
    while (offset + 4 <= static_cast<std::size_t>(info.audioEnd)) {
        const auto byte = [&](std::size_t i) {
            return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]));
        };
        const uint32_t word =
            byte(offset) << 24 | byte(offset + 1) << 16 | byte(offset + 2) << 8 | byte(offset + 3);
        TFrameHeader header;
        if (!ParseFrameHeader(word, header)) {
            break;
        }
        if (first) {
            const std::size_t side = header.version == 1 ? (header.channels == 1 ? 17 : 32)
                                                         : (header.channels == 1 ? 9 : 17);
            const std::string id = bytes.substr(offset + 4 + side + (header.hasCrc ? 2 : 0), 4);
            count.vbrHeaderFrame = id == "Xing" || id == "Info";
            count.samplesPerFrame = header.samplesPerFrame;
            first = false;
        }
        ++count.audioFrames;
        offset += static_cast<std::size_t>(header.frameLength);
    }
    if (count.vbrHeaderFrame) {
        --count.audioFrames;
    }
    return count;
}

struct TDecodeCount
{
    int64_t samples = 0; // per channel, as the decoder gives them
    int delay = 0;       // the encoder delay the decoder read from the LAME tag
    int channels = 0;
    int sampleRate = 0;
};

// Feeds the file's audio (ID3v1 tag excluded) to the converter's decoder in blocks of blockSize.
inline TDecodeCount DecodeFile(const std::string& path, std::size_t blockSize)
{
    TDecodeCount result;
    const TMp3Info info = AnalyzeMp3(path);
    std::string bytes = ReadFileBytes(path).substr(static_cast<std::size_t>(info.id3v2));
    bytes.resize(static_cast<std::size_t>(info.audioEnd - info.id3v2));
    TDecodeSession decoder;
    const TFrameSink sink = [&](const TDecodedFrame& frame) {
        result.delay = frame.delay;
        result.channels = frame.header->stereo;
        result.sampleRate = frame.header->samplerate;
        return true;
    };
    for (std::size_t at = 0; at < bytes.size(); at += blockSize) {
        const std::size_t n = std::min(blockSize, bytes.size() - at);
        EXPECT_TRUE(decoder.Feed(reinterpret_cast<unsigned char*>(bytes.data() + at), n, sink));
    }
    result.samples = decoder.DecodedSamples();
    return result;
}

// The samples a player keeps: the decoded ones less the encoder delay and the decoder's own 529.
inline int64_t ContentSamples(const TDecodeCount& count)
{
    return count.samples - (count.delay > 0 ? count.delay + 529 : 0);
}

// Loads the real LAME once for a test program.
inline void RequireLame()
{
    std::string error;
    ASSERT_TRUE(LoadLame("", error)) << error;
}

} // namespace convfix

namespace convfix {

// Every file below folder, by path relative to it, with its bytes: to show that nothing but the
// expected changed.
inline std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            files[std::filesystem::relative(item.path(), folder).string()] =
                ReadFileBytes(item.path().string());
        }
    }
    return files;
}

// Options that write into an output folder without structure.
inline TConvertOptions ToFolder(const std::string& folder)
{
    TConvertOptions options = DefaultConvertOptions();
    options.outputMode = omFolder;
    options.outputFolder = folder;
    options.keepStructure = false;
    return options;
}

// The same, for tests whose rows write results of one name into one folder again and again: a
// result already there is replaced instead of skipped.
inline TConvertOptions ToFolderReplacing(const std::string& folder)
{
    TConvertOptions options = ToFolder(folder);
    options.overwriteExisting = true;
    return options;
}

} // namespace convfix

// One pass over a source file: its ID3v2 tag copied, its audio decoded and encoded again, the LAME
// tag frame and the ID3v1 tag written, all into a temporary file that the caller places or deletes.
#pragma once

#include "core/analysis/Mp3Info.h"
#include "core/convert/ConvertTypes.h"
#include "core/convert/EncodeSession.h"
#include "core/platform/Platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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
                std::size_t blockSize);

    int64_t SourceSize() const { return sourceSize_; }

    TEncodeOutcome Run();

private:
    void OpenFiles();
    void CopyId3v2();

    // Returns false when the progress callback cancelled.
    bool DecodeAll(TDecodeSession& decoder, TEncodeSession& encoder);

    bool EncodeFrame(const TDecodedFrame& frame, TEncodeSession& encoder);
    // LAME's decoder drops the rest of a stream whose channel mode changes, without an error;
    // so the decoded length is held against the analysed one before the result may be placed.
    void CheckCoverage(const TDecodeSession& decoder);

    void FlushEncoder(TEncodeSession& encoder);

    // The LAME tag frame goes over the placeholder frame the encoder emitted first.
    void WriteTagFrame(TEncodeSession& encoder);

    void AppendId3v1();
    void Write(const void* data, std::size_t count);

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

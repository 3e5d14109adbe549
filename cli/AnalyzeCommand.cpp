// vellumtrack-cli analyze [--json] FILE...: one line per file, as JSON or for a reader.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/InfoJson.h"
#include "core/analysis/Mp3Info.h"
#include "core/json/JsonText.h"
#include "core/text/Formatting.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Maps the stream's version number to its name: 25 stands for MPEG-2.5, and any other value prints
// as "MPEG-?" so a damaged field still yields a line.
const char* MpegName(int32_t mpeg)
{
    switch (mpeg) {
    case 1:
        return "MPEG-1";
    case 2:
        return "MPEG-2";
    case 25:
        return "MPEG-2.5";
    default:
        return "MPEG-?";
    }
}

void AppendNumber(std::string& line, const char* label, int64_t value)
{
    line += label;
    line += std::to_string(value);
}

std::string ReadableLine(const std::string& path, const TMp3Info& info)
{
    // Control characters in the path are escaped, which keeps each file on exactly one output
    // line.
    std::string line = EscapeControlCharacters(SanitizeUtf8(path));
    line += ": ";
    // An unreadable or invalid file gets only its error after the path, with no stream figures.
    if (!info.valid) {
        line += SanitizeUtf8(info.error);
        return line;
    }
    char text[256];
    // A mode outside mmUnknown to mmABR is printed under the mmUnknown name, so the index into
    // Mp3ModeNames stays within that range.
    const bool knownMode = info.mode >= mmUnknown && info.mode <= mmABR;
    // The fixed buffer cuts this part at 255 characters; any channel count other than 1 is called
    // stereo.
    std::snprintf(text, sizeof text, "%s %s %d kbps, %d Hz, %s, %.3f s", MpegName(info.mpeg),
                  Mp3ModeNames[static_cast<size_t>(knownMode ? info.mode : mmUnknown)],
                  info.bitrate, info.sampleRate, info.channels == 1 ? "mono" : "stereo",
                  info.duration);
    line += text;
    if (info.id3v2 > 0) {
        AppendNumber(line, ", ID3v2 ", info.id3v2);
        line += " bytes";
    }
    if (info.id3v1) {
        line += ", ID3v1";
    }
    AppendNumber(line, ", audio ", info.audioStart);
    AppendNumber(line, "-", info.audioEnd);
    // A negative delay leaves out both delay and padding, whatever the padding holds.
    if (info.delay >= 0) {
        AppendNumber(line, ", delay ", info.delay);
        AppendNumber(line, ", padding ", info.padding);
    }
    if (!info.encoder.empty()) {
        line += ", encoder ";
        line += SanitizeUtf8(info.encoder);
    }
    if (info.damage != mdNone) {
        line += "; ";
        line += DamageText(info);
    }
    return line;
}

} // namespace

int RunAnalyze(const TAnalyzeArgs& args)
{
    std::string line;
    for (const std::string& file : args.files) {
        const TMp3Info info = AnalyzeMp3(file);
        if (args.json) {
            // One string is reused for every file; the JSON form is cleared here and closed with a
            // newline, so each file is one object on one line.
            line.clear();
            line.push_back('{');
            AppendInfoJsonMembers(line, file, info);
            line.append("}\n");
        } else {
            line = ReadableLine(file, info);
            line += '\n';
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    // An invalid file does not change the status: only output that failed to arrive gives 1.
    return OutputWritten("analyze") ? 0 : 1;
}

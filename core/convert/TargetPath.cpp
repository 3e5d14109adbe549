#include "core/convert/TargetPath.h"

#include "core/platform/PathNames.h"
#include "core/songs/Placement.h"

std::string BuildTargetPath(const std::string& fileName, const TConvertOptions& options)
{
    if (options.outputMode != omFolder) {
        return fileName; // replace in place
    }
    // "B/../other/x.mp3" must not pass for a file below B, nor carry its ".." into the output.
    const std::string source = NormalizedAbsolute(fileName);
    std::string name = FileNameOf(source);
    if (options.keepStructure && !options.baseFolder.empty()) {
        const std::string base = WithTrailingDelimiter(NormalizedAbsolute(options.baseFolder));
        if (source.size() > base.size() && platform::PathKey(std::string_view(source).substr(
                                               0, base.size())) == platform::PathKey(base)) {
            name = source.substr(base.size()); // subfolders below the base come along
        }
    }
    return WithTrailingDelimiter(options.outputFolder) + name;
}

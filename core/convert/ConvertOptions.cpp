/*
 * Reads and writes option values in the two option records by option id, fills in help texts, and
 * checks options that came from outside against the table. WithMember maps each id to its member
 * in one switch. The number and text accessors pass it a generic lambda that acts only when the
 * member's type fits, so a text asked for as a number reads as 0 and a number asked for as text
 * reads as an empty string. Members a record lacks are skipped at compile time.
 */
#include "core/convert/ConvertOptions.h"

#include "core/convert/ConvertTypes.h"
#include "core/platform/Platform.h"

#include <type_traits>

namespace {

// Calls use(member) with the record's member that the option names: the one place where keys
// meet members.
template <class Record, class Use> void WithMember(Record& o, TOptionId id, Use&& use)
{
    switch (id) {
    case opEncodeMode:
        return use(o.encodeMode);
    case opVbrQuality:
        return use(o.vbrQuality);
    case opAbrKbps:
        return use(o.abrKbps);
    case opAlgoQuality:
        return use(o.algoQuality);
    case opOutputMode:
        return use(o.outputMode);
    case opOutputFolder:
        return use(o.outputFolder);
    case opKeepStructure:
        return use(o.keepStructure);
    case opBaseFolder:
        return use(o.baseFolder);
    case opKeepBackup:
        return use(o.keepBackup);
    case opMinSavingPercent:
        return use(o.minSavingPercent);
    case opPreserveDate:
        return use(o.preserveDate);
    case opJobs:
        // The requires-check makes this case a plain return for a record without jobs, so use is
        // never called and the caller's starting value stands; the mirror cases below work the
        // same way.
        if constexpr (requires { o.jobs; }) {
            return use(o.jobs);
        }
        return;
    case opOverwriteExisting:
        return use(o.overwriteExisting);
    case opMirror:
        if constexpr (requires { o.mirror; }) {
            return use(o.mirror);
        }
        return;
    case opMirrorPatterns:
        if constexpr (requires { o.mirrorPatterns; }) {
            return use(o.mirrorPatterns);
        }
        return;
    case opMirrorPrune:
        if constexpr (requires { o.mirrorPrune; }) {
            return use(o.mirrorPrune);
        }
        return;
    // OptionCount names no option; it is listed so that the switch covers every enumerator.
    case OptionCount:
        return;
    }
}

template <class T> constexpr bool IsText = std::is_same_v<std::remove_cvref_t<T>, std::string>;

template <class Record> int32_t NumberIn(const Record& o, TOptionId id)
{
    int32_t value = 0;
    WithMember(o, id, [&](const auto& member) {
        // A text member leaves value at 0; any other member converts, so a flag reads as 0 or 1
        // and a choice reads as its enumeration value.
        if constexpr (!IsText<decltype(member)>) {
            value = static_cast<int32_t>(member);
        }
    });
    return value;
}

template <class Record> void SetNumberIn(Record& o, TOptionId id, int32_t value)
{
    WithMember(o, id, [&](auto& member) {
        using T = std::remove_cvref_t<decltype(member)>;
        // Any value other than 0, such as 5 or -1, sets a flag to true.
        if constexpr (std::is_same_v<T, bool>) {
            member = value != 0;
        } else if constexpr (!IsText<T>) {
            member = static_cast<T>(value);
        }
    });
}

// text with every "{name}" of the table's help replaced.
std::string Filled(std::string_view text, const TOptionInfo& row)
{
    const std::pair<std::string_view, std::string> fields[] = {
        {"{lo}", std::to_string(row.range.lo)},
        {"{hi}", std::to_string(row.range.hi)},
        {"{default}", std::to_string(OptionDefault(row))},
    };
    std::string filled;
    // Walks the text from the left: where a field's name begins, the whole name is replaced by its
    // value, otherwise one character is copied. With a range of 0 to 9, "{lo} to {hi}" becomes "0
    // to 9". An unknown "{x}" is copied unchanged.
    while (!text.empty()) {
        bool replaced = false;
        for (const auto& [name, value] : fields) {
            if (text.starts_with(name)) {
                filled += value;
                text.remove_prefix(name.size());
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            filled += text.front();
            text.remove_prefix(1);
        }
    }
    return filled;
}

} // namespace

int32_t OptionDefault(const TOptionInfo& row)
{
    // A per-processor row ignores defaultValue: the online processor count is kept within the
    // range, so 128 processors with a range of 1 to 64 give 64.
    return row.perProcessor ? row.range.Clamp(platform::OnlineProcessorCount()) : row.defaultValue;
}

int32_t DefaultJobs()
{
    return OptionDefault(OptionInfo(opJobs));
}

int32_t NumberOf(const TConvertOptions& options, TOptionId id)
{
    return NumberIn(options, id);
}

int32_t NumberOf(const TRunOptions& options, TOptionId id)
{
    return NumberIn(options, id);
}

void SetNumber(TConvertOptions& options, TOptionId id, int32_t value)
{
    SetNumberIn(options, id, value);
}

void SetNumber(TRunOptions& options, TOptionId id, int32_t value)
{
    SetNumberIn(options, id, value);
}

template <class Record> const std::string& TextIn(const Record& options, TOptionId id)
{
    // The static empty string keeps the returned reference valid when the id names no text member
    // of the record.
    static const std::string none;
    const std::string* text = &none;
    WithMember(options, id, [&](const auto& member) {
        if constexpr (IsText<decltype(member)>) {
            text = &member;
        }
    });
    return *text;
}

template <class Record> void SetTextIn(Record& options, TOptionId id, std::string value)
{
    WithMember(options, id, [&](auto& member) {
        if constexpr (IsText<decltype(member)>) {
            member = std::move(value);
        }
    });
}

const std::string& TextOf(const TConvertOptions& options, TOptionId id)
{
    return TextIn(options, id);
}

const std::string& TextOf(const TRunOptions& options, TOptionId id)
{
    return TextIn(options, id);
}

void SetText(TConvertOptions& options, TOptionId id, std::string value)
{
    SetTextIn(options, id, std::move(value));
}

void SetText(TRunOptions& options, TOptionId id, std::string value)
{
    SetTextIn(options, id, std::move(value));
}

std::string OptionHelp(const TOptionInfo& row)
{
    return Filled(row.help, row);
}

bool ValidateConvertOptions(const TConvertOptions& options, std::string& problem)
{
    for (const TOptionInfo& row : ConvertOptionTable) {
        // Only options sent to a worker are checked, because only those come with a worker's
        // request; stored-only rows such as jobs and the mirror options are skipped.
        if ((row.use & ouSent) == 0) {
            continue;
        }
        const std::string key = "\"" + std::string(row.key) + "\"";
        if (row.kind == okText) {
            // A std::string can hold embedded NUL bytes, so find can locate one.
            if (TextOf(options, row.id).find('\0') != std::string::npos) {
                problem = key + " holds a NUL byte";
                return false;
            }
            continue;
        }
        // Flags and choices are checked against their ranges of 0 to 1 as well, so a choice value
        // of 2 in a request is refused.
        if (!row.range.Contains(NumberOf(options, row.id))) {
            problem = key + " out of range";
            return false;
        }
    }
    // Results that go to a folder need one to go to.
    if (options.outputMode == omFolder && options.outputFolder.empty()) {
        problem = "\"outputFolder\" empty while results go to a folder";
        return false;
    }
    return true;
}

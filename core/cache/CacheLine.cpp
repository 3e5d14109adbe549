#include "core/cache/CacheLine.h"

#include "core/json/JsonNumber.h"
#include "core/json/JsonText.h"
#include "core/platform/Platform.h"
#include "core/util/Numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <simdjson.h>
#include <system_error>
#include <thread>
#include <type_traits>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// ---- Reading ----------------------------------------------------------------------------------

// One member's value as an entry reads it: its JSON type, a number already rounded and saturated
// to a whole one, a string already unescaped.
struct TValue
{
    enum TKind : int32_t
    {
        vkOther,
        vkString,
        vkNumber,
        vkBool,
        vkObject
    };
    TKind kind = vkOther;
    int64_t number = 0;
    std::string_view text;
    bool flag = false;
    // Only from the general parser, which alone reads nested objects.
    simdjson::dom::element object;
};

TValue ValueOf(element value)
{
    TValue result;
    switch (value.type()) {
    case element_type::STRING:
        result.kind = TValue::vkString;
        result.text = value.get_string().value_unsafe();
        break;
    case element_type::BOOL:
        result.kind = TValue::vkBool;
        result.flag = value.get_bool().value_unsafe();
        break;
    case element_type::OBJECT:
        result.kind = TValue::vkObject;
        result.object = value;
        break;
    default:
        if (JsonNumberToInt64(value, result.number)) {
            result.kind = TValue::vkNumber;
        }
        break;
    }
    return result;
}

// A member is taken only when it has the JSON type of its field; numbers round and saturate.
void ReadInt32(const TValue& value, int32_t& out)
{
    if (value.kind == TValue::vkNumber) {
        out = SaturateToInt32(value.number);
    }
}

void ReadInt64(const TValue& value, int64_t& out)
{
    if (value.kind == TValue::vkNumber) {
        out = value.number;
    }
}

// The view lives as long as the parsed line.
void ReadString(const TValue& value, std::string_view& out)
{
    if (value.kind == TValue::vkString) {
        out = value.text;
    }
}

// The members an entry line may hold; the bit of each marks it seen, so that the first of two
// members with one name wins.
enum TMember : uint32_t
{
    kPath,
    kSize,
    kMtime,
    kError,
    kMode,
    kBitrate,
    kSampleRate,
    kChannels,
    kDurationMs,
    kMpeg,
    kId3v2,
    kId3v1,
    kAudioStart,
    kAudioEnd,
    kDelay,
    kPadding,
    kEncoder,
    kPromisedMs,
    kDamage,
    kHoleFromMs,
    kHoleToMs,
    kPlans,
    kUnknown
};

// Indexed by TMember.
constexpr std::array<std::string_view, kUnknown> MemberNames = {
    "path",       "size",       "mtime",      "error",   "mode",    "bitrate",
    "sampleRate", "channels",   "durationMs", "mpeg",    "id3v2",   "id3v1",
    "audioStart", "audioEnd",   "delay",      "padding", "encoder", "promisedMs",
    "damage",     "holeFromMs", "holeToMs",   "plans"};

// Seconds from a whole number of milliseconds.
void ReadMs(const TValue& value, double& seconds)
{
    if (value.kind == TValue::vkNumber) {
        seconds = static_cast<double>(value.number) / 1000.0;
    }
}

// The names are tried from hint on, since this program writes the members in the order of
// MemberNames: the next one is most often the one after the last.
TMember MemberOf(std::string_view key, uint32_t hint = 0)
{
    if (key.empty()) {
        return kUnknown;
    }
    const auto count = static_cast<uint32_t>(MemberNames.size());
    for (uint32_t n = 0, i = hint % count; n < count; ++n, i = (i + 1 == count ? 0 : i + 1)) {
        // Most names differ in length or first letter; the full comparison runs rarely.
        const std::string_view name = MemberNames[i];
        if (name.size() == key.size() && name[0] == key[0] && name == key) {
            return static_cast<TMember>(i);
        }
    }
    return kUnknown;
}

// "plans": one member per settings key, each an object with the result's "size" in bytes and
// the encoder's "encodeMs"; a member without a positive size is no prediction.
void ReadPlans(element value, TCacheLine& entry)
{
    if (value.type() != element_type::OBJECT) {
        return;
    }
    const simdjson::dom::object plans = value.get_object().value_unsafe();
    for (const auto plan : plans) {
        if (plan.value.type() != element_type::OBJECT || plan.key.empty() ||
            entry.predictions.size() >= MaxPredictionsPerFile) {
            continue;
        }
        TLinePrediction prediction;
        prediction.key = plan.key;
        int64_t ms = 0;
        const simdjson::dom::object fields = plan.value.get_object().value_unsafe();
        for (const auto field : fields) {
            if (field.key == "size") {
                JsonNumberToInt64(field.value, prediction.size);
            } else if (field.key == "encodeMs") {
                JsonNumberToInt64(field.value, ms);
            }
        }
        if (prediction.size > 0 && ms >= 0) {
            prediction.seconds = static_cast<float>(static_cast<double>(ms) / 1000.0);
            entry.predictions.push_back(prediction);
        }
    }
}

void ReadInfoMember(TMember member, const TValue& value, TCacheLine& entry)
{
    TCachedInfo& info = entry.info;
    switch (member) {
    case kMode:
        info.mode = value.kind == TValue::vkString ? Mp3ModeFromName(value.text) : mmUnknown;
        break;
    case kBitrate:
        ReadInt32(value, info.bitrate);
        break;
    case kSampleRate:
        ReadInt32(value, info.sampleRate);
        break;
    case kChannels:
        ReadInt32(value, info.channels);
        break;
    case kDurationMs:
        ReadMs(value, info.duration);
        break;
    case kPromisedMs:
        ReadMs(value, info.promisedSeconds);
        break;
    case kHoleFromMs:
        ReadMs(value, info.holeStart);
        break;
    case kHoleToMs:
        ReadMs(value, info.holeEnd);
        break;
    case kDamage:
        info.damage = value.kind == TValue::vkString ? Mp3DamageFromName(value.text) : mdNone;
        break;
    case kMpeg:
        ReadInt32(value, info.mpeg);
        break;
    case kId3v2:
        ReadInt64(value, info.id3v2);
        break;
    case kId3v1:
        if (value.kind == TValue::vkBool) {
            info.id3v1 = value.flag;
        }
        break;
    case kAudioStart:
        ReadInt64(value, info.audioStart);
        break;
    case kAudioEnd:
        ReadInt64(value, info.audioEnd);
        break;
    case kDelay:
        ReadInt32(value, info.delay);
        break;
    case kPadding:
        ReadInt32(value, info.padding);
        break;
    case kEncoder:
        ReadString(value, entry.encoder);
        break;
    case kPlans:
        if (value.kind == TValue::vkObject) {
            ReadPlans(value.object, entry);
        }
        break;
    default:
        break;
    }
}

// Takes the members of one object in their order; the first of two with one name wins.
class TEntryBuilder
{
public:
    explicit TEntryBuilder(TCacheLine& entry) : entry_(entry) {}

    void Member(std::string_view key, const TValue& value)
    {
        const TMember member = MemberOf(key, next_);
        if (member == kUnknown || (seen_ & (1u << member)) != 0) {
            return;
        }
        seen_ |= 1u << member;
        next_ = member + 1;
        switch (member) {
        case kPath:
            ReadString(value, entry_.path);
            break;
        case kSize:
            ReadInt64(value, entry_.size);
            break;
        case kMtime:
            ReadInt64(value, entry_.mtime);
            break;
        case kError:
            entry_.hasError = true;
            ReadString(value, entry_.error);
            break;
        default:
            ReadInfoMember(member, value, entry_);
            break;
        }
    }

    // False when the object is no entry (no "path", or an empty one: the header line among them).
    bool Finish()
    {
        if (entry_.path.empty()) {
            return false;
        }
        // A failed analysis carries its reason only; whatever else the line holds is not read.
        if (entry_.hasError) {
            entry_.info = TCachedInfo{};
            entry_.encoder = {};
            entry_.predictions.clear();
        } else {
            entry_.info.valid = true;
            entry_.error = {};
        }
        return true;
    }

private:
    TCacheLine& entry_;
    uint32_t seen_ = 0;
    uint32_t next_ = 0;
};

bool EntryFromObject(simdjson::dom::object object, TCacheLine& entry)
{
    TEntryBuilder builder(entry);
    for (const auto field : object) {
        builder.Member(field.key, ValueOf(field.value));
    }
    return builder.Finish();
}

bool IsJsonBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Skips the bytes of a JSON string from p that need no closer look (none of '"', '\\', a control
// character), eight at a time, up to the first word holding one; high gathers their upper bits.
const char* SkipPlainBytes(const char* p, const char* end, unsigned char& high)
{
    constexpr uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
    uint64_t highs = 0;
    while (end - p >= 8) {
        uint64_t w = 0;
        std::memcpy(&w, p, 8);
        const uint64_t quote = w ^ (Ones * '"'), backslash = w ^ (Ones * '\\');
        // A byte of zero in quote or backslash, or one below 0x20, sets its upper bit here.
        const uint64_t special = ((quote - Ones) & ~quote) | ((backslash - Ones) & ~backslash) |
                                 ((w - Ones * 0x20) & ~w);
        if ((special & Highs) != 0) {
            break;
        }
        highs |= w;
        p += 8;
    }
    high = static_cast<unsigned char>(high | ((highs & Highs) != 0 ? 0x80 : 0));
    return p;
}

// The lines this program writes: one flat object of plain strings (no escapes), whole numbers and
// true or false. Such a line is read here, several times faster than through the general parser;
// any other line (an escaped name, a fraction, a hand edit, the nested predictions of a planned
// song) answers nullopt and goes to the general parser, which then decides. The members arrive in
// the line's order, as there.
std::optional<bool> ReadPlainLine(const char* line, size_t length, TCacheLine& entry)
{
    const char* p = line;
    const char* const end = line + length;
    const auto blanks = [&] {
        while (p < end && IsJsonBlank(*p)) {
            ++p;
        }
    };
    // A string without escapes or control characters; the view excludes the quotes. The general
    // parser refuses text that is not UTF-8, so must this one; outside strings only ASCII passes.
    const auto plainString = [&](std::string_view& out) {
        if (p >= end || *p != '"') {
            return false;
        }
        const char* first = ++p;
        unsigned char high = 0;
        p = SkipPlainBytes(p, end, high);
        while (p < end && *p != '"') {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '\\' || c < 0x20) {
                return false;
            }
            high |= c;
            ++p;
        }
        if (p >= end) {
            return false;
        }
        out = std::string_view(first, static_cast<size_t>(p - first));
        ++p;
        return (high & 0x80) == 0 || IsValidUtf8(out);
    };
    // A whole number as JSON writes it (no leading zeros), of at most 18 digits.
    const auto wholeNumber = [&](int64_t& out) {
        const bool negative = p < end && *p == '-';
        if (negative) {
            ++p;
        }
        const char* first = p;
        int64_t value = 0;
        // Digits past the eighteenth are only counted: the value could not hold them.
        while (p < end && *p >= '0' && *p <= '9') {
            if (p - first < 18) {
                value = value * 10 + (*p - '0');
            }
            ++p;
        }
        const auto digits = p - first;
        if (digits == 0 || digits > 18 || (*first == '0' && digits > 1)) {
            return false;
        }
        // A fraction or an exponent is the general parser's.
        if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) {
            return false;
        }
        out = negative ? -value : value;
        return true;
    };
    const auto literal = [&](std::string_view word) {
        if (static_cast<size_t>(end - p) < word.size() ||
            std::string_view(p, word.size()) != word) {
            return false;
        }
        p += word.size();
        return true;
    };

    TEntryBuilder builder(entry);
    blanks();
    if (p >= end || *p != '{') {
        return std::nullopt;
    }
    ++p;
    blanks();
    if (p < end && *p == '}') {
        return std::nullopt; // an empty object is rare enough for the general parser
    }
    for (;;) {
        blanks();
        std::string_view key;
        if (!plainString(key)) {
            return std::nullopt;
        }
        blanks();
        if (p >= end || *p != ':') {
            return std::nullopt;
        }
        ++p;
        blanks();
        if (p >= end) {
            return std::nullopt;
        }
        TValue value;
        if (*p == '"') {
            value.kind = TValue::vkString;
            if (!plainString(value.text)) {
                return std::nullopt;
            }
        } else if (*p == 't' || *p == 'f') {
            value.kind = TValue::vkBool;
            value.flag = *p == 't';
            if (!literal(value.flag ? "true" : "false")) {
                return std::nullopt;
            }
        } else {
            value.kind = TValue::vkNumber;
            if (!wholeNumber(value.number)) {
                return std::nullopt;
            }
        }
        builder.Member(key, value);
        blanks();
        if (p < end && *p == ',') {
            ++p;
            continue;
        }
        if (p < end && *p == '}') {
            ++p;
            break;
        }
        return std::nullopt;
    }
    blanks();
    if (p != end) {
        return std::nullopt;
    }
    return builder.Finish();
}

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// ---- Writing ----------------------------------------------------------------------------------

template <typename T> void AppendNumber(std::string& out, T value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

template <typename T> void AppendMember(std::string& out, std::string_view name, T value)
{
    out += ", \"";
    out += name;
    out += "\" : ";
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else {
        AppendNumber(out, value);
    }
}

} // namespace

TCacheLineReader::TCacheLineReader() : parser_(std::make_unique<simdjson::dom::parser>()) {}
TCacheLineReader::~TCacheLineReader() = default;

TLineKind TCacheLineReader::Read(const char* line, size_t length, TCacheLine& entry)
{
    size_t first = 0, last = length;
    while (first < last && IsBlank(line[first])) {
        ++first;
    }
    while (last > first && IsBlank(line[last - 1])) {
        --last;
    }
    if (first == last) {
        return lkBlank;
    }
    {
        TCacheLine plain;
        if (const std::optional<bool> isEntry = ReadPlainLine(line + first, last - first, plain)) {
            if (*isEntry) {
                entry = std::move(plain);
            }
            return *isEntry ? lkEntry : lkNoEntry;
        }
    }
    element root;
    if (parser_->parse(line + first, last - first, false).get(root) != simdjson::SUCCESS) {
        return lkMalformed;
    }
    if (root.type() != element_type::OBJECT) {
        return lkNoEntry;
    }
    return EntryFromObject(root.get_object().value_unsafe(), entry) ? lkEntry : lkNoEntry;
}

int32_t TCacheLineReader::HeaderVersion(const char* line, size_t length)
{
    element root;
    if (parser_->parse(line, length, false).get(root) != simdjson::SUCCESS ||
        root.type() != element_type::OBJECT) {
        return 0;
    }
    std::string_view format;
    int32_t version = 0;
    const simdjson::dom::object object = root.get_object().value_unsafe();
    for (const auto field : object) {
        if (field.key == "format") {
            ReadString(ValueOf(field.value), format);
        } else if (field.key == "version") {
            ReadInt32(ValueOf(field.value), version);
        }
    }
    return format == CacheFormatName ? version : 0;
}

namespace {

// A stretch is this much of the file, or more where a line is longer.
constexpr size_t StretchSize = size_t{1} << 18;
// Stretches read, parsed or waiting to be taken, at most.
constexpr size_t StretchesInFlight = 6;
constexpr int32_t ParseThreads = 2;

// Calls take with each line of text, without its line end; the last line may lack one.
template <typename F> void ForEachLineIn(const char* data, size_t length, F&& take)
{
    size_t pos = 0;
    while (pos < length) {
        const auto* nl = static_cast<const char*>(std::memchr(data + pos, '\n', length - pos));
        const auto* cr = static_cast<const char*>(std::memchr(
            data + pos, '\r', static_cast<size_t>((nl ? nl : data + length) - data) - pos));
        const char* end = cr ? cr : nl;
        if (end == nullptr) {
            take(data + pos, length - pos);
            return;
        }
        take(data + pos, static_cast<size_t>(end - (data + pos)));
        pos = static_cast<size_t>(end - data) + 1;
    }
}

// The file read a stretch of whole lines at a time.
class TStretchReader
{
public:
    explicit TStretchReader(platform::TFile& file) : file_(file) {}

    // The next stretch into text, its padding after it; false at the end or when reading fails.
    bool Next(std::string& text, size_t& length)
    {
        text.clear();
        text.swap(carry_);
        while (!atEnd_) {
            const size_t old = text.size();
            text.resize(old + StretchSize);
            const int64_t got = file_.Read(text.data() + old, StretchSize);
            if (got < 0) {
                failed_ = true;
                atEnd_ = true;
                return false;
            }
            text.resize(old + static_cast<size_t>(got));
            if (got == 0) {
                atEnd_ = true;
                break;
            }
            // The stretch ends after its last line end; the cut line starts the next one. A CR
            // LF cut between its two is a CR line end and a blank line.
            const size_t last = text.find_last_of("\r\n");
            if (last != std::string::npos && last >= old) {
                carry_.assign(text, last + 1);
                text.resize(last + 1);
                break;
            }
        }
        if (text.empty()) {
            return false;
        }
        length = text.size();
        text.append(simdjson::SIMDJSON_PADDING, ' ');
        return true;
    }

    bool failed() const { return failed_; }

private:
    platform::TFile& file_;
    std::string carry_;
    bool atEnd_ = false;
    bool failed_ = false;
};

// A text the parser unescaped into its own buffer is copied into the stretch, whose buffers last
// until the stretch is taken.
void KeepText(std::string_view& view, TParsedChunk& chunk, const char* first, const char* end)
{
    if (!view.empty() && (view.data() < first || view.data() >= end)) {
        view = chunk.unescaped.emplace_back(view);
    }
}

void ParseStretch(TParsedChunk& chunk, size_t length, bool first, TCacheLineReader& reader)
{
    const char* begin = chunk.text.data();
    const char* end = begin + chunk.text.size();
    bool firstLine = first;
    ForEachLineIn(begin, length, [&](const char* line, size_t size) {
        if (std::exchange(firstLine, false)) {
            chunk.headerVersion = reader.HeaderVersion(line, size);
        }
        TCacheLine parsed;
        switch (reader.Read(line, size, parsed)) {
        case lkMalformed:
            ++chunk.malformed;
            break;
        case lkEntry:
            KeepText(parsed.path, chunk, begin, end);
            KeepText(parsed.error, chunk, begin, end);
            KeepText(parsed.encoder, chunk, begin, end);
            for (TLinePrediction& prediction : parsed.predictions) {
                KeepText(prediction.key, chunk, begin, end);
            }
            chunk.entries.push_back(std::move(parsed));
            break;
        default:
            break;
        }
    });
}

} // namespace

// Workers each read a stretch (one at a time, in the file's order, each given its number), parse
// it, and leave it in its place in a ring; the caller takes them from the ring in order. Workers
// wait while the ring is full, so that the stretches in flight stay few.
bool ParseCacheFile(platform::TFile& file, const std::function<void(TParsedChunk&)>& take)
{
    TStretchReader stretches(file);
    std::mutex mutex;
    std::condition_variable readyCv, spaceCv;
    std::vector<std::unique_ptr<TParsedChunk>> ring(StretchesInFlight);
    size_t nextRead = 0, nextTake = 0;
    bool readDone = false, stop = false;
    std::exception_ptr failure;

    const auto work = [&] {
        try {
            TCacheLineReader reader;
            for (;;) {
                auto chunk = std::make_unique<TParsedChunk>();
                size_t number = 0, length = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    spaceCv.wait(lock, [&] {
                        return stop || readDone || nextRead - nextTake < StretchesInFlight;
                    });
                    if (stop || readDone) {
                        return;
                    }
                    if (!stretches.Next(chunk->text, length)) {
                        readDone = true;
                        readyCv.notify_all();
                        spaceCv.notify_all();
                        return;
                    }
                    number = nextRead++;
                }
                ParseStretch(*chunk, length, number == 0, reader);
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    ring[number % StretchesInFlight] = std::move(chunk);
                }
                readyCv.notify_all();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            failure = std::current_exception();
            stop = true;
            readyCv.notify_all();
            spaceCv.notify_all();
        }
    };

    std::vector<std::thread> threads;
    for (int32_t i = 0; i < ParseThreads; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer workers, or none: the caller's thread then parses
        }
    }
    const auto finish = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        spaceCv.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    };
    if (threads.empty()) {
        TCacheLineReader reader;
        for (size_t number = 0;; ++number) {
            TParsedChunk chunk;
            size_t length = 0;
            if (!stretches.Next(chunk.text, length)) {
                break;
            }
            ParseStretch(chunk, length, number == 0, reader);
            take(chunk);
        }
        return !stretches.failed();
    }
    try {
        for (;;) {
            std::unique_ptr<TParsedChunk> chunk;
            {
                std::unique_lock<std::mutex> lock(mutex);
                readyCv.wait(lock, [&] {
                    return ring[nextTake % StretchesInFlight] != nullptr || stop ||
                           (readDone && nextTake == nextRead);
                });
                chunk = std::move(ring[nextTake % StretchesInFlight]);
                if (!chunk) {
                    break; // all taken, or a worker failed
                }
                ++nextTake;
            }
            spaceCv.notify_all();
            take(*chunk);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return !stretches.failed();
}

void AppendCacheLine(std::string& out, std::string_view path, int64_t size, int64_t mtime,
                     const TCachedInfo& info, const TPredictionList* predictions,
                     const std::vector<std::string_view>& texts)
{
    out += "{ \"path\" : ";
    AppendJsonString(out, path);
    AppendMember(out, "size", size);
    AppendMember(out, "mtime", mtime);
    if (!info.valid) {
        out += ", \"error\" : ";
        AppendJsonText(out, texts[info.error]);
        out += " }\r\n";
        return;
    }
    const auto mode = static_cast<size_t>(info.mode);
    out += ", \"mode\" : ";
    AppendJsonString(out, mode < Mp3ModeNames.size() ? Mp3ModeNames[mode] : Mp3ModeNames[0]);
    AppendMember(out, "bitrate", info.bitrate);
    AppendMember(out, "sampleRate", info.sampleRate);
    AppendMember(out, "channels", info.channels);
    AppendMember(out, "durationMs", RoundToInt64(info.duration * 1000.0));
    AppendMember(out, "mpeg", info.mpeg);
    AppendMember(out, "id3v2", info.id3v2);
    AppendMember(out, "id3v1", info.id3v1);
    AppendMember(out, "audioStart", info.audioStart);
    AppendMember(out, "audioEnd", info.audioEnd);
    AppendMember(out, "delay", info.delay);
    AppendMember(out, "padding", info.padding);
    out += ", \"encoder\" : ";
    AppendJsonText(out, texts[info.encoder]);
    // Written only where there is something to say, so that most lines stay as short as they were.
    if (info.promisedSeconds > 0) {
        AppendMember(out, "promisedMs", RoundToInt64(info.promisedSeconds * 1000.0));
    }
    const auto damage = static_cast<size_t>(info.damage);
    if (info.damage != mdNone && damage < Mp3DamageNames.size()) {
        out += ", \"damage\" : ";
        AppendJsonString(out, Mp3DamageNames[damage]);
        if (info.damage == mdHole) {
            AppendMember(out, "holeFromMs", RoundToInt64(info.holeStart * 1000.0));
            AppendMember(out, "holeToMs", RoundToInt64(info.holeEnd * 1000.0));
        }
    }
    if (predictions != nullptr && !predictions->empty()) {
        out += ", \"plans\" : { ";
        const char* separator = "";
        for (const TCachedPrediction& prediction : *predictions) {
            out += separator;
            separator = ", ";
            AppendJsonText(out, texts[prediction.key]);
            out += " : { \"size\" : ";
            AppendNumber(out, prediction.size);
            out += ", \"encodeMs\" : ";
            AppendNumber(out, RoundToInt64(static_cast<double>(prediction.seconds) * 1000.0));
            out += " }";
        }
        out += " }";
    }
    out += " }\r\n";
}

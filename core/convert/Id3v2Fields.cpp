#include "core/convert/Id3v2Fields.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace {

// ID3v2 header (10 bytes): "ID3", major version, revision, flags (0x80 unsynchronisation, 0x40
// extended header), size of what follows as four 7-bit bytes. Frames of version 2.2: a 3-letter
// id and a 3-byte size; 2.3: a 4-letter id, a 4-byte size, two flag bytes; 2.4 as 2.3 with the
// size in 7-bit bytes.
constexpr int64_t HeaderSize = 10;
// The most of a frame's body read to look at it: the fields we look for are short texts.
constexpr int64_t BodyLimit = 4096;

uint32_t BigEndian(const unsigned char* p, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 8 | p[i];
    }
    return value;
}

uint32_t SyncSafe(const unsigned char* p)
{
    return uint32_t{p[0]} << 21 | uint32_t{p[1]} << 14 | uint32_t{p[2]} << 7 | p[3];
}

bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// User-defined texts that describe the frames of the file they were measured on.
constexpr std::array<std::string_view, 5> SourceDescribingTexts = {
    "replaygain_track_peak", "replaygain_album_peak", "MP3GAIN_MINMAX", "MP3GAIN_ALBUM_MINMAX",
    "MP3GAIN_UNDO"};

// One text of a frame in its encoding (0 Latin-1, 1 UTF-16 with byte-order mark, 2 UTF-16BE,
// 3 UTF-8), read from pos up to its terminator or the end of the body.
struct TTextRun
{
    std::string text;           // ASCII characters as they are, any other as '?'
    std::size_t valueStart = 0; // after a byte-order mark
    std::size_t end = 0;        // where the run ends, its terminator excluded
    std::size_t next = 0;       // after the terminator
    bool bigEndian = true;
};

TTextRun ReadTextRun(const std::string& body, std::size_t pos, int encoding)
{
    TTextRun run;
    const bool wide = encoding == 1 || encoding == 2;
    if (!wide) {
        const std::size_t zero = body.find('\0', pos);
        run.valueStart = pos;
        run.end = zero == std::string::npos ? body.size() : zero;
        run.next = zero == std::string::npos ? body.size() : zero + 1;
        for (std::size_t i = pos; i < run.end; ++i) {
            const auto c = static_cast<unsigned char>(body[i]);
            run.text += c < 0x80 ? static_cast<char>(c) : '?';
        }
        return run;
    }
    if (encoding == 1 && pos + 2 <= body.size()) {
        const auto a = static_cast<unsigned char>(body[pos]);
        const auto b = static_cast<unsigned char>(body[pos + 1]);
        if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
            run.bigEndian = a == 0xFE;
            pos += 2;
        }
    }
    run.valueStart = pos;
    std::size_t i = pos;
    for (; i + 2 <= body.size(); i += 2) {
        const auto hi = static_cast<unsigned char>(body[run.bigEndian ? i : i + 1]);
        const auto lo = static_cast<unsigned char>(body[run.bigEndian ? i + 1 : i]);
        if (hi == 0 && lo == 0) {
            break;
        }
        run.text += hi == 0 && lo < 0x80 ? static_cast<char>(lo) : '?';
    }
    run.end = i;
    run.next = std::min(i + 2, body.size());
    return run;
}

class TFrameWalk
{
public:
    TFrameWalk(platform::TFile& file, TId3v2Fields& fields) : file_(file), fields_(fields) {}

    // False when a read fails.
    bool Run(int64_t tagSize)
    {
        unsigned char header[HeaderSize];
        if (tagSize < HeaderSize) {
            return true;
        }
        if (file_.ReadAt(header, sizeof header, 0) != HeaderSize) {
            return false;
        }
        major_ = header[3];
        const unsigned flags = header[5];
        if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || major_ < 2 || major_ > 4 ||
            (flags & 0x80) != 0) {
            return true; // frames that cannot be walked are left as they are
        }
        end_ = std::min<int64_t>(HeaderSize + SyncSafe(header + 6), tagSize);
        int64_t pos = HeaderSize;
        if ((flags & 0x40) != 0 && major_ >= 3) {
            unsigned char ext[4];
            if (file_.ReadAt(ext, 4, pos) != 4) {
                return true;
            }
            pos += major_ == 3 ? 4 + int64_t{BigEndian(ext, 4)} : int64_t{SyncSafe(ext)};
        }
        fields_.walked = true;
        while (pos < end_) {
            const int64_t next = Frame(pos);
            if (next < 0) {
                return false;
            }
            if (next == 0) {
                break;
            }
            pos = next;
        }
        return true;
    }

private:
    // The offset after the frame at pos; 0 at padding or a frame that does not fit, -1 when a
    // read fails.
    int64_t Frame(int64_t pos)
    {
        const int64_t headSize = major_ == 2 ? 6 : 10;
        unsigned char head[10];
        if (pos + headSize > end_) {
            return 0;
        }
        if (file_.ReadAt(head, static_cast<size_t>(headSize), pos) != headSize) {
            return -1;
        }
        if (head[0] == 0) {
            return 0;
        }
        const int idSize = major_ == 2 ? 3 : 4;
        const std::string id(reinterpret_cast<const char*>(head), static_cast<size_t>(idSize));
        const int64_t size = major_ == 2   ? BigEndian(head + 3, 3)
                             : major_ == 3 ? BigEndian(head + 4, 4)
                                           : SyncSafe(head + 4);
        const int64_t bodyStart = pos + headSize;
        if (size > end_ - bodyStart) {
            return 0;
        }
        int64_t skip = 0;
        if (major_ >= 3 && !PlainBody(head[9], skip)) {
            return bodyStart + size;
        }
        if (!Look(Canonical(id), bodyStart + skip, size - skip)) {
            return -1;
        }
        return bodyStart + size;
    }

    // Whether the body can be read as it stands (not compressed, encrypted or unsynchronised);
    // skip receives the bytes that precede it (group id, data length).
    bool PlainBody(unsigned format, int64_t& skip) const
    {
        if (major_ == 3) {
            skip = (format & 0x20) != 0 ? 1 : 0;
            return (format & 0xC0) == 0;
        }
        skip = ((format & 0x40) != 0 ? 1 : 0) + ((format & 0x01) != 0 ? 4 : 0);
        return (format & 0x0E) == 0;
    }

    static std::string Canonical(const std::string& id)
    {
        if (id == "COM") {
            return "COMM";
        }
        if (id == "TXX") {
            return "TXXX";
        }
        if (id == "TLE") {
            return "TLEN";
        }
        if (id == "TSS") {
            return "TSSE";
        }
        return id;
    }

    bool Look(const std::string& id, int64_t bodyStart, int64_t size)
    {
        if (id != "COMM" && id != "TXXX" && id != "TLEN" && id != "TSSE") {
            return true;
        }
        if (id == "TSSE") {
            fields_.describesAudio.push_back(id);
            return true;
        }
        std::string body(static_cast<size_t>(std::clamp<int64_t>(size, 0, BodyLimit)), '\0');
        if (file_.ReadAt(body.data(), body.size(), bodyStart) !=
            static_cast<int64_t>(body.size())) {
            return false;
        }
        if (body.empty()) {
            return true;
        }
        const int encoding = static_cast<unsigned char>(body[0]);
        if (id == "TLEN") {
            ReadLength(ReadTextRun(body, 1, encoding).text);
            return true;
        }
        const std::size_t descriptionAt = id == "COMM" ? 4 : 1;
        if (body.size() < descriptionAt) {
            return true;
        }
        const TTextRun description = ReadTextRun(body, descriptionAt, encoding);
        if (SameText(description.text, "iTunSMPB")) {
            Smpb(id, body, description, encoding, bodyStart, size);
            return true;
        }
        if (id == "TXXX" &&
            std::any_of(SourceDescribingTexts.begin(), SourceDescribingTexts.end(),
                        [&](std::string_view name) { return SameText(description.text, name); })) {
            fields_.describesAudio.push_back("TXXX:" + description.text);
        }
        return true;
    }

    void ReadLength(const std::string& text)
    {
        if (text.empty() || text.size() > 12 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return;
        }
        fields_.tlenMs = std::stoll(text);
    }

    void Smpb(const std::string& id, const std::string& body, const TTextRun& description,
              int encoding, int64_t bodyStart, int64_t size)
    {
        const TTextRun value = ReadTextRun(body, description.next, encoding);
        const bool wide = encoding == 1 || encoding == 2;
        // A second iTunSMPB, one read only in part, or one with other characters cannot be
        // rewritten safely: it stays, and the receipt says it describes the source.
        if (fields_.smpb.found || size > BodyLimit || value.text.find('?') != std::string::npos) {
            fields_.describesAudio.push_back(id + ":iTunSMPB");
            return;
        }
        TSmpbField& smpb = fields_.smpb;
        smpb.found = true;
        smpb.frame = id;
        smpb.offset = bodyStart + static_cast<int64_t>(value.valueStart);
        smpb.size = static_cast<int64_t>(value.end - value.valueStart);
        smpb.wide = wide;
        smpb.bigEndian = value.bigEndian;
        smpb.text = value.text;
    }

    platform::TFile& file_;
    TId3v2Fields& fields_;
    int major_ = 0;
    int64_t end_ = 0;
};

// The fields of an iTunSMPB text: where each run of characters other than blanks begins and
// ends.
std::vector<std::pair<std::size_t, std::size_t>> Tokens(std::string_view text)
{
    std::vector<std::pair<std::size_t, std::size_t>> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\0') {
            ++i;
        }
        if (i > start) {
            tokens.emplace_back(start, i);
        }
        while (i < text.size() && text[i] == '\0') {
            ++i;
        }
    }
    return tokens;
}

bool IsHex(std::string_view token)
{
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

} // namespace

bool ReadId3v2Fields(platform::TFile& file, int64_t tagSize, TId3v2Fields& fields)
{
    fields = TId3v2Fields();
    return TFrameWalk(file, fields).Run(tagSize);
}

void ReadSmpbNumbers(std::string_view text, int64_t& delay, int64_t& padding, int64_t& samples)
{
    delay = padding = samples = -1;
    const auto tokens = Tokens(text);
    if (tokens.size() < 4) {
        return;
    }
    const auto field = [&](std::size_t k) {
        const std::string_view token =
            text.substr(tokens[k].first, tokens[k].second - tokens[k].first);
        return IsHex(token) && token.size() <= 15 ? std::stoll(std::string(token), nullptr, 16)
                                                  : int64_t{-1};
    };
    delay = field(1);
    padding = field(2);
    samples = field(3);
}

std::string RewrittenSmpbText(std::string_view text, int64_t delay, int64_t padding,
                              int64_t samples)
{
    const auto tokens = Tokens(text);
    if (tokens.size() < 4 || delay < 0 || padding < 0 || samples < 0) {
        return std::string();
    }
    std::string result(text);
    const std::array<int64_t, 3> values = {delay, padding, samples};
    for (std::size_t k = 0; k < values.size(); ++k) {
        const auto [start, end] = tokens[k + 1];
        const std::string_view old = text.substr(start, end - start);
        if (!IsHex(old)) {
            return std::string();
        }
        const bool lower = std::any_of(old.begin(), old.end(), [](char c) {
            return std::islower(static_cast<unsigned char>(c)) != 0;
        });
        char digits[32];
        std::snprintf(digits, sizeof digits, lower ? "%0*llx" : "%0*llX",
                      static_cast<int>(old.size()), static_cast<unsigned long long>(values[k]));
        if (std::string_view(digits).size() != old.size()) {
            return std::string(); // the value does not fit the field's width
        }
        result.replace(start, old.size(), digits);
    }
    return result;
}

std::string EncodeSmpbValue(const TSmpbField& field, std::string_view text)
{
    if (!field.wide) {
        return std::string(text);
    }
    std::string bytes;
    for (const char c : text) {
        bytes += field.bigEndian ? '\0' : c;
        bytes += field.bigEndian ? c : '\0';
    }
    return bytes;
}

#include "ui/main/ListCollation.h"

#include <QCollatorSortKey>
#include <QString>

#include <algorithm>
#include <unordered_map>

namespace {

int Sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// A number longer than this is left to the collator, which splits very long digit runs itself.
constexpr size_t LongestNumber = 200;

// Texts whose order the byte keys must reproduce before they are trusted: letters that some
// languages join or reorder, case, punctuation between words, and numbers with and without
// leading zeros, as they appear in file names.
constexpr const char* Probes[] = {"aa",
                                  "ab",
                                  "az",
                                  "ae",
                                  "b",
                                  "c",
                                  "ch",
                                  "ci",
                                  "cs",
                                  "cz",
                                  "d",
                                  "dz",
                                  "dzs",
                                  "h",
                                  "hz",
                                  "i",
                                  "ij",
                                  "j",
                                  "l",
                                  "ll",
                                  "lz",
                                  "ly",
                                  "n",
                                  "ng",
                                  "ny",
                                  "o",
                                  "oe",
                                  "s",
                                  "ss",
                                  "sz",
                                  "th",
                                  "u",
                                  "v",
                                  "w",
                                  "x",
                                  "y",
                                  "z",
                                  "zs",
                                  "Ab",
                                  "aB",
                                  "AB",
                                  "A",
                                  "a b",
                                  "a-b",
                                  "a_b",
                                  "a.b",
                                  "a/b",
                                  "a'b",
                                  "a(b",
                                  "a1",
                                  "a01",
                                  "a10",
                                  "a2",
                                  "1a",
                                  "01a",
                                  "a 1",
                                  "0",
                                  "00",
                                  "000",
                                  "1",
                                  "01",
                                  "10",
                                  "2",
                                  "9",
                                  "100",
                                  "099",
                                  "1.5",
                                  "1.10",
                                  "1 5",
                                  "15",
                                  "track 2.mp3",
                                  "Track 10.mp3",
                                  "track 1.mp3",
                                  "Track 01 - x.mp3",
                                  "Track 1 - x.mp3",
                                  "x!",
                                  "x~",
                                  "x ",
                                  "x0",
                                  "x",
                                  "Artist/Album",
                                  "Artist Album",
                                  "Artist-Album",
                                  "Artist/Album/01 Song.mp3",
                                  "Artist 2/Album",
                                  "Artist 10/Album",
                                  "The Band",
                                  "the band",
                                  "Theband",
                                  "ok go",
                                  "okgo"};

} // namespace

TListCollation::TListCollation(const QCollator& collator) : collator_(collator)
{
    if (BuildTable()) {
        BuildLatinTable();
        byteKeys_ = AgreesWithCollator();
    }
}

int TListCollation::Compare(std::string_view a, std::string_view b) const
{
    return Sign(collator_.compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                                  QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()))));
}

bool TListCollation::BuildTable()
{
    const bool numeric = collator_.numericMode();
    const auto one = [](char c) { return QString(QLatin1Char(c)); };
    std::vector<char> chars;
    for (int code = 1; code < 128; ++code) {
        const char c = static_cast<char>(code);
        if (numeric && IsDigit(static_cast<unsigned char>(c)) && c != '0') {
            continue; // every digit takes the place of the numbers
        }
        const QString probe = QStringLiteral("a") + one(c) + QStringLiteral("b");
        if (collator_.compare(probe, QStringLiteral("ab")) != 0) {
            chars.push_back(c);
        }
    }
    std::sort(chars.begin(), chars.end(),
              [&](char x, char y) { return collator_.compare(one(x), one(y)) < 0; });
    int weight = 1;
    for (size_t i = 0; i < chars.size(); ++i) {
        const bool same = i > 0 && collator_.compare(one(chars[i - 1]), one(chars[i])) == 0;
        if (!same) {
            ++weight;
        }
        if (weight > 255) {
            return false;
        }
        // Two characters the collator tells apart must differ at the first level, where a
        // character decides before any that follows it; and equal ones must be equal there too.
        if (i > 0) {
            const int expected = same ? 1 : -1;
            if (Sign(collator_.compare(one(chars[i - 1]) + QLatin1Char('z'),
                                       one(chars[i]) + QLatin1Char('a'))) != expected) {
                return false;
            }
        }
        weight_[static_cast<unsigned char>(chars[i])] = static_cast<uint8_t>(weight);
    }
    if (numeric) {
        digitWeight_ = weight_['0'];
        if (digitWeight_ == 0) {
            return false;
        }
        for (char c = '1'; c <= '9'; ++c) {
            weight_[static_cast<unsigned char>(c)] = digitWeight_;
        }
    }
    return true;
}

void TListCollation::BuildLatinTable()
{
    const auto text = [](char16_t c) { return QString(QChar(c)); };
    // Each letter's accented forms, by the plain letter.
    std::vector<std::vector<char16_t>> forms(26);
    for (char16_t c = 0x80; c < 0x180; ++c) {
        if (!QChar(c).isLetter()) {
            continue;
        }
        // The plain letter whose first-level weight it shares: the letter after it then decides.
        for (int letter = 0; letter < 26; ++letter) {
            const QString plain(QLatin1Char(static_cast<char>('a' + letter)));
            if (collator_.compare(text(c) + QLatin1Char('b'), plain + QLatin1Char('a')) > 0 &&
                collator_.compare(text(c) + QLatin1Char('a'), plain + QLatin1Char('b')) < 0) {
                forms[static_cast<size_t>(letter)].push_back(c);
                break;
            }
        }
    }
    for (int letter = 0; letter < 26; ++letter) {
        std::vector<char16_t>& list = forms[static_cast<size_t>(letter)];
        const QString plain(QLatin1Char(static_cast<char>('a' + letter)));
        // Accents rank above the plain letter; a locale where one does not is left to the
        // collator.
        std::erase_if(list, [&](char16_t c) { return collator_.compare(plain, text(c)) >= 0; });
        std::sort(list.begin(), list.end(),
                  [&](char16_t x, char16_t y) { return collator_.compare(text(x), text(y)) < 0; });
        int accent = 0;
        for (size_t i = 0; i < list.size() && accent < 250; ++i) {
            if (i == 0 || collator_.compare(text(list[i - 1]), text(list[i])) != 0) {
                ++accent;
            }
            latinWeight_[list[i] - 0x80] = weight_[static_cast<size_t>('a' + letter)];
            latinAccent_[list[i] - 0x80] = static_cast<uint8_t>(accent);
        }
    }
}

bool TListCollation::AgreesWithCollator() const
{
    std::vector<std::string> texts(std::begin(Probes), std::end(Probes));
    for (int code = 32; code < 127; ++code) {
        texts.emplace_back(1, static_cast<char>(code));
    }
    std::vector<std::string> keys(texts.size());
    std::vector<bool> keyed(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        keyed[i] = AppendKey(texts[i], keys[i]);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        for (size_t j = i + 1; j < texts.size(); ++j) {
            if (keyed[i] && keyed[j] &&
                Sign(keys[i].compare(keys[j])) != Compare(texts[i], texts[j])) {
                return false;
            }
        }
    }
    return true;
}

bool TListCollation::AppendKey(std::string_view text, std::string& out) const
{
    // The key: the first-level weight of each character (a number as its length and digits),
    // then, where any character carries an accent, 1 and the accent of each character in turn.
    // The accents decide only between texts of equal letters, where both lists line up; the
    // plain letters at the end of the list are left out, so that a text without accents keeps
    // the shorter key that sorts first among its equals.
    const size_t start = out.size();
    char accents[256];
    size_t accentCount = 0, lastAccent = 0;
    const bool numeric = collator_.numericMode();
    const auto fail = [&] {
        out.resize(start);
        return false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (accentCount == sizeof accents) {
            return fail();
        }
        if (c >= 0x80) {
            // Two-byte UTF-8 forms of U+0080..U+017F only.
            const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if (c < 0xC2 || c > 0xC5 || (next & 0xC0) != 0x80) {
                return fail();
            }
            const size_t code = ((c & 0x1Fu) << 6 | (next & 0x3Fu)) - 0x80;
            if (latinWeight_[code] == 0) {
                return fail();
            }
            out += static_cast<char>(latinWeight_[code]);
            accents[accentCount++] = static_cast<char>(latinAccent_[code] + 1);
            lastAccent = accentCount;
            ++i;
            continue;
        }
        const uint8_t weight = weight_[c];
        // Characters the collator skips are left to it as well: they may join what surrounds
        // them in ways a byte key cannot follow.
        if (weight == 0) {
            return fail();
        }
        accents[accentCount++] = 1;
        if (!numeric || !IsDigit(c)) {
            out += static_cast<char>(weight);
            continue;
        }
        // A number: its length without leading zeros, then its digits, so that 2 sorts before 10
        // and 01 equals 1; a run of zeros is the number 0.
        size_t end = i;
        while (end < text.size() && IsDigit(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        size_t first = i;
        while (first + 1 < end && text[first] == '0') {
            ++first;
        }
        if (end - first > LongestNumber) {
            return fail();
        }
        out += static_cast<char>(digitWeight_);
        out += static_cast<char>(end - first);
        out.append(text.substr(first, end - first));
        i = end - 1;
    }
    if (lastAccent > 0) {
        out += '\x01';
        out.append(accents, lastAccent);
    }
    return true;
}

std::vector<uint32_t> TListCollation::Ranks(const std::vector<std::string_view>& texts) const
{
    // Each distinct text is ranked once: a collection holds few folders per file and fewer texts.
    std::vector<uint32_t> distinctOf(texts.size());
    std::vector<std::string_view> distinct;
    {
        std::unordered_map<std::string_view, uint32_t> index;
        index.reserve(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            const auto [it, added] =
                index.emplace(texts[i], static_cast<uint32_t>(distinct.size()));
            if (added) {
                distinct.push_back(texts[i]);
            }
            distinctOf[i] = it->second;
        }
    }

    // The texts the byte keys cover by those, the others by the collator's key.
    struct TAscii
    {
        // The key's first eight bytes as a number (zeros past its end), which decides most
        // comparisons without reading the key itself.
        uint64_t prefix;
        size_t offset;
        uint32_t length;
        uint32_t text;
    };
    std::string keyStore;
    std::vector<TAscii> ascii;
    std::vector<uint32_t> others;
    for (uint32_t t = 0; t < distinct.size(); ++t) {
        const size_t offset = keyStore.size();
        if (byteKeys_ && AppendKey(distinct[t], keyStore)) {
            ascii.push_back({0, offset, static_cast<uint32_t>(keyStore.size() - offset), t});
        } else {
            others.push_back(t);
        }
    }
    const auto keyOf = [&keyStore](const TAscii& a) {
        return std::string_view(keyStore).substr(a.offset, a.length);
    };
    for (TAscii& a : ascii) {
        for (uint32_t i = 0; i < 8; ++i) {
            const auto byte = i < a.length ? static_cast<unsigned char>(keyStore[a.offset + i]) : 0;
            a.prefix = a.prefix << 8 | byte;
        }
    }
    std::sort(ascii.begin(), ascii.end(), [&](const TAscii& x, const TAscii& y) {
        return x.prefix != y.prefix ? x.prefix < y.prefix : keyOf(x) < keyOf(y);
    });
    std::vector<QString> otherText(others.size());
    std::vector<QCollatorSortKey> otherKey;
    otherKey.reserve(others.size());
    for (size_t k = 0; k < others.size(); ++k) {
        const std::string_view text = distinct[others[k]];
        otherText[k] = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        otherKey.push_back(collator_.sortKey(otherText[k]));
    }
    std::vector<uint32_t> otherOrder(others.size());
    for (uint32_t k = 0; k < otherOrder.size(); ++k) {
        otherOrder[k] = k;
    }
    std::sort(otherOrder.begin(), otherOrder.end(),
              [&](uint32_t x, uint32_t y) { return otherKey[x].compare(otherKey[y]) < 0; });

    // Merged in the collator's order: each other text finds its place among the keyed ones by
    // halving, so the collator compares a few texts per other text, not one per keyed text.
    const auto asciiText = [&](size_t i) {
        const std::string_view text = distinct[ascii[i].text];
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    std::vector<uint32_t> rankOf(distinct.size());
    uint32_t rank = 0;
    bool any = false;
    // The last ranked text: its group (true for keyed) and position there.
    bool lastAscii = false;
    size_t last = 0;
    const auto place = [&](bool isAscii, size_t at) {
        bool equal = false;
        if (any) {
            if (isAscii && lastAscii) {
                equal = keyOf(ascii[last]) == keyOf(ascii[at]);
            } else if (!isAscii && !lastAscii) {
                equal = otherKey[otherOrder[last]].compare(otherKey[otherOrder[at]]) == 0;
            } else {
                const QString a = lastAscii ? asciiText(last) : otherText[otherOrder[last]];
                const QString b = isAscii ? asciiText(at) : otherText[otherOrder[at]];
                equal = collator_.compare(a, b) == 0;
            }
        }
        if (any && !equal) {
            ++rank;
        }
        any = true;
        lastAscii = isAscii;
        last = at;
        rankOf[isAscii ? ascii[at].text : others[otherOrder[at]]] = rank;
    };
    size_t a = 0;
    for (size_t b = 0; b < otherOrder.size(); ++b) {
        const QString& other = otherText[otherOrder[b]];
        size_t low = a, high = ascii.size();
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (collator_.compare(asciiText(mid), other) <= 0) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        for (; a < low; ++a) {
            place(true, a);
        }
        place(false, b);
    }
    for (; a < ascii.size(); ++a) {
        place(true, a);
    }

    std::vector<uint32_t> result(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        result[i] = rankOf[distinctOf[i]];
    }
    return result;
}

#include "ui/main/ListCollation.h"

#include <QCollatorSortKey>
#include <QString>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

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
    return AppendKeyOf(text, out, true);
}

bool TListCollation::AppendKeyOf(std::string_view text, std::string& out, bool withAccents) const
{
    // The key: the first-level weight of each character (a number as its length and digits),
    // then, where any character carries an accent, 1 and the accent of each character in turn.
    // The accents decide only between texts of equal letters, where both lists line up; the
    // plain letters at the end of the list are left out, so that a text without accents keeps
    // the shorter key that sorts first among its equals. Every byte of the first part is at
    // least 2 where a character starts, so the 1 that starts the accents sorts a text before
    // any longer one it begins.
    const size_t start = out.size();
    // Room for the first part: a one-digit number takes three bytes, anything else less.
    out.resize(start + 3 * text.size());
    char* key = out.data() + start;
    size_t length = 0;
    char ownAccents[256];
    std::string moreAccents;
    char* accents = ownAccents;
    if (withAccents && text.size() > sizeof ownAccents) {
        moreAccents.resize(text.size());
        accents = moreAccents.data();
    }
    size_t accentCount = 0, lastAccent = 0;
    const bool numeric = collator_.numericMode();
    const auto fail = [&] {
        out.resize(start);
        return false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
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
            key[length++] = static_cast<char>(latinWeight_[code]);
            if (withAccents) {
                accents[accentCount++] = static_cast<char>(latinAccent_[code] + 1);
                lastAccent = accentCount;
            }
            ++i;
            continue;
        }
        const uint8_t weight = weight_[c];
        // Characters the collator skips are left to it as well: they may join what surrounds
        // them in ways a byte key cannot follow.
        if (weight == 0) {
            return fail();
        }
        if (withAccents) {
            accents[accentCount++] = 1;
        }
        if (!numeric || !IsDigit(c)) {
            key[length++] = static_cast<char>(weight);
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
        key[length++] = static_cast<char>(digitWeight_);
        key[length++] = static_cast<char>(end - first);
        std::memcpy(key + length, text.data() + first, end - first);
        length += end - first;
        i = end - 1;
    }
    out.resize(start + length);
    if (lastAccent > 0) {
        out += '\x01';
        out.append(accents, lastAccent);
    }
    return true;
}

namespace {

// The texts' distinct values: of[i] is the place of texts[i] among them, first met first.
void FindDistinct(const std::vector<std::string_view>& texts,
                  std::vector<std::string_view>& distinct, std::vector<uint32_t>& of)
{
    of.resize(texts.size());
    // An open table of places + 1 (0 for a free cell), at most half full; lists come grouped by
    // folder, so a text is most often its predecessor and takes no look-up at all.
    std::vector<uint32_t> table(64, 0);
    std::vector<size_t> hashes;
    const std::hash<std::string_view> hash;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0 && texts[i] == texts[i - 1]) {
            of[i] = of[i - 1];
            continue;
        }
        const size_t h = hash(texts[i]);
        size_t cell = h & (table.size() - 1);
        while (table[cell] != 0 && distinct[table[cell] - 1] != texts[i]) {
            cell = (cell + 1) & (table.size() - 1);
        }
        if (table[cell] != 0) {
            of[i] = table[cell] - 1;
            continue;
        }
        of[i] = static_cast<uint32_t>(distinct.size());
        distinct.push_back(texts[i]);
        hashes.push_back(h);
        table[cell] = static_cast<uint32_t>(distinct.size());
        if (distinct.size() * 2 > table.size()) {
            table.assign(table.size() * 2, 0);
            const size_t mask = table.size() - 1;
            for (uint32_t d = 0; d < distinct.size(); ++d) {
                size_t at = hashes[d] & mask;
                while (table[at] != 0) {
                    at = (at + 1) & mask;
                }
                table[at] = d + 1;
            }
        }
    }
}

bool IsDelimiter(char c)
{
    return c == '/' || c == '\\';
}

// The length of the bytes every text begins with, cut back to just after a path delimiter: a
// number or a letter's two bytes never run across one.
size_t CommonFolderLength(const std::vector<std::string_view>& texts)
{
    if (texts.empty()) {
        return 0;
    }
    const std::string_view first = texts.front();
    size_t common = first.size();
    for (const std::string_view text : texts) {
        const size_t most = std::min(common, text.size());
        size_t same = 0;
        while (same < most && text[same] == first[same]) {
            ++same;
        }
        common = same;
        if (common == 0) {
            return 0;
        }
    }
    while (common > 0 && !IsDelimiter(first[common - 1])) {
        --common;
    }
    return common;
}

} // namespace

std::vector<uint32_t> TListCollation::Ranks(const std::vector<std::string_view>& texts,
                                            bool distinctTexts, bool* allKeyed) const
{
    // Each distinct text is ranked once: a collection holds few folders per file and fewer texts.
    std::vector<uint32_t> distinctOf;
    std::vector<std::string_view> found;
    if (!distinctTexts) {
        FindDistinct(texts, found, distinctOf);
    }
    const std::vector<std::string_view>& distinct = distinctTexts ? texts : found;

    // Texts below one folder (whole paths) share the key of that folder; the keys leave it out.
    // The order stays: the part left out is the same in every key, and the accents part of a
    // key decides only where the first parts are equal, as it does for the rest alone.
    size_t skip = 0;
    if (byteKeys_) {
        skip = CommonFolderLength(distinct);
        std::string probe;
        if (skip > 0 && !AppendKeyOf(distinct.front().substr(0, skip), probe, true)) {
            skip = 0;
        }
    }

    // The texts the byte keys cover by the first part of those (accents only where the first
    // parts are equal), the others by the collator's key.
    struct TKeyed
    {
        size_t offset;
        uint32_t length;
        uint32_t text;
    };
    std::string keyStore;
    std::vector<TKeyed> ascii;
    std::vector<uint32_t> others;
    if (byteKeys_) {
        size_t bytes = 0;
        for (const std::string_view text : distinct) {
            bytes += text.size() - skip;
        }
        keyStore.reserve(bytes + bytes / 8 + 64);
        ascii.reserve(distinct.size());
    }
    for (uint32_t t = 0; t < distinct.size(); ++t) {
        const size_t offset = keyStore.size();
        if (byteKeys_ && AppendKeyOf(distinct[t].substr(skip), keyStore, false)) {
            ascii.push_back({offset, static_cast<uint32_t>(keyStore.size() - offset), t});
        } else {
            others.push_back(t);
        }
    }
    if (allKeyed != nullptr) {
        *allKeyed = others.empty();
    }
    const auto keyOf = [&keyStore](const TKeyed& k) {
        return std::string_view(keyStore).substr(k.offset, k.length);
    };

    // Sorted by eight bytes of key at a time, each group of equal bytes on by the next eight:
    // most keys part after a few such rounds, and no key is read twice at the same place.
    struct TItem
    {
        uint64_t chunk;
        uint32_t keyed;
    };
    std::vector<TItem> items(ascii.size());
    for (uint32_t i = 0; i < items.size(); ++i) {
        items[i] = {0, i};
    }
    // same[p]: items[p] has the key of items[p - 1].
    std::vector<uint8_t> same(items.size(), 0);
    const auto chunkOf = [&](const TItem& item, size_t depth) {
        const TKeyed& k = ascii[item.keyed];
        uint64_t chunk = 0;
        for (size_t b = 0; b < 8; ++b) {
            const size_t at = depth + b;
            chunk = chunk << 8 |
                    (at < k.length ? static_cast<unsigned char>(keyStore[k.offset + at]) : 0u);
        }
        return chunk;
    };
    struct TRange
    {
        size_t first, last, depth;
    };
    constexpr size_t SmallRange = 32;
    std::vector<TRange> todo;
    if (items.size() > 1) {
        todo.push_back({0, items.size(), 0});
    }
    while (!todo.empty()) {
        const TRange r = todo.back();
        todo.pop_back();
        const auto begin = items.begin() + static_cast<std::ptrdiff_t>(r.first);
        const auto end = items.begin() + static_cast<std::ptrdiff_t>(r.last);
        if (r.last - r.first <= SmallRange) {
            // Every key of a range holds its depth's bytes.
            const auto rest = [&](const TItem& item) {
                return keyOf(ascii[item.keyed]).substr(r.depth);
            };
            std::sort(begin, end,
                      [&](const TItem& x, const TItem& y) { return rest(x) < rest(y); });
            for (size_t p = r.first + 1; p < r.last; ++p) {
                same[p] = rest(items[p]) == rest(items[p - 1]) ? 1 : 0;
            }
            continue;
        }
        bool allEqual = true;
        for (auto it = begin; it != end; ++it) {
            it->chunk = chunkOf(*it, r.depth);
            allEqual = allEqual && it->chunk == begin->chunk;
        }
        if (!allEqual) {
            std::sort(begin, end, [](const TItem& x, const TItem& y) { return x.chunk < y.chunk; });
        }
        for (size_t first = r.first; first < r.last;) {
            size_t last = first + 1;
            while (last < r.last && items[last].chunk == items[first].chunk) {
                ++last;
            }
            if (last - first > 1) {
                // A zero byte is past the end of a key (keys hold none): the keys are equal.
                if ((items[first].chunk & 0xFF) == 0) {
                    std::fill(same.begin() + static_cast<std::ptrdiff_t>(first + 1),
                              same.begin() + static_cast<std::ptrdiff_t>(last), 1);
                } else {
                    todo.push_back({first, last, r.depth + 8});
                }
            }
            first = last;
        }
    }
    // Texts of equal first parts are told apart by their accents.
    for (size_t first = 0; first < items.size();) {
        size_t last = first + 1;
        while (last < items.size() && same[last] != 0) {
            ++last;
        }
        if (last - first > 1) {
            std::vector<std::pair<std::string, uint32_t>> whole;
            for (size_t p = first; p < last; ++p) {
                std::string key;
                AppendKeyOf(distinct[ascii[items[p].keyed].text].substr(skip), key, true);
                whole.emplace_back(std::move(key), items[p].keyed);
            }
            std::sort(whole.begin(), whole.end());
            for (size_t p = first; p < last; ++p) {
                items[p].keyed = whole[p - first].second;
                same[p] = p > first && whole[p - first].first == whole[p - first - 1].first ? 1 : 0;
            }
        }
        first = last;
    }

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
        const std::string_view text = distinct[ascii[items[i].keyed].text];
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
                // Keyed texts are placed in their order, each right after the one before.
                equal = same[at] != 0;
            } else if (!isAscii && !lastAscii) {
                equal = otherKey[otherOrder[last]].compare(otherKey[otherOrder[at]]) == 0;
            } else {
                const QString x = lastAscii ? asciiText(last) : otherText[otherOrder[last]];
                const QString y = isAscii ? asciiText(at) : otherText[otherOrder[at]];
                equal = collator_.compare(x, y) == 0;
            }
        }
        if (any && !equal) {
            ++rank;
        }
        any = true;
        lastAscii = isAscii;
        last = at;
        rankOf[isAscii ? ascii[items[at].keyed].text : others[otherOrder[at]]] = rank;
    };
    size_t a = 0;
    for (size_t b = 0; b < otherOrder.size(); ++b) {
        const QString& other = otherText[otherOrder[b]];
        size_t low = a, high = items.size();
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
    for (; a < items.size(); ++a) {
        place(true, a);
    }

    if (distinctTexts) {
        return rankOf;
    }
    std::vector<uint32_t> result(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        result[i] = rankOf[distinctOf[i]];
    }
    return result;
}

std::vector<uint32_t> TListCollation::PathRanks(const std::vector<std::string_view>& paths,
                                                const std::vector<std::string_view>& folders,
                                                const std::vector<std::string_view>& names,
                                                const std::vector<uint32_t>& nameRanks,
                                                bool namesKeyed,
                                                std::vector<uint32_t>* folderRanks) const
{
    if (folderRanks != nullptr) {
        folderRanks->clear();
    }
    const size_t n = paths.size();
    if (!byteKeys_ || !namesKeyed || n < 2 || folders.size() != n || names.size() != n ||
        nameRanks.size() != n) {
        return Ranks(paths, true);
    }
    // Every path is the root, then a folder and its delimiter (none for a file in the root),
    // then the name. The root's key is the same in every path and ends where a character
    // starts (after a delimiter), so the rest decides alone.
    const auto rootLength = [&](size_t i) {
        const size_t below = names[i].size() + (folders[i].empty() ? 0 : folders[i].size() + 1);
        return paths[i].size() >= below ? paths[i].size() - below : std::string_view::npos;
    };
    const size_t root = rootLength(0);
    if (root == std::string_view::npos || (root > 0 && !IsDelimiter(paths[0][root - 1]))) {
        return Ranks(paths, true);
    }
    const std::string_view rootText = paths[0].substr(0, root);
    // Each folder with the delimiter after it, as the path holds it.
    std::vector<std::string_view> folderTexts(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string_view path = paths[i];
        const std::string_view folder = folders[i];
        // Views into the path itself (as entries give them) hold what they must at once.
        const std::string_view name = names[i];
        const bool nameAtEnd =
            name.data() + name.size() == path.data() + path.size() || path.ends_with(name);
        const bool folderInPlace =
            folder.empty() ||
            ((folder.data() == path.data() + root || path.substr(root, folder.size()) == folder) &&
             IsDelimiter(path[root + folder.size()]));
        if (rootLength(i) != root || !nameAtEnd || !folderInPlace ||
            std::memcmp(path.data(), rootText.data(), root) != 0) {
            return Ranks(paths, true);
        }
        folderTexts[i] = path.substr(root, folder.empty() ? 0 : folder.size() + 1);
    }
    std::vector<std::string_view> distinctFolders;
    std::vector<uint32_t> folderOf;
    FindDistinct(folderTexts, distinctFolders, folderOf);
    std::vector<uint32_t> folderRank(distinctFolders.size(), 0);
    if (distinctFolders.size() > 1) {
        // A file in the root sits among the folders' paths by its name, which these ranks
        // cannot tell.
        bool keyed = false;
        folderRank = Ranks(distinctFolders, true, &keyed);
        if (!keyed || std::any_of(distinctFolders.begin(), distinctFolders.end(),
                                  [](std::string_view f) { return f.empty(); })) {
            return Ranks(paths, true);
        }
        // Paths of two folders part within the folders' keys unless one key begins the other
        // (in key order such a pair stands side by side), or the two differ only by accents,
        // which decide after every letter of the names.
        std::vector<uint32_t> byRank(distinctFolders.size());
        for (uint32_t f = 0; f < byRank.size(); ++f) {
            byRank[f] = f;
        }
        std::sort(byRank.begin(), byRank.end(),
                  [&](uint32_t x, uint32_t y) { return folderRank[x] < folderRank[y]; });
        std::string previous, key;
        for (size_t k = 0; k < byRank.size(); ++k) {
            key.clear();
            AppendKeyOf(distinctFolders[byRank[k]], key, false);
            if (k > 0 && key.starts_with(previous) &&
                (key.size() > previous.size() ||
                 folderRank[byRank[k]] != folderRank[byRank[k - 1]])) {
                return Ranks(paths, true);
            }
            previous.swap(key);
        }
    }
    // Within a folder the name decides, its letters first, then its accents; paths that differ
    // only by case take one rank, as the collator holds them equal.
    std::vector<TRankItem> order(n);
    for (uint32_t i = 0; i < n; ++i) {
        order[i] = {uint64_t{folderRank[folderOf[i]]} << 32 | nameRanks[i], i};
    }
    RadixSort(order);
    std::vector<uint32_t> ranks(n);
    uint32_t rank = 0;
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && order[k].key != order[k - 1].key) {
            ++rank;
        }
        ranks[order[k].index] = rank;
    }
    if (folderRanks != nullptr) {
        // The folders without the delimiter after them, for the folder column.
        std::vector<std::string_view> plain(distinctFolders.size());
        for (size_t f = 0; f < plain.size(); ++f) {
            const std::string_view folder = distinctFolders[f];
            plain[f] = folder.substr(0, folder.empty() ? 0 : folder.size() - 1);
        }
        const std::vector<uint32_t> plainRanks = Ranks(plain, true);
        folderRanks->resize(n);
        for (size_t i = 0; i < n; ++i) {
            (*folderRanks)[i] = plainRanks[folderOf[i]];
        }
    }
    return ranks;
}

void RadixSort(std::vector<TRankItem>& items)
{
    const size_t n = items.size();
    if (n < 2) {
        return;
    }
    std::vector<std::array<uint32_t, 256>> counts(8);
    for (const TRankItem& item : items) {
        for (size_t b = 0; b < 8; ++b) {
            ++counts[b][(item.key >> (8 * b)) & 0xFF];
        }
    }
    std::vector<TRankItem> moved(n);
    for (size_t b = 0; b < 8; ++b) {
        std::array<uint32_t, 256>& count = counts[b];
        if (count[(items.front().key >> (8 * b)) & 0xFF] == n) {
            continue;
        }
        uint32_t sum = 0;
        for (uint32_t& c : count) {
            const uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (const TRankItem& item : items) {
            moved[count[(item.key >> (8 * b)) & 0xFF]++] = item;
        }
        items.swap(moved);
    }
}

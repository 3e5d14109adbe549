// The list's collation over many texts at once: each text gets a rank, so that a sort compares
// two numbers instead of two texts. The collator decides every order; texts in Latin letters
// (ASCII and the accented letters of Western and Central European languages, most file names)
// take a byte key that orders them as the collator does and is many times faster to make than
// the collator's own key. The byte keys are checked against the collator when the object is made,
// and left unused where the two disagree (a locale whose rules reorder letters); other texts take
// the collator's key.
#pragma once

#include <QCollator>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A position with the number it is sorted by.
struct TRankItem
{
    uint64_t key;
    uint32_t index;
};
// A stable sort by key, eight bits at a time from the lowest; bytes every key shares are left
// out, so that ranks of a million take three rounds.
void RadixSort(std::vector<TRankItem>& items);

class TListCollation
{
public:
    explicit TListCollation(const QCollator& collator);

    // Ranks of texts (UTF-8): rank[i] < rank[j] when the collator puts texts[i] first, equal
    // ranks when it holds them equal. Ranks are dense from 0. With distinct, the caller expects
    // few texts to repeat (whole paths), and no time goes into finding the repeats first; equal
    // texts take equal ranks either way. allKeyed, when given, tells whether the byte keys
    // covered every text.
    std::vector<uint32_t> Ranks(const std::vector<std::string_view>& texts, bool distinct = false,
                                bool* allKeyed = nullptr) const;

    // The ranks Ranks(paths, true) gives, for paths that each hold a file name (names[i], at
    // the path's end) below a folder (folders[i], empty for a file directly in the root) below
    // one root the paths share. nameRanks are the names' ranks, made together by this object.
    // Where the byte keys cover every folder and name and no folder's key begins another's,
    // a path's place follows from its folder's and its name's: many times faster than ranking
    // the paths themselves, which is what happens otherwise. The faster way also gives the
    // folders' ranks (as Ranks(folders) would) in folderRanks, when asked; else it is left empty.
    std::vector<uint32_t> PathRanks(const std::vector<std::string_view>& paths,
                                    const std::vector<std::string_view>& folders,
                                    const std::vector<std::string_view>& names,
                                    const std::vector<uint32_t>& nameRanks, bool namesKeyed,
                                    std::vector<uint32_t>* folderRanks = nullptr) const;

    // The collator's comparison of two UTF-8 texts: -1, 0 or 1.
    int Compare(std::string_view a, std::string_view b) const;

    const QCollator& Collator() const { return collator_; }
    // False where the byte keys disagreed with the collator: every text then takes its own key.
    bool ByteKeys() const { return byteKeys_; }

    // The byte key of a text, appended to out; false (out unchanged) for a text the byte keys do
    // not cover.
    bool AppendKey(std::string_view text, std::string& out) const;

private:
    // The key with or without its accents part. The part without orders texts as the whole key
    // does wherever the two parts differ, and holds texts equal that differ only by accents.
    bool AppendKeyOf(std::string_view text, std::string& out, bool withAccents) const;

    bool BuildTable();
    void BuildLatinTable();
    bool AgreesWithCollator() const;

    QCollator collator_;
    // Per ASCII code: 0 for a character the collator ignores, else its weight (from 2). Digits
    // carry digitWeight_ and are read as numbers.
    std::array<uint8_t, 128> weight_{};
    uint8_t digitWeight_ = 0;
    // Per code point from U+0080 to U+017F: the weight of the letter it is an accented form of
    // (0 where the byte keys leave it to the collator), and its accent's place among that
    // letter's forms (0 for none).
    std::array<uint8_t, 256> latinWeight_{};
    std::array<uint8_t, 256> latinAccent_{};
    bool byteKeys_ = false;
};

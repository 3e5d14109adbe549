// The table of conversion options against the records it describes: each key reaches its own
// member, the records start from the table's defaults, and options from outside are checked
// against the table's ranges.
#include "core/convert/ConvertOptions.h"

#include "core/convert/ConvertTypes.h"

#include <gtest/gtest.h>

namespace {

// A value of the option other than its default (and other than every other option's, so that two
// keys reaching one member show).
void SetOtherThanDefault(TRunOptions& o, const TOptionInfo& row)
{
    switch (row.kind) {
    case okText:
        SetText(o, row.id, "/other/" + std::string(row.key));
        break;
    case okFlag:
    case okChoice:
        SetNumber(o, row.id, NumberOf(o, row.id) == row.range.hi ? row.range.lo : row.range.hi);
        break;
    case okInteger:
        SetNumber(o, row.id, OptionDefault(row) == row.range.hi ? row.range.lo : row.range.hi);
        break;
    }
}

bool SameOption(const TRunOptions& a, const TRunOptions& b, TOptionId id)
{
    return NumberOf(a, id) == NumberOf(b, id) && TextOf(a, id) == TextOf(b, id);
}

TEST(ConvertOptions, EachKeyReachesItsOwnMemberWhichStartsAtTheDefault)
{
    const TRunOptions defaults;
    for (const TOptionInfo& row : ConvertOptionTable) {
        SCOPED_TRACE(row.key);
        if (row.kind != okText) {
            EXPECT_EQ(NumberOf(defaults, row.id), OptionDefault(row));
        } else {
            EXPECT_EQ(TextOf(defaults, row.id), row.defaultText);
        }
        TRunOptions changed;
        SetOtherThanDefault(changed, row);
        EXPECT_NE(changed, defaults);
        for (const TOptionInfo& other : ConvertOptionTable) {
            EXPECT_EQ(SameOption(changed, defaults, other.id), other.id != row.id) << other.key;
        }
    }
    // The record of a file's conversion has no jobs: reading them gives 0, setting them nothing.
    TConvertOptions options;
    SetNumber(options, opJobs, 7);
    EXPECT_EQ(NumberOf(options, opJobs), 0);
    EXPECT_EQ(options, DefaultConvertOptions());
    EXPECT_TRUE(OptionInfo(opJobs).range.Contains(DefaultJobs()));
}

TEST(ConvertOptions, OptionsFromOutsideAreCheckedAgainstTheTable)
{
    struct TCase
    {
        std::string name;
        TConvertOptions options;
        std::string problem; // empty: accepted
    };
    // Fit options, with a folder should a case send the results to one.
    TConvertOptions fit = DefaultConvertOptions();
    fit.outputFolder = "/out";
    std::vector<TCase> cases = {{"defaults", DefaultConvertOptions(), ""}};
    for (const TOptionInfo& row : ConvertOptionTable) {
        if ((row.use & ouSent) == 0 || row.kind == okText || row.kind == okFlag) {
            continue;
        }
        const std::string key = "\"" + std::string(row.key) + "\"";
        for (const int64_t value :
             {int64_t{row.range.lo} - 1, int64_t{row.range.lo}, int64_t{row.range.hi},
              int64_t{row.range.hi} + 1, int64_t{INT32_MIN}, int64_t{INT32_MAX}}) {
            TCase c{std::string(row.key) + " " + std::to_string(value), fit, ""};
            SetNumber(c.options, row.id, static_cast<int32_t>(value));
            if (!row.range.Contains(value)) {
                c.problem = key + " out of range";
            }
            cases.push_back(c);
        }
    }
    // The system would cut a name at its NUL and act on another file.
    for (const TOptionId id : {opOutputFolder, opBaseFolder}) {
        TCase c{"NUL in " + std::string(OptionInfo(id).key), DefaultConvertOptions(), ""};
        SetText(c.options, id, std::string("/music/a\0/../../victim", 22));
        c.problem = "\"" + std::string(OptionInfo(id).key) + "\" holds a NUL byte";
        cases.push_back(c);
    }
    TCase nowhere{"results to a folder that is not named", DefaultConvertOptions(),
                  "\"outputFolder\" empty while results go to a folder"};
    nowhere.options.outputMode = omFolder;
    cases.push_back(nowhere);
    TCase odd{"odd but harmless folders", DefaultConvertOptions(), ""};
    odd.options.outputMode = omFolder;
    odd.options.outputFolder = "/out/\n\xff caf\xc3\xa9";
    odd.options.baseFolder = "relative/..";
    cases.push_back(odd);

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        EXPECT_EQ(ValidateConvertOptions(c.options, problem), c.problem.empty());
        EXPECT_EQ(problem, c.problem);
    }
}

} // namespace

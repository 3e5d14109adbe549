// The collection overview with real widgets: its figures from a small collection, the controls
// recounting them, the planning it asks for, and the chart's scale.
#include "ui/dialogs/FormOverview.h"

#include "ui/support/FindControl.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Drives the overview dialog with real widgets over a fixed eight-file collection and a prediction
// table the test owns. Source() hands the dialog a pointer to entries and three callbacks:
// findPrediction looks a file up in predictions by path, encode mode and that mode's value;
// requestPlanning records each ask in requests; pendingPlanning reports pending. The dialog reads
// these through the pointer and the callbacks, so a test can change entries, predictions or
// pending and then call Recount() or move a control to see new figures. options is copied when
// Source() runs, so it must be set before SetSource.
constexpr int64_t MB = 1048576;

// Builds a readable entry under /m/ with the given bitrate, mode and size; callers mark
// unreadable, damaged or converted files afterwards.
std::unique_ptr<TFileEntry> Song(const char* name, int32_t kbps, TMp3Mode mode, int64_t size)
{
    auto e = std::make_unique<TFileEntry>();
    e->FullPath = std::string("/m/") + name;
    e->Size = size;
    e->Info.valid = true;
    e->Info.bitrate = kbps;
    e->Info.mode = mode;
    return e;
}

// The encoding a prediction was made under, as the test's table keys it.
using TEncoding = std::tuple<std::string, TEncodeMode, int32_t>;

// The value in the key depends on the mode: VBR keys by quality and any other mode by its ABR
// bitrate, so VBR 5 and ABR 5 are different keys.
TEncoding EncodingOf(const std::string& path, const TConvertOptions& o)
{
    return {path, o.encodeMode, o.encodeMode == emVBR ? o.vbrQuality : o.abrKbps};
}

// A predicted output size in bytes and an encoding time in seconds for one file.
struct TPredicted
{
    int64_t size;
    float seconds;
};

} // namespace

class FormOverviewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void figuresOfACollection();
    void controlsRecount();
    void outputFolderLeavesOutOnlyGrowth();
    void labelsSayWhatIsKnown();
    void settingsChosen();
    void tickSteps();

private:
    template <class T> T* Find(const char* name) { return FindControl<T>(*dlg, name); }
    QString Label(const char* name) { return Find<QLabel>(name)->text(); }
    TOverviewSource Source();

    // Owned here; the dialog sees them through the pointer Source() stores, so clearing the vector
    // empties the collection the dialog counts at its next Recount().
    std::vector<std::unique_ptr<TFileEntry>> entries;
    std::map<TEncoding, TPredicted> predictions;
    // Every set of options the dialog asked to plan, in order; back() is the latest.
    std::vector<TConvertOptions> requests;
    // Read by pendingPlanning at each count, so setting it before a recount changes the planning
    // label.
    int64_t pending = 0;
    TRunOptions options;
    std::unique_ptr<TfrmOverview> dlg;
};

void FormOverviewTest::init()
{
    entries.clear();
    // Eight files, 24 MB in all: five readable ones of different bitrates and modes, then one
    // unreadable, one cut short and one already converted.
    entries.push_back(Song("a.mp3", 320, mmCBR, 5 * MB));
    entries.push_back(Song("b.mp3", 256, mmCBR, 4 * MB));
    entries.push_back(Song("c.mp3", 192, mmVBR, 3 * MB));
    entries.push_back(Song("d.mp3", 128, mmABR, 2 * MB));
    entries.push_back(Song("e.mp3", 300, mmVBR, 6 * MB));
    // Info.valid is false, so this file counts in the totals and as unreadable but lands in no
    // band cell.
    auto unreadable = Song("f.mp3", 0, mmUnknown, 1 * MB);
    unreadable->Info.valid = false;
    entries.push_back(std::move(unreadable));
    // g.mp3 and h.mp3 reach 256 kbps, yet the candidate counts below leave them out while their
    // band cell still holds them.
    auto cut = Song("g.mp3", 320, mmCBR, 1 * MB);
    cut->Info.damage = mdCutShort;
    entries.push_back(std::move(cut));
    auto done = Song("h.mp3", 320, mmCBR, 2 * MB);
    done->Status = fsConverted;
    entries.push_back(std::move(done));

    // Under VBR 5, b.mp3 saves 2.5 %, below the minimum saving of 5 %.
    predictions = {
        {{"/m/a.mp3", emVBR, 5}, {5 * MB / 2, 10.0f}},
        {{"/m/b.mp3", emVBR, 5}, {4 * MB - MB / 10, 4.0f}},
        {{"/m/e.mp3", emVBR, 5}, {3 * MB, 6.0f}},
        {{"/m/a.mp3", emABR, 192}, {4 * MB, 9.0f}},
    };
    // Each test starts from replace in place, two jobs and a 5 % minimum saving; the dialog passes
    // these back in every planning request.
    requests.clear();
    pending = 0;
    options = TRunOptions();
    options.jobs = 2;
    options.outputMode = omReplace;
    options.minSavingPercent = 5;
    dlg = std::make_unique<TfrmOverview>();
}

TOverviewSource FormOverviewTest::Source()
{
    TOverviewSource source;
    source.entries = &entries;
    source.options = options;
    // Returns false for any encoding the table lacks, which the dialog counts as not planned yet.
    source.findPrediction = [this](const TFileEntry& e, const TConvertOptions& o, int64_t& size,
                                   float& seconds) {
        const auto it = predictions.find(EncodingOf(e.FullPath, o));
        if (it == predictions.end()) {
            return false;
        }
        size = it->second.size;
        seconds = it->second.seconds;
        return true;
    };
    source.requestPlanning = [this](const TConvertOptions& o, int32_t) { requests.push_back(o); };
    source.pendingPlanning = [this] { return pending; };
    return source;
}

void FormOverviewTest::figuresOfACollection()
{
    // Settings in the order minimum bitrate, encode mode, VBR quality, ABR bitrate, the same
    // fields Chosen() returns in settingsChosen.
    dlg->SetSource(Source(), {256, emVBR, 5, 192});
    const TOverviewFigures& f = dlg->Figures();
    QCOMPARE(f.files, 8);
    // 5 + 4 + 3 + 2 + 6 + 1 + 1 + 2 MB, the unreadable file included.
    QCOMPARE(f.bytes, 24 * MB);
    QCOMPARE(f.unreadable, 1);

    // Every readable file in the cell of its band and mode, damaged and converted ones too.
    struct TCellCase
    {
        int band, mode;
        int64_t files, bytes;
    };
    const TCellCase cells[] = {
        {0, 2, 1, 2 * MB}, // d: 128 ABR
        {1, 1, 1, 3 * MB}, // c: 192 VBR
        {2, 0, 1, 4 * MB}, // b: 256 CBR
        {3, 0, 3, 8 * MB}, // a, g, h: 320 CBR
        {3, 1, 1, 6 * MB}, // e: 300 VBR
    };
    int64_t inCells = 0;
    for (const auto& row : f.bands) {
        for (const TBandCell& cell : row) {
            inCells += cell.files;
        }
    }
    // Seven readable files, so each lands in exactly one cell and the unreadable one in none.
    QCOMPARE(inCells, 7);
    for (const TCellCase& c : cells) {
        const TBandCell& cell = f.bands[static_cast<size_t>(c.band)][static_cast<size_t>(c.mode)];
        QCOMPARE(cell.files, c.files);
        QCOMPARE(cell.bytes, c.bytes);
    }
    // The chart holds the same grid as the figures.
    QCOMPARE(Find<TBandChart>("pnlChart")->Grid()[3][0].files, 3);

    // Candidates a and e convert; b is a candidate whose prediction saves too little.
    QCOMPARE(f.candidates, 2);
    // a (5 MB) plus e (6 MB); b's 4 MB goes to leftOutSize instead, so a candidate here is a file
    // that will convert or whose prediction is not known yet, as controlsRecount shows.
    QCOMPARE(f.candidateSize, 11 * MB);
    QCOMPARE(f.planned, 2);
    // 2.5 MB for a plus 3 MB for e. b would save 0.1 MB of 4 MB, 2.5 %, below the 5 % minimum.
    QCOMPARE(f.predictedSize, 5 * MB + MB / 2);
    QCOMPARE(f.leftOut, 1);
    QCOMPARE(f.leftOutSize, 4 * MB);
    // Two jobs share 16 s of encoding, but a run lasts at least as long as its longest file.
    QCOMPARE(f.predictedSeconds, 10.0);
}

void FormOverviewTest::controlsRecount()
{
    dlg->SetSource(Source(), {256, emVBR, 5, 192});
    // Setting the source already asks once, for VBR 5.
    QCOMPARE(requests.size(), size_t{1});
    QCOMPARE(requests.back().encodeMode, emVBR);

    struct TStep
    {
        const char* name;
        std::function<void(FormOverviewTest&)> act;
        int64_t candidates, planned, leftOut;
        TEncodeMode requested;
        int32_t requestedValue;
    };
    // Under a mode with no predictions the files at or above the minimum still count as
    // candidates, so candidates stays 3 while planned counts only what the table knows.
    const TStep steps[] = {
        {"min bitrate 320: e.mp3 (300 kbps) and b.mp3 drop out",
         [](FormOverviewTest& t) { t.Find<QSpinBox>("seMinBitrate")->setValue(320); }, 1, 1, 0,
         emVBR, 5},
        {"ABR 192: only a.mp3 is known under it",
         [](FormOverviewTest& t) {
             // Puts the minimum back to 256 from the step before, so only the mode changes here.
             t.Find<QSpinBox>("seMinBitrate")->setValue(256);
             t.Find<QRadioButton>("rbAbr")->click();
         },
         3, 1, 0, emABR, 192},
        {"another ABR bitrate: nothing known",
         [](FormOverviewTest& t) { t.Find<QSpinBox>("seAbrKbps")->setValue(160); }, 3, 0, 0, emABR,
         160},
        {"back to VBR 5", [](FormOverviewTest& t) { t.Find<QRadioButton>("rbVbr")->click(); }, 2, 2,
         1, emVBR, 5},
        {"VBR 2: nothing known",
         [](FormOverviewTest& t) { t.Find<QComboBox>("cbVbrQuality")->setCurrentIndex(2); }, 3, 0,
         0, emVBR, 2},
    };
    for (const TStep& step : steps) {
        step.act(*this);
        const TOverviewFigures& f = dlg->Figures();
        QVERIFY2(f.candidates == step.candidates, step.name);
        QVERIFY2(f.planned == step.planned, step.name);
        QVERIFY2(f.leftOut == step.leftOut, step.name);
        // The dialog asks for the predictions of what it now shows.
        const TConvertOptions& asked = requests.back();
        QVERIFY2(asked.encodeMode == step.requested, step.name);
        QVERIFY2((asked.encodeMode == emVBR ? asked.vbrQuality : asked.abrKbps) ==
                     step.requestedValue,
                 step.name);
        // Minimum saving and output mode come from options, not from the dialog's controls.
        QVERIFY2(asked.minSavingPercent == 5 && asked.outputMode == omReplace, step.name);
    }
    // Only the control of the chosen mode can be changed.
    QVERIFY(Find<QComboBox>("cbVbrQuality")->isEnabled());
    // After the last step VBR is chosen, so the ABR bitrate box is disabled.
    QVERIFY(!Find<QSpinBox>("seAbrKbps")->isEnabled());
}

void FormOverviewTest::outputFolderLeavesOutOnlyGrowth()
{
    options.outputMode = omFolder;
    // One byte more than e.mp3's 6 MB, so e would grow.
    predictions[{"/m/e.mp3", emVBR, 5}] = {6 * MB + 1, 6.0f};
    dlg->SetSource(Source(), {256, emVBR, 5, 192});
    const TOverviewFigures& f = dlg->Figures();
    // b.mp3 saves little but does not grow: into a folder it is converted; e.mp3 grows.
    QCOMPARE(f.candidates, 2);
    // a (5 MB) plus b (4 MB): into a folder the 5 % minimum no longer leaves b out.
    QCOMPARE(f.candidateSize, 9 * MB);
    QCOMPARE(f.leftOut, 1);
    QCOMPARE(f.leftOutSize, 6 * MB);
}

void FormOverviewTest::labelsSayWhatIsKnown()
{
    dlg->SetSource(Source(), {256, emVBR, 5, 192});
    QCOMPARE(Label("lblFiles"), QStringLiteral("8 files, 24.00 MB; 1 could not be read"));
    QCOMPARE(Label("lblCandidates"), QStringLiteral("2 candidates (11.00 MB) at 256 kbps or more"));
    // 5.5 MB saved of 11 MB is 50 %; the time is the 10 s of the longest file, as in
    // figuresOfACollection.
    QCOMPARE(Label("lblSaving"),
             QStringLiteral("About 5.50 MB saved (50 %), about 0:10 with 2 jobs."));
    QVERIFY(!Find<QLabel>("lblLeftOut")->isHidden());
    QCOMPARE(Label("lblLeftOut"),
             QStringLiteral("1 file (4.00 MB) left out: it would grow or save too little."));
    QVERIFY(Find<QLabel>("lblPlanning")->isHidden());

    // Under ABR 192 one of three candidates is planned while the rest are in work.
    pending = 2;
    // pending is read at this recount. Under ABR 192 only a is known: 5 MB to 4 MB is 1 MB saved,
    // 20 %, in 9 s.
    Find<QRadioButton>("rbAbr")->click();
    QCOMPARE(Label("lblSaving"), QStringLiteral("About 1.00 MB saved (20 %), about 0:09 with 2 "
                                                "jobs for the 1 planned so far."));
    QVERIFY(Find<QLabel>("lblLeftOut")->isHidden());
    QVERIFY(!Find<QLabel>("lblPlanning")->isHidden());
    QCOMPARE(Label("lblPlanning"),
             QStringLiteral("Planning 2 of 3 candidates in the background..."));

    // Predictions arrive: the window tells the dialog, which counts again.
    predictions[{"/m/b.mp3", emABR, 192}] = {3 * MB, 4.0f};
    predictions[{"/m/e.mp3", emABR, 192}] = {5 * MB, 6.0f};
    pending = 0;
    // Recount() reads the callbacks again, so the two new predictions and pending = 0 show up: all
    // three candidates are planned.
    dlg->Recount();
    QCOMPARE(dlg->Figures().planned, 3);
    QVERIFY(Find<QLabel>("lblPlanning")->isHidden());

    // No prediction exists for ABR 96, so the saving is unknown though candidates remain.
    Find<QSpinBox>("seAbrKbps")->setValue(96);
    QCOMPARE(Label("lblSaving"), QStringLiteral("The saving is not known yet."));
    // The dialog holds a pointer to this vector, so clearing it leaves no files at the next
    // Recount().
    entries.clear();
    dlg->Recount();
    QCOMPARE(Label("lblSaving"), QStringLiteral("Nothing to convert at these settings."));
    QCOMPARE(Label("lblFiles"), QStringLiteral("0 files, 0.0 KB"));
}

void FormOverviewTest::settingsChosen()
{
    // Starts in ABR, with VBR quality 3 and ABR bitrate 176 from the source.
    dlg->SetSource(Source(), {224, emABR, 3, 176});
    QVERIFY(Find<QRadioButton>("rbAbr")->isChecked());
    Find<QSpinBox>("seMinBitrate")->setValue(288);
    Find<QComboBox>("cbVbrQuality")->setCurrentIndex(7);
    Find<QRadioButton>("rbVbr")->click();
    // The spy is attached after the controls change, so it counts only what the Apply click emits.
    QSignalSpy chosen(dlg.get(), &TfrmOverview::SettingsChosen);
    Find<QPushButton>("btnApply")->click();
    QCOMPARE(chosen.count(), 1);
    const TOverviewSettings s = dlg->Chosen();
    QCOMPARE(s.minBitrate, 288);
    QCOMPARE(s.encodeMode, emVBR);
    QCOMPARE(s.vbrQuality, 7);
    // The ABR bitrate, untouched since SetSource, comes back as given although VBR is chosen.
    QCOMPARE(s.abrKbps, 176);
}

void FormOverviewTest::tickSteps()
{
    struct TCase
    {
        int64_t top;
        int maxTicks;
        int64_t step;
    };
    // Each expected step is the smallest of 1, 2 or 5 times a power of ten with top / step at most
    // maxTicks: 6 gives 2 (6 / 1 = 6 is too many), 101 gives 50 (101 / 20 > 5). A top of 0 gets 1,
    // and a maxTicks of 0 gets what 1 would give (12 -> 20).
    const TCase cases[] = {
        {0, 5, 1},  {1, 5, 1},   {5, 5, 1},   {6, 5, 2},    {10, 5, 2},      {11, 5, 5},
        {25, 5, 5}, {26, 5, 10}, {99, 5, 20}, {101, 5, 50}, {4096, 5, 1000}, {12, 0, 20},
    };
    for (const TCase& c : cases) {
        QVERIFY2(NiceTickStep(c.top, c.maxTicks) == c.step,
                 qPrintable(QStringLiteral("top %1").arg(c.top)));
    }
}

QTEST_MAIN(FormOverviewTest)
#include "FormOverviewTest.moc"

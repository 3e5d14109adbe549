// The window's background planning with real worker processes and the real LAME library: what it
// plans, a request that overlaps the batch at work, and a request under other settings.
#include "ui/main/BackgroundPlan.h"

#include "UiFixtures.h"
#include "core/plan/Plan.h"
#include "core/songs/Placement.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <set>

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

TPlanItem Item(const std::string& path, uint64_t tag)
{
    TPlanItem item;
    item.path = path;
    item.size = QFileInfo(Q(path)).size();
    int64_t size = 0;
    GetFileSizeAndTime(path, size, item.mtime);
    item.tag = tag;
    return item;
}

} // namespace

class BackgroundPlanTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void plansWhatIsAskedOnce();
    void otherSettingsReplaceTheWaitingFiles();

private:
    bool WaitDone(TBackgroundPlan& plan);

    std::unique_ptr<TTempDir> dir_;
    std::vector<std::string> songs_;
    std::vector<TPlanResult> results_;
};

void BackgroundPlanTest::initTestCase()
{
    dir_ = std::make_unique<TTempDir>();
    const std::string tone = uifix::EncodeTone(dir_->path(), 320, 5);
    for (int i = 0; i < 4; ++i) {
        songs_.push_back(uifix::CopyTo(tone, *dir_ / "music", "s" + std::to_string(i) + ".mp3"));
    }
}

bool BackgroundPlanTest::WaitDone(TBackgroundPlan& plan)
{
    for (int i = 0; i < 1200 && plan.Pending() > 0; ++i) {
        QTest::qWait(100);
    }
    return plan.Pending() == 0;
}

void BackgroundPlanTest::plansWhatIsAskedOnce()
{
    results_.clear();
    TWorkerSetup setup;
    setup.jobs = 2;
    TBackgroundPlan plan([setup] { return setup; },
                         [this](const TPlanResult& r) { results_.push_back(r); });
    QSignalSpy planned(&plan, &TBackgroundPlan::Planned);
    TConvertOptions options;
    const std::string key = PlanKey(options);

    plan.Request(key, options, {Item(songs_[0], 0), Item(songs_[1], 1)});
    QCOMPARE(plan.Pending(), 2);
    // A wider request while the first is at work: the batch goes on, the new file follows.
    QTest::qWait(300);
    plan.Request(key, options, {Item(songs_[0], 0), Item(songs_[1], 1), Item(songs_[2], 2)});
    QVERIFY(WaitDone(plan));
    QVERIFY(planned.count() > 0);
    std::multiset<uint64_t> tags;
    for (const TPlanResult& r : results_) {
        tags.insert(r.tag);
        QCOMPARE(r.key, key);
        QVERIFY2(r.known.size > 0 && r.known.size < r.known.fileSize, r.error.c_str());
        QVERIFY(r.known.seconds > 0);
    }
    // Each song once, with the tag it was asked with.
    QCOMPARE(tags, (std::multiset<uint64_t>{0, 1, 2}));
    const TPlanItem s0 = Item(songs_[0], 0);
    const TKnownPrediction* known = plan.Find(key, s0.path, s0.size, s0.mtime);
    QVERIFY(known != nullptr);
    // The same song at another size or time is another file.
    QVERIFY(plan.Find(key, s0.path, s0.size + 1, s0.mtime) == nullptr);
    QVERIFY(plan.Find(key, s0.path, s0.size, s0.mtime + 1) == nullptr);

    // Asked again, nothing known is planned again.
    results_.clear();
    plan.Request(key, options, {Item(songs_[0], 0), Item(songs_[3], 3)});
    QVERIFY(WaitDone(plan));
    QCOMPARE(results_.size(), size_t{1});
    QCOMPARE(results_[0].tag, uint64_t{3});
}

void BackgroundPlanTest::otherSettingsReplaceTheWaitingFiles()
{
    results_.clear();
    TWorkerSetup setup;
    setup.jobs = 1;
    TBackgroundPlan plan([setup] { return setup; },
                         [this](const TPlanResult& r) { results_.push_back(r); });
    TConvertOptions vbr;
    TConvertOptions abr;
    abr.encodeMode = emABR;
    abr.abrKbps = 96;
    std::vector<TPlanItem> all;
    for (size_t i = 0; i < songs_.size(); ++i) {
        all.push_back(Item(songs_[i], i));
    }
    plan.Request(PlanKey(vbr), vbr, all);
    plan.Request(PlanKey(abr), abr, all);
    QVERIFY(WaitDone(plan));
    // The first request never started: a burst starts one batch, for the last.
    QCOMPARE(results_.size(), songs_.size());
    for (const TPlanResult& r : results_) {
        QCOMPARE(r.key, PlanKey(abr));
    }
    // ABR 96 of a 320 kbps song: well under a third of it.
    const TKnownPrediction* known = plan.Find(PlanKey(abr), all[0].path, all[0].size, all[0].mtime);
    QVERIFY(known != nullptr);
    QVERIFY2(known->size > 0 && known->size < all[0].size / 3,
             qPrintable(QString::number(known->size)));
    QVERIFY(plan.Find(PlanKey(vbr), all[0].path, all[0].size, all[0].mtime) == nullptr);
}

QTEST_MAIN(BackgroundPlanTest)
#include "BackgroundPlanTest.moc"

// The file list and the scan's pieces at scale:
// - RefreshList over 100,000 entries sorted by name, against a plain byte sort of the same names;
// - the longest gap between two deliveries of queued messages while 10,000 files are scanned
//   (the scan runs from the window's event loop in short pieces).
#include "core/settings/Settings.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Capitalised, lower-case and accented words together, so the list's collation and a byte sort
// give different orders.
constexpr std::array<const char*, 12> Words = {"Love", "night", "Été",   "river", "Zebra", "blue",
                                               "Öl",   "song",  "Dance", "ángel", "road",  "fire"};

// The fixed seed makes every run sort the same names: three random words and a number below
// 100000. The folders cycle through 500 artists and 7 albums. SetPath gets the length of "/music",
// which is 6.
std::vector<std::unique_ptr<TFileEntry>> MakeEntries(size_t count)
{
    std::mt19937 random(42);
    std::vector<std::unique_ptr<TFileEntry>> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto e = std::make_unique<TFileEntry>();
        std::string name;
        for (int w = 0; w < 3; ++w) {
            name += Words[random() % Words.size()];
            name += ' ';
        }
        name += std::to_string(random() % 100000) + ".mp3";
        const std::string folder =
            "Artist " + std::to_string(i % 500) + "/Album " + std::to_string(i % 7);
        e->SetPath("/music/" + folder + "/" + name, std::string_view("/music").size());
        e->Size = 5000000 + static_cast<int64_t>(random() % 1000000);
        e->Info.valid = true;
        // Every third entry is 320 kbps and the rest are 192, so the entries are not all alike.
        e->Info.bitrate = (i % 3 == 0) ? 320 : 192;
        e->Info.mode = mmCBR;
        e->Info.sampleRate = 44100;
        e->Info.duration = 200;
        entries.push_back(std::move(e));
    }
    return entries;
}

// The baseline: names compared with < on their bytes, with no collation.
void BM_ByteSortOfNames(benchmark::State& state)
{
    const auto entries = MakeEntries(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<const TFileEntry*> order;
        order.reserve(entries.size());
        for (const auto& e : entries) {
            order.push_back(e.get());
        }
        std::sort(order.begin(), order.end(), [](const TFileEntry* a, const TFileEntry* b) {
            return a->FileName() < b->FileName();
        });
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_ByteSortOfNames)->Arg(100000)->Unit(benchmark::kMillisecond);

// The sort alone, with the list's collation, for the share of RefreshList it takes.
void BM_SortEntriesByName(benchmark::State& state)
{
    const auto entries = MakeEntries(static_cast<size_t>(state.range(0)));
    // The collator is made once, outside the loop, so only the sort is timed.
    const QCollator collator = MakeListCollator();
    for (auto _ : state) {
        std::vector<TFileEntry*> order;
        order.reserve(entries.size());
        for (const auto& e : entries) {
            order.push_back(e.get());
        }
        // Sorts by the file column, ascending, as the RefreshList benchmarks below set in the
        // settings.
        SortEntries(order, fcFile, false, collator);
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_SortEntriesByName)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RefreshListByName(benchmark::State& state)
{
    // Name order, ascending, is set before the window is made, so its refreshes sort like
    // BM_SortEntriesByName.
    AppSettings().general.sortColumn = fcFile;
    AppSettings().general.sortDescending = false;
    TfrmMain window;
    window.show();
    // With candidatesOnly off, every entry is listed, and the "shown" counter checks that it is.
    AppSettings().general.candidatesOnly = false;
    window.AdoptEntries(MakeEntries(static_cast<size_t>(state.range(0))));
    for (auto _ : state) {
        window.RefreshList();
        // Processing events inside the timed loop counts the work the refresh leaves queued.
        QCoreApplication::processEvents();
    }
    state.counters["shown"] = static_cast<double>(window.Shown().size());
}
BENCHMARK(BM_RefreshListByName)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first refresh after a scan, before any sort key is kept.
void BM_FirstRefreshListByName(benchmark::State& state)
{
    AppSettings().general.sortColumn = fcFile;
    AppSettings().general.sortDescending = false;
    TfrmMain window;
    window.show();
    AppSettings().general.candidatesOnly = false;
    for (auto _ : state) {
        // Making the entries is kept out of the timing. Fresh entries on each iteration mean every
        // refresh is a first one.
        state.PauseTiming();
        window.AdoptEntries(MakeEntries(static_cast<size_t>(state.range(0))));
        state.ResumeTiming();
        window.RefreshList();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FirstRefreshListByName)->Arg(100000)->Unit(benchmark::kMillisecond);

// Re-posts itself whenever it is delivered, and keeps the longest time between deliveries.
class TEventProbe final : public QObject
{
public:
    // Posting at construction means an event is already queued before Start is called.
    TEventProbe() { Post(); }
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User) {
            return QObject::event(e);
        }
        const qint64 now = timer_.nsecsElapsed();
        // Start sets last_ to -1, so the first delivery after it only records a time and measures
        // no gap.
        if (timer_.isValid() && last_ >= 0) {
            longestNs = std::max(longestNs, now - last_);
        }
        last_ = now;
        ++deliveries;
        // Re-posting keeps exactly one event queued, so any stretch in which the loop delivers
        // nothing shows up as a gap.
        Post();
        return true;
    }
    void Start()
    {
        timer_.start();
        last_ = -1;
        longestNs = 0;
        deliveries = 0;
    }
    qint64 longestNs = 0;
    int64_t deliveries = 0;

private:
    void Post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    QElapsedTimer timer_;
    qint64 last_ = -1;
};

void BM_ScanLongestEventGap(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString raw = dir.filePath("tone.raw");
    {
        QFile file(raw);
        file.open(QIODevice::WriteOnly);
        // 44100 / 5 * 4 = 35280 bytes of one constant value, which lame reads as raw signed 16-bit
        // little-endian samples at 44.1 kHz.
        file.write(QByteArray(44100 / 5 * 4, '\x10'));
    }
    const QString mp3 = dir.filePath("tone.mp3");
    QProcess lame;
    lame.start("lame", {"-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian", "-b",
                        "320", "--cbr", "--quiet", raw, mp3});
    lame.waitForFinished(60000);
    const QString folder = dir.filePath("music");
    for (int i = 0; i < count; ++i) {
        // 500 copies per subfolder, so 10,000 files fill d0 to d19.
        const QString sub = folder + QStringLiteral("/d%1").arg(i / 500);
        QDir().mkpath(sub);
        QFile::copy(mp3, sub + QStringLiteral("/f%1.mp3").arg(i));
    }
    // Settings of the benchmark's own, kept in its temporary folder, take the place of those main
    // installed.
    InstallAppSettings(std::make_unique<TAppSettings>(dir.filePath("b.cfg").toStdString()));
    TfrmMain window;
    window.show();
    auto* combo = window.findChild<QComboBox*>("cbFolder");
    TEventProbe probe;
    QEventLoop loop;
    QObject::connect(&window, &TfrmMain::WorkFinished, &loop, &QEventLoop::quit);
    // Two iterations: the first scans the folder cold, and the second scans the same folder again.
    // Each writes its counters under its own name.
    bool cold = true;
    for (auto _ : state) {
        combo->setEditText(folder);
        // Setting the folder and flushing events happen before Start, so this work is not counted
        // as a gap.
        QCoreApplication::processEvents();
        probe.Start();
        window.Scan(false);
        // The loop is entered only if Scan left work running; a scan that finished at once would
        // never send WorkFinished to quit it.
        if (window.Busy()) {
            loop.exec();
        }
        state.counters[cold ? "coldLongestGapMs" : "cachedLongestGapMs"] =
            static_cast<double>(probe.longestNs) / 1e6;
        state.counters[cold ? "coldDeliveries" : "cachedDeliveries"] =
            static_cast<double>(probe.deliveries);
        cold = false;
    }
    state.counters["entries"] = static_cast<double>(window.Entries().size());
}
BENCHMARK(BM_ScanLongestEventGap)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is made, so the windows need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Settings in a temporary folder, installed before any benchmark runs, so no benchmark reads
    // or writes another settings file.
    QTemporaryDir settingsDir;
    InstallAppSettings(
        std::make_unique<TAppSettings>(settingsDir.filePath("bench.cfg").toStdString()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

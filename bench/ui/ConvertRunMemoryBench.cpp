// The window's memory over conversion runs of many files through worker processes: the resident
// set is sampled while a run goes on and reported at shares of the files done, for two runs over
// the same files. A window that kept something per message or per worker (a buffer per outcome, a
// worker's messages, a child never reaped) would rise in both runs alike; what the first run adds
// and the second does not is each row's outcome, and what both add is the log's lines.
//
//   ConvertRunMemoryBench                      1,000 files, two workers
//   VT_BENCH_FILES=N                           another number of files
//   VT_BENCH_LOG_LINES=N                       the log kept to its last N lines, to tell its share
#include "core/lame/LameLoader.h"
#include "core/settings/Settings.h"
#include "ui/main/MainForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs start, which begins a scan or a conversion run, and the window's event loop until the
// window is idle again.
void RunToEnd(TfrmMain& window, const std::function<void()>& start)
{
    QEventLoop loop;
    QObject::connect(&window, &TfrmMain::WorkFinished, &loop, &QEventLoop::quit);
    start();
    if (window.Busy()) {
        loop.exec();
    }
}

// The resident set of this process in KiB, from the kernel's own count of its pages.
double ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

int FilesToConvert()
{
    const char* text = std::getenv("VT_BENCH_FILES");
    const int count = text != nullptr ? std::atoi(text) : 1000;
    return std::max(count, 10);
}

// A two-second 320 kbps stereo song: a tone with a little noise, so that every frame has work.
QString EncodeSong(const QTemporaryDir& dir)
{
    const QString mp3 = dir.filePath("song.mp3");
    QProcess sox;
    sox.start("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", dir.filePath("song.wav"), "synth",
                      "2", "sine", "440", "pinknoise", "remix", "1,2", "1,2v0.8", "gain", "-6"});
    sox.waitForFinished(60000);
    QProcess lame;
    lame.start("lame", {"--quiet", "-b", "320", dir.filePath("song.wav"), mp3});
    lame.waitForFinished(60000);
    return mp3;
}

void BM_WindowMemoryOverRun(benchmark::State& state)
{
    const int count = FilesToConvert();
    QTemporaryDir dir;
    const QString song = EncodeSong(dir);
    const QString folder = dir.filePath("music");
    for (int i = 0; i < count; ++i) {
        const QString sub = folder + QStringLiteral("/d%1").arg(i / 100);
        QDir().mkpath(sub);
        QFile::copy(song, sub + QStringLiteral("/f%1.mp3").arg(i));
    }
    InstallAppSettings(std::make_unique<TAppSettings>(dir.filePath("bench.cfg").toStdString()));
    AppSettings().convert.jobs = 2;
    AppSettings().convert.outputMode = omFolder;
    AppSettings().convert.keepStructure = true;
    std::string errorText;
    if (!LoadLame("", errorText)) {
        state.SkipWithError(errorText.c_str());
        return;
    }

    TfrmMain window;
    window.SetWorkerProgram(VT_CLI_PATH);
    window.show();
    window.findChild<QComboBox*>("cbFolder")->setEditText(folder);
    RunToEnd(window, [&window] { window.Scan(false); });
    if (std::getenv("VT_BENCH_LOG_LINES") != nullptr) {
        window.findChild<QPlainTextEdit*>("memoLog")->setMaximumBlockCount(
            std::atoi(std::getenv("VT_BENCH_LOG_LINES")));
    }

    // The share of the files done at each sample, and the resident set then.
    const std::vector<double> marks = {0.1, 0.25, 0.5, 0.75, 1.0};
    std::vector<double> residentAt(marks.size(), 0.0);
    double peak = 0.0;
    auto sample = [&] {
        const auto done = std::count_if(window.Entries().begin(), window.Entries().end(),
                                        [](const auto& e) { return e->Status != fsNone; });
        const double share = static_cast<double>(done) / static_cast<double>(count);
        const double resident = ResidentKiB();
        peak = std::max(peak, resident);
        for (size_t m = 0; m < marks.size(); ++m) {
            if (residentAt[m] == 0.0 && share >= marks[m]) {
                residentAt[m] = resident;
            }
        }
    };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);

    // Two runs over the same files into two output folders: the first shows what a run keeps
    // per file (its rows' outcomes, the log's lines), the second that nothing piles up beyond.
    int run = 0;
    for (auto _ : state) {
        std::fill(residentAt.begin(), residentAt.end(), 0.0);
        for (const auto& e : window.Entries()) {
            e->Status = fsNone;
        }
        ++run;
        AppSettings().convert.outputFolder =
            dir.filePath(QStringLiteral("out%1").arg(run)).toStdString();
        std::vector<TFileEntry*> files;
        for (const auto& e : window.Entries()) {
            files.push_back(e.get());
        }
        sampler.start(50);
        RunToEnd(window, [&window, &files] { window.ConvertFiles(files); });
        sampler.stop();
        sample();
        const std::string prefix = "run" + std::to_string(run) + ".";
        state.counters[prefix + "rssKiB@10%"] = residentAt.front();
        state.counters[prefix + "rssKiB@50%"] = residentAt[2];
        state.counters[prefix + "rssKiB@100%"] = residentAt.back();
        state.counters[prefix + "growthKiB"] = residentAt.back() - residentAt.front();
        state.counters[prefix + "converted"] = static_cast<double>(
            std::count_if(window.Entries().begin(), window.Entries().end(),
                          [](const auto& e) { return e->Status == fsConverted; }));
    }
    state.counters["files"] = count;
    state.counters["peakKiB"] = peak;
}
BENCHMARK(BM_WindowMemoryOverRun)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The window at scale, as a user meets it, offscreen: start with a folder whose every file is in
// the scan cache, wait for the list to fill (rows to scroll) and for the scan to end, then click
// each column header once (twice for a reversed order) and toggle "Show candidates only". Prints
// the phases in seconds and the resident memory; bench/scale.sh runs it beside the other figures.
//
//   ScaleWindowBench CONFIG FOLDER
//
// CONFIG is the configuration file whose cache (CONFIG with .cache.ndjson) a previous scan of
// FOLDER filled.
#include "core/settings/Settings.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <time.h>

namespace {

int64_t ResidentKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoll(line.substr(std::string(field).size()));
        }
    }
    return -1;
}

double Seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// The processor time of the window's thread so far (a scan's own threads not counted): on a
// loaded machine the wall clock says more about the other programs than about this one.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CONFIG FOLDER\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallAppSettings(std::make_unique<TAppSettings>(argv[1]));
    AppSettings().Load({});
    AppSettings().general.sortColumn = fcFile;
    AppSettings().general.sortDescending = false;
    AppSettings().general.candidatesOnly = false;

    QElapsedTimer total;
    total.start();
    const double cpuStart = CpuSeconds();
    // The window loads the cache while it is made; the rest of its making is small beside it.
    auto window = std::make_unique<TfrmMain>(QStringList{QString::fromLocal8Bit(argv[2])});
    const double cacheLoaded = Seconds(total);
    const double cacheLoadedCpu = CpuSeconds();
    QEventLoop loop;
    QObject::connect(window.get(), &TfrmMain::WorkFinished, &loop, &QEventLoop::quit);
    // The list is filled once it has rows to scroll, which may come before the scan ends.
    double filled = -1;
    double filledCpu = 0;
    double filledResidentMb = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (filled < 0 && (!window->Shown().empty() || !window->Busy())) {
            filled = Seconds(total);
            filledCpu = CpuSeconds();
            filledResidentMb = static_cast<double>(ResidentKb("VmRSS:")) / 1024.0;
            watch.stop();
        }
    });
    watch.start(2);
    window->show();
    loop.exec();
    QCoreApplication::processEvents();
    const double checked = Seconds(total);
    if (filled < 0) {
        filled = checked;
        filledCpu = CpuSeconds();
        filledResidentMb = static_cast<double>(ResidentKb("VmRSS:")) / 1024.0;
    }
    std::printf("files %zu shown %zu\n", window->Entries().size(), window->Shown().size());
    std::printf("cache loaded %.3f s (cpu %.3f s)\n", cacheLoaded, cacheLoadedCpu - cpuStart);
    const double checkedCpu = CpuSeconds();
    std::printf("list filled %.3f s (%.2fx the cache load; cpu %.3f s, %.2fx)\n", filled,
                filled / std::max(cacheLoaded, 1e-9), filledCpu - cpuStart,
                (filledCpu - cpuStart) / std::max(cacheLoadedCpu - cpuStart, 1e-9));
    std::printf("scan ended %.3f s (%.2fx the cache load; cpu %.3f s)\n", checked,
                checked / std::max(cacheLoaded, 1e-9), checkedCpu - cpuStart);
    std::printf("resident, list filled %.0f MB, scan ended %.0f MB\n", filledResidentMb,
                static_cast<double>(ResidentKb("VmRSS:")) / 1024.0);

    double slowest = 0;
    double slowestCpu = 0;
    int slowestColumn = 0;
    double cpu = 0;
    const auto click = [&](int column) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = CpuSeconds();
        window->lvFilesColumnClick(column);
        QCoreApplication::processEvents();
        const double s = Seconds(timer);
        cpu = CpuSeconds() - cpuBefore;
        if (s > slowest) {
            slowest = s;
            slowestColumn = column;
        }
        slowestCpu = std::max(slowestCpu, cpu);
        return s;
    };
    for (int column = fcFolder; column < FileColumnCount; ++column) {
        const double s = click(column);
        std::printf("click %-12s %.3f s (cpu %.3f s)\n", ColumnInfo(column).caption, s, cpu);
    }
    const double reversed = click(fcStatus);
    std::printf("click %-12s %.3f s (cpu %.3f s, reversed)\n", ColumnInfo(fcStatus).caption,
                reversed, cpu);
    const double byFile = click(fcFile);
    std::printf("click %-12s %.3f s (cpu %.3f s)\n", ColumnInfo(fcFile).caption, byFile, cpu);
    std::printf("slowest click %.3f s (%s), most cpu %.3f s\n", slowest,
                ColumnInfo(slowestColumn).caption, slowestCpu);
    for (const bool on : {true, false}) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = CpuSeconds();
        window->findChild<QCheckBox*>("chbCandidatesOnly")->setChecked(on);
        QCoreApplication::processEvents();
        std::printf("candidates only %s %.3f s (cpu %.3f s, %zu shown)\n", on ? "on " : "off",
                    Seconds(timer), CpuSeconds() - cpuBefore, window->Shown().size());
    }
    std::printf("resident, after sorting %.0f MB (peak %.0f MB)\n",
                static_cast<double>(ResidentKb("VmRSS:")) / 1024.0,
                static_cast<double>(ResidentKb("VmHWM:")) / 1024.0);
    std::fflush(stdout);
    // The window's own close would save settings beside the cache; the figures are what counts.
    std::_Exit(0);
}

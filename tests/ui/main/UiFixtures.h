// Helpers of the main window's tests: real MP3 files made with the lame command, settings in a
// temporary folder, a fake clock that lets a test act at chosen moments of a long scan or run, and
// a wait for the window's work to end.
#pragma once

#include "core/settings/Settings.h"
#include "support/TempDir.h"
#include "ui/main/MainForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace uifix {

// A stereo 440 Hz tone of the given length encoded as CBR at kbps; files are made once per
// (kbps, seconds) in a cache folder and copied.
inline std::string EncodeTone(const std::string& folder, int kbps, int seconds)
{
    const std::string raw = folder + "/tone" + std::to_string(seconds) + ".raw";
    if (!QFile::exists(QString::fromStdString(raw))) {
        QFile file(QString::fromStdString(raw));
        file.open(QIODevice::WriteOnly);
        const int frames = 44100 * seconds;
        std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            const auto v =
                static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
            pcm[static_cast<size_t>(i) * 2] = v;
            pcm[static_cast<size_t>(i) * 2 + 1] = v;
        }
        file.write(reinterpret_cast<const char*>(pcm.data()),
                   static_cast<qint64>(pcm.size() * sizeof(int16_t)));
    }
    const std::string out =
        folder + "/tone_" + std::to_string(kbps) + "_" + std::to_string(seconds) + ".mp3";
    if (!QFile::exists(QString::fromStdString(out))) {
        QProcess lame;
        lame.start(QStringLiteral("lame"),
                   {"-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian", "-m",
                    "j", "--cbr", "-b", QString::number(kbps), "-S", QString::fromStdString(raw),
                    QString::fromStdString(out)});
        lame.waitForFinished(60000);
    }
    return out;
}

// Copies the template to folder/relative, making folders on the way; returns the full path.
inline std::string CopyTo(const std::string& source, const std::string& folder,
                          const std::string& relative)
{
    const QString target = QString::fromStdString(folder + "/" + relative);
    QDir().mkpath(QFileInfo(target).path());
    QFile::remove(target);
    QFile::copy(QString::fromStdString(source), target);
    return target.toStdString();
}

// Fresh settings in dir, written nowhere until Save.
inline void FreshSettings(const TTempDir& dir)
{
    InstallAppSettings(std::make_unique<TAppSettings>(dir / "t.cfg"));
}

// A clock that advances 100 ms a call, so that every piece of a scan is one step long (one listed
// entry or one file), and runs a hook first (the hook sees the window between two steps of a scan
// or a conversion, and what it queues is handled before the next step).
struct TStepClock
{
    uint64_t now = 1000;
    std::function<void()> hook;
    uint64_t operator()()
    {
        if (hook) {
            hook();
        }
        now += 100;
        return now;
    }
};

// Waits until the scan or conversion run the window has going ends; true at once when it is idle.
inline bool WaitIdle(TfrmMain& w, int timeoutMs = 300000)
{
    if (!w.Busy()) {
        return true;
    }
    QSignalSpy finished(&w, &TfrmMain::WorkFinished);
    return finished.wait(timeoutMs);
}

// The log's lines without their time stamps; false in ok when a line lacks "hh:nn:ss  ".
inline QStringList LogTexts(const QString& log, bool* ok = nullptr)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    QStringList result;
    bool allStamped = true;
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto m = stamp.match(line);
        allStamped = allStamped && m.hasMatch();
        result.append(m.hasMatch() ? line.mid(m.capturedLength()) : line);
    }
    if (ok != nullptr) {
        *ok = allStamped;
    }
    return result;
}

} // namespace uifix

// The log pane of the main window: appending lines, and its popup menu (copy, save to a file).
#include "core/convert/RunReport.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/scan/FolderScan.h"
#include "core/songs/Placement.h"
#include "core/text/Formatting.h"
#include "ui/Prompts.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <string>
#include <string_view>

namespace {

// A song's name or its backup's: the log never goes there, whatever the save dialog let through
// (its "replace?" is answered quickly), since the song would be gone.
bool IsSongName(std::string_view path)
{
    std::string name = FileNameOf(path);
    if (name.ends_with(BackupSuffix)) {
        name.resize(name.size() - BackupSuffix.size());
    }
    return HasMp3Extension(name);
}

} // namespace

void TfrmMain::Log(const QString& msg)
{
    // The log follows its newest line while the user has it scrolled to the bottom, and stays
    // where it is while the user reads an earlier part.
    QScrollBar* bar = memoLog->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    const int scrolled = bar->value();
    // A selection the user made stays what it was: a selection reaching the end would otherwise
    // take in every new line.
    const QTextCursor kept = memoLog->textCursor();
    const int anchor = kept.anchor();
    const int position = kept.position();
    // A file name with a newline must not forge a second line.
    const QString line = QString::fromStdString(EscapeControlCharacters(msg.toStdString()));
    memoLog->appendPlainText(LogTimeStamp(SystemListLocale()) + QStringLiteral("  ") + line);
    if (kept.hasSelection()) {
        QTextCursor again(memoLog->document());
        again.setPosition(anchor);
        again.setPosition(position, QTextCursor::KeepAnchor);
        memoLog->setTextCursor(again);
    }
    bar->setValue(atBottom ? bar->maximum() : scrolled);
}

void TfrmMain::miLogCopyClick()
{
    // Nothing selected copies the whole log: the usual reason to copy it is to pass it on.
    const QTextCursor cursor = memoLog->textCursor();
    const QString text =
        cursor.hasSelection() ? cursor.selection().toPlainText() : memoLog->toPlainText();
    QApplication::clipboard()->setText(text);
}

void TfrmMain::miLogSaveClick()
{
    const QString path = Prompts().ChooseSaveFile(
        this, QStringLiteral("Save log"), QDir::homePath() + QStringLiteral("/vellumtrack.log"),
        QStringLiteral("Log files (*.log *.txt);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    if (IsSongName(path.toStdString())) {
        Prompts().Message(this, pkError,
                          QStringLiteral("The log is not saved under the name of a song: ") + path);
        return;
    }
    // UTF-8, each line ended by a line feed, the last one included.
    const QByteArray text = (memoLog->toPlainText() + QLatin1Char('\n')).toUtf8();
    std::string errorText;
    if (!platform::WriteFileAtomically(path.toStdString(),
                                       std::string_view(text.constData(), size_t(text.size())),
                                       &errorText)) {
        Prompts().Message(this, pkError,
                          QStringLiteral("The log could not be saved: ") +
                              QString::fromStdString(errorText));
    }
}

void TfrmMain::miSaveReportClick()
{
    if (FLastRun.empty() || FBusy) {
        return;
    }
    const QString path = Prompts().ChooseSaveFile(
        this, QStringLiteral("Save report"),
        QDir::homePath() + QStringLiteral("/vellumtrack-report.json"),
        QStringLiteral("JSON lines (*.json *.jsonl);;CSV (*.csv);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    if (IsSongName(path.toStdString())) {
        Prompts().Message(this, pkError,
                          QStringLiteral("The report is not saved under the name of a song: ") +
                              path);
        return;
    }
    TRunReport report;
    std::string errorText;
    bool written = report.Create(path.toStdString(), errorText);
    for (size_t i = 0; written && i < FLastRun.size(); ++i) {
        written = report.Add(FLastRun[i]);
    }
    written = written && report.Finish(SummaryOf(FLastRun, FLastRunMs));
    if (!written) {
        if (errorText.empty()) {
            errorText = report.LastError();
        }
        Prompts().Message(this, pkError,
                          QStringLiteral("The report could not be saved: ") +
                              QString::fromStdString(errorText));
        return;
    }
    Log(QStringLiteral("Report of the last run saved as ") + path);
}

// What the window offers once a conversion run has ended, with the real LAME library, real worker
// processes and real files: the summary kept in the status bar, each converted row's receipt and
// backup mark, the run's report saved as JSON or CSV, the whole run undone, "Restore original" on
// a selection where only some songs have a backup, and a mirror run of the scanned folder.
#include "UiFixtures.h"
#include "core/convert/RunReport.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "ui/main/FileListModel.h"
#include "ui/main/MainForm.h"
#include "ui/support/FindControl.h"
#include "ui/support/ScriptedPrompts.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDirIterator>
#include <QIcon>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <set>

namespace {

QStringList Log(const TfrmMain& w)
{
    return uifix::LogTexts(FindControl<QPlainTextEdit>(w, "memoLog")->toPlainText());
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

bool Matches(const QString& pattern, const QString& text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

QStringList Lines(const std::string& path)
{
    return Q(ReadFileBytes(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The row of the entry whose file name is name.
int RowOf(const TfrmMain& w, const std::string& name)
{
    for (size_t row = 0; row < w.Shown().size(); ++row) {
        if (w.Shown()[row]->FileName() == name) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

// The files below folder by their paths relative to it, with their contents.
std::map<std::string, std::string> Tree(const std::string& folder)
{
    std::map<std::string, std::string> files;
    QDirIterator it(Q(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(Q(folder)).relativeFilePath(path).toStdString()] =
            ReadFileBytes(path.toStdString());
    }
    return files;
}

} // namespace

class RunAftermathTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void summaryReceiptsAndBackupMarks();
    void saveReportAsJsonAndCsv();
    void restoreLastRun();
    void restoreOnMixedSelectionSaysOnceWhatHadNoBackup();
    void mirrorRunFromTheWindow();

private:
    // A scanned window over count copies of the 5-second 320 kbps tone (plus extra files).
    std::unique_ptr<TfrmMain> ScannedWindow(int count);
    // Converts every candidate of a window and waits for the run's end.
    void ConvertAll(TfrmMain& w);

    std::unique_ptr<TTempDir> templates_;
    std::string tone320_, tone128_;
    std::unique_ptr<TTempDir> dir_;
    std::string folder_;
    std::unique_ptr<TScriptedPrompts> prompts_;
};

void RunAftermathTest::initTestCase()
{
    templates_ = std::make_unique<TTempDir>();
    tone320_ = uifix::EncodeTone(templates_->path(), 320, 5);
    tone128_ = uifix::EncodeTone(templates_->path(), 128, 5);
    QVERIFY(QFile::exists(Q(tone320_)));
}

void RunAftermathTest::init()
{
    dir_ = std::make_unique<TTempDir>();
    uifix::FreshSettings(*dir_);
    folder_ = *dir_ / "music";
    prompts_ = std::make_unique<TScriptedPrompts>();
    AppSettings().convert.jobs = 1;
    AppSettings().general.candidatesOnly = false;
    std::string errorText;
    QVERIFY(LoadLame("", errorText));
}

void RunAftermathTest::cleanup()
{
    prompts_.reset();
    dir_.reset();
}

std::unique_ptr<TfrmMain> RunAftermathTest::ScannedWindow(int count)
{
    for (int i = 0; i < count; ++i) {
        uifix::CopyTo(tone320_, folder_, "f" + std::to_string(i) + ".mp3");
    }
    auto w = std::make_unique<TfrmMain>();
    FindControl<QComboBox>(*w, "cbFolder")->setEditText(Q(folder_));
    w->Scan(false);
    if (!uifix::WaitIdle(*w)) {
        QTest::qFail("the scan did not end", __FILE__, __LINE__);
    }
    return w;
}

void RunAftermathTest::ConvertAll(TfrmMain& w)
{
    FindControl<QPushButton>(w, "btnConvertAll")->click();
    if (!uifix::WaitIdle(w)) {
        QTest::qFail("the run did not end", __FILE__, __LINE__);
    }
}

// The end of a run stays in the status bar until the next action; each converted row carries its
// receipt in the Status cell's tip and a mark while its backup is there.
void RunAftermathTest::summaryReceiptsAndBackupMarks()
{
    AppSettings().convert.keepBackup = true;
    uifix::CopyTo(tone128_, folder_, "low.mp3");
    auto w = ScannedWindow(2);
    ConvertAll(*w);

    const QString done = Log(*w).last();
    QVERIFY2(Matches("Done: 2 converted, 0 skipped, 0 failed; saved .+ in \\d+:\\d\\d", done),
             qPrintable(done));
    const QString summary = w->PanelText(1);
    QVERIFY2(
        Matches("Converted 2 of 2 in \\d+:\\d\\d, saved \\d+(\\.\\d+)? [kKM]B; 0 failed", summary),
        qPrintable(summary));
    // Sorting and selecting are no new action: the summary stays.
    w->lvFilesColumnClick(fcSize);
    FindControl<QAbstractItemView>(*w, "lvFiles")->selectAll();
    QCOMPARE(w->PanelText(1), summary);

    const QAbstractItemModel* model = FindControl<QAbstractItemView>(*w, "lvFiles")->model();
    for (const std::string name : {"f0.mp3", "f1.mp3"}) {
        const int row = RowOf(*w, name);
        QVERIFY2(row >= 0, name.c_str());
        const QModelIndex status = model->index(row, fcStatus);
        const QString tip = status.data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QRegularExpression("(^|\n)converted: VBR")), qPrintable(tip));
        QVERIFY2(Matches("(?s).*\nSize: .+ before, .+ after; saved .+ \\(\\d+\\.\\d %\\)\n.*", tip),
                 qPrintable(tip));
        QVERIFY2(Matches("(?s).*\nSamples: (\\d+) in the source, \\1 in the result\n.*", tip),
                 qPrintable(tip));
        for (const char* block : {"ID3v2", "ID3v1", "APEv2", "Lyrics3"}) {
            QVERIFY2(tip.contains(QStringLiteral("\n%1: absent").arg(block)), qPrintable(tip));
        }
        QVERIFY2(tip.endsWith("\nBackup: " + Q(name) + ".bak"), qPrintable(tip));
        QVERIFY(!status.data(Qt::DecorationRole).value<QIcon>().isNull());
    }
    // A song the run did not touch has neither.
    const QModelIndex low = model->index(RowOf(*w, "low.mp3"), fcStatus);
    QVERIFY(!low.data(Qt::DecorationRole).isValid());
    QVERIFY(!low.data(Qt::ToolTipRole).toString().contains("Samples:"));

    // A new scan is the next action: the counts come back, and the marks follow the backups.
    QFile::remove(Q(*dir_ / "music/f1.mp3.bak"));
    w->Scan(false);
    QVERIFY(uifix::WaitIdle(*w));
    QVERIFY2(w->PanelText(1).endsWith(")") && w->PanelText(1).contains("candidate"),
             qPrintable(w->PanelText(1)));
    QVERIFY(!model->index(RowOf(*w, "f0.mp3"), fcStatus).data(Qt::DecorationRole).isNull());
    QVERIFY(!model->index(RowOf(*w, "f1.mp3"), fcStatus).data(Qt::DecorationRole).isValid());
}

// The last run's report, from the Tools menu and from the log's menu: JSON lines with every key and
// the summary, or CSV rows by the name's suffix; never under a song's name.
void RunAftermathTest::saveReportAsJsonAndCsv()
{
    AppSettings().convert.keepBackup = true;
    QDir().mkpath(Q(folder_));
    {
        QFile junk(Q(folder_ + "/bad.mp3"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
    }
    auto w = ScannedWindow(2);
    auto* save = w->findChild<QAction*>("miSaveReport");
    auto* saveFromLog = w->findChild<QAction*>("miLogSaveReport");
    QVERIFY(save != nullptr && saveFromLog != nullptr);
    QVERIFY(!save->isEnabled()); // no run yet
    // A file that is no MP3 is chosen too: it fails, and the report says so.
    FindControl<QAbstractItemView>(*w, "lvFiles")->selectAll();
    FindControl<QPushButton>(*w, "btnConvertSelected")->click();
    QVERIFY(uifix::WaitIdle(*w));
    QVERIFY(save->isEnabled() && saveFromLog->isEnabled());

    const std::string json = *dir_ / "report.json";
    prompts_->saveAnswer = Q(json);
    save->trigger();
    const QStringList lines = Lines(json);
    QCOMPARE(lines.size(), 4);
    std::set<QString> outcomes;
    for (int i = 0; i < 3; ++i) {
        for (const char* key :
             {"path", "outcome", "reason", "result", "backup", "sourceSize", "resultSize",
              "sourceSamples", "resultSamples", "tags", "rewritten", "describesSource"}) {
            QVERIFY2(lines[i].contains(QStringLiteral("\"%1\":").arg(key)),
                     qPrintable(QStringLiteral("%1 in %2").arg(key, lines[i])));
        }
        outcomes.insert(lines[i].section("\"outcome\":\"", 1).section('"', 0, 0));
    }
    QVERIFY2(outcomes == (std::set<QString>{"converted", "failed"}), qPrintable(lines.join("\n")));
    QVERIFY2(lines[3].contains("\"summary\":true") && lines[3].contains("\"converted\":2"),
             qPrintable(lines[3]));
    // Read back as an undo would read it.
    std::vector<TReportEntry> entries;
    std::string error;
    QVERIFY2(ReadRunReport(json, entries, error), error.c_str());
    QCOMPARE(entries.size(), size_t{3});
    QCOMPARE(Log(*w).last(), "Report of the last run saved as " + Q(json));

    const std::string csv = *dir_ / "report.CSV";
    prompts_->saveAnswer = Q(csv);
    saveFromLog->trigger();
    const QStringList rows = Lines(csv);
    QCOMPARE(rows.size(), 4); // the header and a row per file, no summary
    QVERIFY2(rows[0].startsWith("path,outcome,reason,result,backup,sourceSize,resultSize,"),
             qPrintable(rows[0]));
    QVERIFY(ReadRunReport(csv, entries, error));
    QCOMPARE(entries.size(), size_t{3});

    // A song's name is refused, and the song stays what it was.
    const std::string song = *dir_ / "music/f0.mp3";
    const std::string before = ReadFileBytes(song);
    prompts_->saveAnswer = Q(song);
    save->trigger();
    QCOMPARE(prompts_->asked.last().what, QStringLiteral("message-error"));
    QVERIFY(
        prompts_->asked.last().text.startsWith("The report is not saved under the name of a song"));
    QCOMPARE(ReadFileBytes(song), before);
}

// Restore last run puts back every song the run replaced with a backup, after a question that
// says how many; a song changed since the run is left alone; then there is nothing more to undo.
void RunAftermathTest::restoreLastRun()
{
    {
        // A run that kept no backups offers no undo.
        AppSettings().convert.keepBackup = false;
        auto w = ScannedWindow(1);
        ConvertAll(*w);
        QCOMPARE(w->Entries()[0]->Status, fsConverted);
        QVERIFY(!w->findChild<QAction*>("miRestoreRun")->isEnabled());
        QVERIFY(!w->LastRunReport().empty());
    }
    QDir(Q(folder_)).removeRecursively();

    AppSettings().convert.keepBackup = true;
    auto w = ScannedWindow(3);
    auto* restoreRun = w->findChild<QAction*>("miRestoreRun");
    QVERIFY(!restoreRun->isEnabled());
    ConvertAll(*w);
    QVERIFY(restoreRun->isEnabled());
    // The user edits one converted song afterwards: that work must survive the undo.
    const std::string edited = *dir_ / "music/f1.mp3";
    {
        QFile f(Q(edited));
        QVERIFY(f.open(QIODevice::Append));
        f.write("edited");
    }
    const std::string editedBytes = ReadFileBytes(edited);

    prompts_->confirmAnswer = false;
    restoreRun->trigger();
    QCOMPARE(prompts_->asked.last().what, QStringLiteral("confirm"));
    QVERIFY2(prompts_->asked.last().text.startsWith("Put back the originals of 3 songs"),
             qPrintable(prompts_->asked.last().text));
    QVERIFY(QFile::exists(Q(*dir_ / "music/f0.mp3.bak"))); // declined: nothing done

    prompts_->confirmAnswer = true;
    restoreRun->trigger();
    for (const char* name : {"f0.mp3", "f2.mp3"}) {
        const std::string path = *dir_ / "music/" + std::string(name);
        QVERIFY2(ReadFileBytes(path) == ReadFileBytes(tone320_), name);
        QVERIFY2(!QFile::exists(Q(path + ".bak")), name);
        QVERIFY2(Log(*w).contains("Restored " + Q(path) + " from its backup"), name);
        const TFileEntry& e = *w->Shown()[static_cast<size_t>(RowOf(*w, name))];
        QCOMPARE(e.Status, fsNone);
        QVERIFY(w->IsCandidate(e));
    }
    QCOMPARE(ReadFileBytes(edited), editedBytes);
    QVERIFY(QFile::exists(Q(edited + ".bak")));
    QVERIFY(Log(*w).contains("SKIP  " + Q(edited) + " - changed since the run"));
    QVERIFY(Log(*w).contains("Done: 2 restored, 1 changed since the run, 0 failed"));
    QCOMPARE(w->PanelText(1),
             "Restored 2 songs of the last run; 1 changed since the run, left alone");
    QVERIFY(!restoreRun->isEnabled());
}

// "Restore original" on a selection of songs with and without a backup restores the former and
// says once how many of the latter there were: no failure line per song.
void RunAftermathTest::restoreOnMixedSelectionSaysOnceWhatHadNoBackup()
{
    AppSettings().convert.keepBackup = true;
    auto w = ScannedWindow(5);
    auto* lv = FindControl<QAbstractItemView>(*w, "lvFiles");
    // Two of the five are converted with a backup.
    lv->clearSelection();
    for (const std::string name : {"f1.mp3", "f3.mp3"}) {
        lv->selectionModel()->select(lv->model()->index(RowOf(*w, name), 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    FindControl<QPushButton>(*w, "btnConvertSelected")->click();
    QVERIFY(uifix::WaitIdle(*w));
    const qsizetype before = Log(*w).size();

    lv->selectAll();
    auto* restore = w->findChild<QAction*>("miRestore");
    QVERIFY(restore->isEnabled());
    restore->trigger();
    const QStringList added = Log(*w).mid(before);
    QCOMPARE(added.filter(QRegularExpression("^FAIL")).size(), 0);
    QCOMPARE(added.filter(QRegularExpression("^Restored .* from its backup$")).size(), 2);
    QCOMPARE(added.last(), QStringLiteral("Restored 2 songs; 3 selected songs have no backup"));
    QCOMPARE(w->PanelText(1), added.last());
    for (const auto& e : w->Entries()) {
        QCOMPARE(ReadFileBytes(e->FullPath), ReadFileBytes(tone320_));
    }
    // The selection is kept, and with no backup left the command is off.
    QCOMPARE(lv->selectionModel()->selectedRows().size(), 5);
    QVERIFY(!restore->isEnabled());
}

// With "Mirror the whole folder" on and an output folder, a conversion from the window copies the
// scanned folder's tree: candidates converted, the other songs and the picked files copied, the
// originals untouched; the run's figures in the status bar.
void RunAftermathTest::mirrorRunFromTheWindow()
{
    uifix::CopyTo(tone320_, folder_, "Album/a.mp3");
    uifix::CopyTo(tone128_, folder_, "Album/low.mp3");
    QDir().mkpath(Q(folder_ + "/Album"));
    QDir().mkpath(Q(folder_ + "/Empty"));
    for (const auto& [name, text] :
         std::map<std::string, std::string>{{"Album/cover.jpg", "a picture"},
                                            {"Album/list.m3u", "a.mp3\nlow.mp3\n"},
                                            {"Album/private.doc", "not picked"}}) {
        QFile f(Q(folder_ + "/" + name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    auto w = ScannedWindow(1);
    const auto library = Tree(folder_);
    const std::string out = *dir_ / "small";
    AppSettings().convert.outputMode = omFolder;
    AppSettings().convert.outputFolder = out;
    AppSettings().convert.mirror = true;
    ConvertAll(*w);

    QVERIFY(prompts_->asked.isEmpty());
    QCOMPARE(Tree(folder_), library); // the originals untouched
    const auto mirror = Tree(out);
    for (const char* name : {"f0.mp3", "Album/a.mp3"}) {
        QVERIFY2(mirror.count(name) == 1, name);
        QVERIFY2(mirror.at(name).size() < library.at(name).size(), name);
    }
    for (const char* name : {"Album/low.mp3", "Album/cover.jpg", "Album/list.m3u"}) {
        QVERIFY2(mirror.count(name) == 1 && mirror.at(name) == library.at(name), name);
    }
    QCOMPARE(mirror.count("Album/private.doc"), size_t{0});
    const QString figures = w->PanelText(1);
    QVERIFY2(Matches("Mirrored: 2 converted, 3 copied, 0 unchanged, 0 failed; library .+, "
                     "mirror .+",
                     figures),
             qPrintable(figures));
    QVERIFY2(Log(*w).last().startsWith("Done: 2 converted, 3 copied"), qPrintable(Log(*w).last()));
    QVERIFY(!w->Busy());

    // A second run finds everything in place.
    ConvertAll(*w);
    QVERIFY2(Matches("Mirrored: 0 converted, 0 copied, 5 unchanged, 0 failed; .*", w->PanelText(1)),
             qPrintable(w->PanelText(1)));
}

QTEST_MAIN(RunAftermathTest)
#include "RunAftermathTest.moc"

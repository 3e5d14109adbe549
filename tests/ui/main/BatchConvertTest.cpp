// The window's batch conversion with the real LAME library on real files: the checks before a
// run, the run's log lines and entries, stopping, closing, and the Settings command.
#include "UiFixtures.h"
#include "core/analysis/Mp3Info.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "core/text/Formatting.h"
#include "ui/main/MainForm.h"
#include "ui/support/FindControl.h"
#include "ui/support/ScriptedPrompts.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Splits the log box's whole text into lines; tests compare its length before and after a step to
// learn exactly which lines that step added.
QStringList Log(const TfrmMain& w)
{
    return uifix::LogTexts(FindControl<QPlainTextEdit>(w, "memoLog")->toPlainText());
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The pattern is anchored, so it must cover the whole text: "LAME .* loaded from .*" fails on a
// line that only contains those words in the middle.
bool Matches(const QString& pattern, const QString& text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// Reads the size from disk, not from an entry, so a test can compare what the window reports with
// the file as it is.
int64_t FileSize(const std::string& path)
{
    return QFileInfo(Q(path)).size();
}

} // namespace

class BatchConvertTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checksInTheirOrder();
    void declinedConfirmationChangesNothing();
    void runOverThreeFilesInPlaceThenRescanFromCache();
    void stopDuringTheThirdOfTen();
    void outputFolderLeavesTheSource();
    void selectedRowsWhateverTheirState();
    void closeDuringRun();
    void escapeStopsAndLeavesNoEmptyFolder();
    void selectionFollowsTheFiles();
    void rowsSayWhatIsConverting();
    void settingsCommand();
    void outcomesArriveWhileParallelRunGoesOn();
    void converterThatCannotStart();
    void restoreOriginal();

private:
    // A scanned window over count copies of the 5-second 320 kbps tone (plus extra files).
    std::unique_ptr<TfrmMain> ScannedWindow(int count);

    // The two encoded tones live for the whole test case; dir_, prompts_ and clock_ are made again
    // for each test by init.
    std::unique_ptr<TTempDir> templates_;
    std::string tone320_, tone128_;
    std::unique_ptr<TTempDir> dir_;
    std::string folder_;
    // Stands in for the window's message boxes and questions: it records each one in asked and
    // answers questions with confirmAnswer.
    std::unique_ptr<TScriptedPrompts> prompts_;
    // The window reads its time through this clock (see ScannedWindow); tests set its hook to run
    // checks or act on the window while a run is still going on.
    uifix::TStepClock clock_;
};

// Encodes the 320 and 128 kbps tones once; every test copies them, so a run never changes these
// templates.
void BatchConvertTest::initTestCase()
{
    templates_ = std::make_unique<TTempDir>();
    tone320_ = uifix::EncodeTone(templates_->path(), 320, 5);
    tone128_ = uifix::EncodeTone(templates_->path(), 128, 5);
    QVERIFY(QFile::exists(Q(tone320_)));
}

// Each test gets its own folder, settings and prompts, so a setting changed or a question answered
// in one test does not reach the next; resetting the clock drops any hook left by the previous
// test.
void BatchConvertTest::init()
{
    dir_ = std::make_unique<TTempDir>();
    uifix::FreshSettings(*dir_);
    folder_ = *dir_ / "music";
    prompts_ = std::make_unique<TScriptedPrompts>();
    clock_ = uifix::TStepClock();
    // One worker: the files finish in the order given, as the tests of a run's lines expect.
    AppSettings().convert.jobs = 1;
    std::string errorText;
    // checksInTheirOrder and settingsCommand unload the library or point it elsewhere, so each
    // test loads it again from the default place and fails at once if it cannot.
    QVERIFY(LoadLame("", errorText));
}

// Drops the per-test prompts and temporary folder; dir_ going away removes the music, output and
// settings files the test made.
void BatchConvertTest::cleanup()
{
    prompts_.reset();
    dir_.reset();
}

// Copies the tone as f0.mp3 up to f<count-1>.mp3 beside any files the test copied before, then
// scans; count 0 scans only those earlier files.
std::unique_ptr<TfrmMain> BatchConvertTest::ScannedWindow(int count)
{
    for (int i = 0; i < count; ++i) {
        uifix::CopyTo(tone320_, folder_, "f" + std::to_string(i) + ".mp3");
    }
    auto w = std::make_unique<TfrmMain>();
    // The lambda reads clock_ on each call, so a hook set after the window is built still runs.
    w->SetClock([this] { return clock_(); });
    // No worker path is handed in: the window finds vellumtrack-cli beside the running program,
    // and every program of the build (this test too) lands in one folder, as the window does.
    FindControl<QComboBox>(*w, "cbFolder")->setEditText(Q(folder_));
    w->Scan(false);
    // qFail records the failure but does not leave this helper, so the caller still gets the
    // window.
    if (!uifix::WaitIdle(*w)) {
        QTest::qFail("the scan did not end", __FILE__, __LINE__);
    }
    return w;
}

void BatchConvertTest::checksInTheirOrder()
{
    uifix::CopyTo(tone128_, folder_, "low.mp3");
    auto w = ScannedWindow(0);
    // Returns each recorded prompt as "kind:text" and empties the record, so every check sees only
    // the prompts of its own step.
    auto asked = [&] {
        QStringList result;
        for (const auto& a : prompts_->asked) {
            result.append(a.what + ":" + a.text);
        }
        prompts_->asked.clear();
        return result;
    };
    // added() returns the log lines since its last call and moves seen past them.
    qsizetype seen = Log(*w).size();
    auto added = [&] {
        const QStringList result = Log(*w).mid(seen);
        seen += result.size();
        return result;
    };

    // Nothing selected, nothing a candidate: the same box, nothing logged.
    w->btnConvertSelectedClick();
    // low.mp3 is 128 kbps, below the default minimum of 256, so it is no candidate and nothing is
    // selected: both buttons give the same box.
    QCOMPARE(asked(), QStringList{"message-info:No files to convert."});
    w->btnConvertAllClick();
    QCOMPARE(asked(), QStringList{"message-info:No files to convert."});
    QVERIFY(added().isEmpty());

    // The library gone: one quiet reload logs its error alone, then the error box.
    uifix::CopyTo(tone320_, folder_, "high.mp3");
    // high.mp3 is 320 kbps, so after this rescan there is one candidate; the added() that follows
    // skips the scan's own lines.
    w->Scan(false);
    QVERIFY(uifix::WaitIdle(*w));
    added();
    UnloadLame();
    // A library that is not LAME: the reload the run tries fails, and the one new line must not be
    // the "LAME ... loaded" line.
    AppSettings().general.lamePath = "libz.so.1";
    w->btnConvertAllClick();
    QCOMPARE(asked(), QStringList{"message-error:The LAME library is not available. Set its path "
                                  "in Settings."});
    QStringList lines = added();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(!lines[0].isEmpty() && !lines[0].startsWith("LAME "), qPrintable(lines[0]));

    // The library in place again: the run loads and logs it, then finds no output folder.
    AppSettings().general.lamePath.clear();
    AppSettings().convert.outputMode = omFolder;
    w->btnConvertAllClick();
    QCOMPARE(asked(), QStringList{"message-error:Output folder is not set (Settings / Output)."});
    lines = added();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(Matches("LAME .* loaded from .*", lines[0]), qPrintable(lines[0]));
    for (const auto& e : w->Entries()) {
        QCOMPARE(e->Status, fsNone);
    }
    QVERIFY(!w->Busy());
}

// Three f*.mp3 copies, in place and without backup, so the run must ask first; answering No must
// leave log, statuses and files as they were.
void BatchConvertTest::declinedConfirmationChangesNothing()
{
    auto w = ScannedWindow(3);
    const qsizetype logBefore = Log(*w).size();
    prompts_->confirmAnswer = false;
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    QCOMPARE(prompts_->asked.size(), 1);
    QCOMPARE(prompts_->asked[0].what, QStringLiteral("confirm"));
    QCOMPARE(prompts_->asked[0].text,
             QStringLiteral("Replace 3 files in place?\r\n"
                            "Original files will be overwritten (no backup is kept)."));
    QCOMPARE(Log(*w).size(), logBefore);
    for (const auto& e : w->Entries()) {
        QCOMPARE(e->Status, fsNone);
        QCOMPARE(e->Size, FileSize(tone320_));
        QCOMPARE(FileSize(e->FullPath), FileSize(tone320_));
    }
    // With a backup kept, or into an output folder, nothing is asked.
    AppSettings().convert.keepBackup = true;
    AppSettings().convert.outputMode = omFolder;
    AppSettings().convert.outputFolder = *dir_ / "out";
    prompts_->asked.clear();
    // The folder settings above are overwritten here: the run below goes in place, and the backup
    // alone is why nothing is asked.
    AppSettings().convert.outputMode = omReplace;
    std::vector<TFileEntry*> one = {w->Entries()[0].get()};
    // Converts the one entry directly, without a button; the .bak beside it shows the backup was
    // kept.
    w->ConvertFiles(one);
    QVERIFY(uifix::WaitIdle(*w));
    QVERIFY(prompts_->asked.isEmpty());
    QCOMPARE(w->Entries()[0]->Status, fsConverted);
    QVERIFY(QFile::exists(Q(w->Entries()[0]->FullPath + ".bak")));
}

void BatchConvertTest::runOverThreeFilesInPlaceThenRescanFromCache()
{
    // With the two f*.mp3 copies this makes three entries, one of them in a subfolder.
    uifix::CopyTo(tone320_, folder_, "Sub/deep.mp3");
    auto w = ScannedWindow(2);
    QCOMPARE(w->Entries().size(), size_t{3});
    const int64_t oldSize = FileSize(tone320_);
    // The bar's position while each file is converted, by the status text of that file.
    std::map<QString, std::pair<int, int>> positions;
    // The key is the panel text before its colon, such as "Converting 2 / 3"; the pair keeps the
    // lowest and highest bar value seen while that file was at work.
    clock_.hook = [&] {
        const QString panel = w->PanelText(0);
        if (!panel.startsWith("Converting ")) {
            return;
        }
        const int value = FindControl<QProgressBar>(*w, "pbProgress")->value();
        auto it = positions.try_emplace(panel.section(':', 0, 0), value, value).first;
        it->second.first = std::min(it->second.first, value);
        it->second.second = std::max(it->second.second, value);
    };
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    // The click returns at once: the window's own event loop drives the run.
    QVERIFY(w->Busy());
    QCOMPARE(w->Entries()[0]->Status, fsNone);
    QVERIFY(uifix::WaitIdle(*w));

    const QStringList log = Log(*w);
    // With one worker the three OK lines follow this line in the order of Entries, which the loop
    // below relies on.
    const qsizetype start = log.indexOf("Converting 3 files, VBR V5, replacing in place");
    QVERIFY2(start >= 0, qPrintable(log.join('\n')));
    int64_t saved = 0;
    for (int i = 0; i < 3; ++i) {
        const TFileEntry& e = *w->Entries()[static_cast<size_t>(i)];
        QCOMPARE(log.at(start + 1 + i), "OK    " + Q(e.FullPath) + " - " + Q(e.StatusText));
        QVERIFY2(Matches("converted: VBR \\d+ kbps", Q(e.StatusText)), e.StatusText.c_str());
        QCOMPARE(e.Status, fsConverted);
        QCOMPARE(e.OrigSize, oldSize);
        QCOMPARE(e.NewSize, FileSize(e.FullPath));
        QCOMPARE(e.Size, e.NewSize);
        QCOMPARE(e.Info.mode, mmVBR);
        QVERIFY(e.NewSize < e.OrigSize);
        saved += e.OrigSize - e.NewSize;
    }
    // The summary tells how long the run took, as the command line's does.
    QVERIFY2(Matches("Done: 3 converted, 0 skipped, 0 failed; saved " +
                         QRegularExpression::escape(Q(FormatSize(saved))) + " in \\d+:\\d\\d",
                     log.at(start + 4)),
             qPrintable(log.at(start + 4)));
    // The finished run has written its results to the cache; the rescan below relies on them being
    // there.
    QVERIFY(!w->Cache().dirty());
    QCOMPARE(FindControl<QProgressBar>(*w, "pbProgress")->value(), 0);
    // With the filter on, the converted files stay in the list.
    QCOMPARE(w->Shown().size(), size_t{3});
    QCOMPARE(positions.size(), size_t{3});
    for (int i = 1; i <= 3; ++i) {
        const auto range = positions.at(QStringLiteral("Converting %1 / 3").arg(i));
        // The bar runs to 1000, each file owning a third: file 1 must stay within 0..334, file 2
        // within 333..667, file 3 within 666..1001, the +1 allowing for rounding.
        QVERIFY(range.first >= (i - 1) * 1000 / 3 && range.second <= i * 1000 / 3 + 1);
    }

    // A rescan takes the converted files from the cache; they are no longer candidates.
    clock_.hook = nullptr;
    w->Scan(false);
    QVERIFY(uifix::WaitIdle(*w));
    // All three converted files are read from the cache, none from disk again.
    QVERIFY2(Log(*w).last().startsWith("3 MP3 files: 0 read, 3 from cache"),
             qPrintable(Log(*w).last()));
    for (const auto& e : w->Entries()) {
        QVERIFY(!w->IsCandidate(*e));
        QCOMPARE(e->Info.mode, mmVBR);
    }
}

void BatchConvertTest::stopDuringTheThirdOfTen()
{
    auto w = ScannedWindow(10);
    // One click: a second one still queued when the run ends would stop the next one.
    bool clicked = false;
    clock_.hook = [&] {
        // The hook runs many times per file, so clicked keeps it to one click; the queued call
        // makes the click happen from the event loop, after the hook has returned.
        if (!clicked && w->PanelText(0).startsWith("Converting 3 / 10")) {
            clicked = true;
            QMetaObject::invokeMethod(FindControl<QPushButton>(*w, "btnStop"), "click",
                                      Qt::QueuedConnection);
        }
    };
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    QVERIFY(uifix::WaitIdle(*w));
    const QStringList log = Log(*w);
    const TFileEntry& third = *w->Entries()[2];
    // The third file is cancelled, not half written: the line before the summary names it, and it
    // and every later file keep their original size and stay candidates.
    QCOMPARE(log.at(log.size() - 2), "Cancelled " + Q(third.FullPath));
    QVERIFY2(Matches("Done: 2 converted, 0 skipped, 0 failed; saved .* \\(stopped\\)", log.last()),
             qPrintable(log.last()));
    for (size_t i = 2; i < 10; ++i) {
        const TFileEntry& e = *w->Entries()[i];
        QCOMPARE(e.Status, fsNone);
        QVERIFY(w->IsCandidate(e));
        QCOMPARE(FileSize(e.FullPath), FileSize(tone320_));
    }
    // Still exactly ten files in the folder: the stop left no other file there.
    QCOMPARE(QDir(Q(folder_)).entryList(QDir::Files).size(), 10);
    QVERIFY(!w->Busy());
}

void BatchConvertTest::outputFolderLeavesTheSource()
{
    uifix::CopyTo(tone320_, folder_, "Sub/a.mp3");
    auto w = ScannedWindow(0);
    AppSettings().convert.outputMode = omFolder;
    AppSettings().convert.outputFolder = *dir_ / "out";
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    QVERIFY(uifix::WaitIdle(*w));
    QVERIFY(prompts_->asked.isEmpty());
    const TFileEntry& e = *w->Entries()[0];
    // The subfolder under the music folder is kept under the output folder: music/Sub/a.mp3
    // becomes out/Sub/a.mp3.
    const std::string target = *dir_ / "out/Sub/a.mp3";
    QCOMPARE(e.Status, fsConverted);
    QVERIFY2(Matches("converted: VBR \\d+ kbps in the output folder", Q(e.StatusText)),
             e.StatusText.c_str());
    QVERIFY(QFile::exists(Q(target)));
    QCOMPARE(e.Size, FileSize(tone320_));
    QCOMPARE(FileSize(e.FullPath), FileSize(tone320_));
    QVERIFY(!w->IsCandidate(e));
    // The run logs three lines, heading, OK line and summary, so the heading is third from the
    // end.
    QVERIFY(Matches("Converting 1 file, VBR V5, to .*/out", Log(*w).at(Log(*w).size() - 3)));
    w->Scan(false);
    QVERIFY(uifix::WaitIdle(*w));
    // The source itself was never changed, so a fresh scan finds it a candidate again.
    QVERIFY(w->IsCandidate(*w->Entries()[0]));
}

void BatchConvertTest::selectedRowsWhateverTheirState()
{
    uifix::CopyTo(tone128_, folder_, "low.mp3");
    // Five thousand bytes of 'x' are no MP3, so converting it fails; with candidatesOnly off it is
    // listed even so.
    dir_->WriteFile("music/broken.mp3", std::string(5000, 'x'));
    AppSettings().general.candidatesOnly = false;
    AppSettings().convert.outputMode = omFolder;
    AppSettings().convert.outputFolder = *dir_ / "out";
    auto w = ScannedWindow(0);
    // Neither file is a candidate (one 128 kbps, one unreadable), so selecting candidates selects
    // nothing.
    w->miSelectCandidatesClick();
    QCOMPARE(w->PanelText(2), QStringLiteral("0 selected"));
    // Select every row by hand: neither file is a candidate.
    auto* lv = w->findChild<QAbstractItemView*>("lvFiles");
    lv->selectAll();
    QCOMPARE(w->PanelText(2), QStringLiteral("2 selected"));
    FindControl<QPushButton>(*w, "btnConvertSelected")->click();
    QVERIFY(uifix::WaitIdle(*w));
    const QStringList log = Log(*w);
    QVERIFY(log.contains("Converting 2 files, VBR V5, to " + Q(*dir_ / "out")));
    for (const auto& e : w->Entries()) {
        if (e->FileName() == "broken.mp3") {
            QCOMPARE(e->Status, fsFailed);
            // The log's FAIL line carries the status text without its "failed: " lead.
            QVERIFY(log.contains("FAIL  " + Q(e->FullPath) + " - " +
                                 Q(e->StatusText.substr(std::string("failed: ").size()))));
        } else {
            QCOMPARE(e->Status, fsConverted);
        }
    }
    QVERIFY(log.last().startsWith("Done: 1 converted, 0 skipped, 1 failed; saved "));
}

void BatchConvertTest::closeDuringRun()
{
    auto w = ScannedWindow(3);
    w->show();
    // The question is answered No during the second file (the run goes on), Yes during the third.
    const QString question = QStringLiteral("A conversion is running. Stop it and quit?");
    int closes = 0;
    // The hook fires many times per file; closes makes it act once during the second file (answer
    // No) and once during the third (answer Yes).
    clock_.hook = [&] {
        const QString panel = w->PanelText(0);
        const bool second = panel.startsWith("Converting 2 / 3") && closes == 0;
        const bool third = panel.startsWith("Converting 3 / 3") && closes == 1;
        if (second || third) {
            prompts_->confirmAnswer = third;
            ++closes;
            // close() is refused both times: after No the run goes on, after Yes the window first
            // stops the run and hides only once it has ended.
            QVERIFY(!w->close());
        }
    };
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    QVERIFY(uifix::WaitIdle(*w));
    QCOMPARE(closes, 2);
    // Three questions: the in-place confirmation at the start, then the two close questions.
    QCOMPARE(prompts_->asked.size(), 3);
    QCOMPARE(prompts_->asked[1].text, question);
    QCOMPARE(prompts_->asked[2].text, question);
    QVERIFY(!w->isVisible());
    const QStringList log = Log(*w);
    QCOMPARE(w->Entries()[1]->Status, fsConverted);
    QCOMPARE(log.at(log.size() - 2), "Cancelled " + Q(w->Entries()[2]->FullPath));
    QVERIFY(Matches("Done: 2 converted, 0 skipped, 0 failed; saved .* \\(stopped\\)", log.last()));
    QVERIFY(!w->Cache().dirty());
}

void BatchConvertTest::escapeStopsAndLeavesNoEmptyFolder()
{
    // Three files in three top folders; after the stop, the loop below checks each top folder
    // under out by the outcome of its file.
    for (const char* sub : {"A/a.mp3", "B/deep/b.mp3", "C/c.mp3"}) {
        uifix::CopyTo(tone320_, folder_, sub);
    }
    // A folder the user made before the run stays, empty or not.
    QVERIFY(QDir().mkpath(Q(*dir_ / "out/C")));
    AppSettings().convert.outputMode = omFolder;
    AppSettings().convert.outputFolder = *dir_ / "out";
    auto w = ScannedWindow(0);
    w->show();
    w->activateWindow();
    // Waits until the window is active before Escape is pressed in the file list.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    bool pressed = false;
    clock_.hook = [&] {
        if (w->PanelText(0).startsWith("Converting 2 / 3") && !pressed) {
            pressed = true;
            QTest::keyClick(FindControl<QWidget>(*w, "lvFiles"), Qt::Key_Escape);
        }
    };
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    QVERIFY(uifix::WaitIdle(*w));
    QVERIFY(pressed);
    QVERIFY(Matches("Done: 1 converted, .* \\(stopped\\)", Log(*w).last()));
    for (const auto& e : w->Entries()) {
        const QString top = Q(std::string(e->SubFolder())).section(QLatin1Char('/'), 0, 0);
        const QString outTop = Q(*dir_ / "out/") + top;
        // A converted file lies under out at its own subfolder; an unconverted one outside C
        // leaves no folder under out at all.
        if (e->Status == fsConverted) {
            QVERIFY(QFile::exists(Q(*dir_ / "out/" + std::string(e->SubFolder()) + "/" +
                                    std::string(e->FileName()))));
        } else if (top == "C") {
            QVERIFY(QFileInfo(outTop).isDir());
        } else {
            QVERIFY2(!QFileInfo::exists(outTop), qPrintable(outTop));
        }
    }
    QVERIFY(w->isVisible());
}

void BatchConvertTest::selectionFollowsTheFiles()
{
    // A backup avoids the confirmation, and candidatesOnly off keeps converted rows in the list
    // for the checks below.
    AppSettings().convert.keepBackup = true;
    AppSettings().general.candidatesOnly = false;
    auto w = ScannedWindow(5);
    w->show();
    auto* lv = w->findChild<QAbstractItemView*>("lvFiles");
    const auto rowOf = [&](const QString& name) {
        const QAbstractItemModel* model = lv->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data().toString() == name) {
                return model->index(row, 0);
            }
        }
        return QModelIndex();
    };
    const auto selectedNames = [&] {
        QStringList names;
        for (const TFileEntry* e : w->SelectedEntries()) {
            names.append(Q(std::string(e->FileName())));
        }
        names.sort();
        return names;
    };
    // f1 is selected, and making f3 current with Select selects it too, so exactly f1 and f3 are
    // converted.
    lv->selectionModel()->select(rowOf("f1.mp3"),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    lv->selectionModel()->setCurrentIndex(rowOf("f3.mp3"),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QStringList chosen{"f1.mp3", "f3.mp3"};
    // The end of a run and a restore both rebuild the rows; the same files stay selected.
    FindControl<QPushButton>(*w, "btnConvertSelected")->click();
    QVERIFY(uifix::WaitIdle(*w));
    const auto status = [&](const QString& name) {
        // Column 10 is the status column of a row found by its file name.
        return rowOf(name).siblingAtColumn(10).data().toString();
    };
    QVERIFY(status("f1.mp3").startsWith("converted"));
    QCOMPARE(status("f0.mp3"), QStringLiteral("candidate"));
    QCOMPARE(selectedNames(), chosen);
    QCOMPARE(lv->currentIndex().data().toString(), QStringLiteral("f3.mp3"));
    // Restores the two selected files, rebuilding the rows again; f3 is a candidate once more and
    // the selection and current row survive.
    FindControl<QAction>(*w, "miRestore")->trigger();
    QCOMPARE(status("f3.mp3"), QStringLiteral("candidate"));
    QCOMPARE(selectedNames(), chosen);
    QCOMPARE(lv->currentIndex().data().toString(), QStringLiteral("f3.mp3"));
}

void BatchConvertTest::settingsCommand()
{
    uifix::CopyTo(tone128_, folder_, "low.mp3");
    auto w = ScannedWindow(1);
    w->show();
    // low.mp3 is no candidate, so the one candidate is f0.mp3.
    QCOMPARE(w->PanelText(1).left(12), QStringLiteral("1 candidate "));
    // Answers the modal dialog: types into one of its fields, then presses a button.
    auto answer = [](const char* field, const QString& text, const char* button) {
        QTimer::singleShot(0, [=] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog != nullptr);
            if (auto* spin = dialog->findChild<QSpinBox*>(QString::fromLatin1(field))) {
                spin->setValue(text.toInt());
            } else {
                FindControl<QLineEdit>(*dialog, field)->setText(text);
            }
            FindControl<QPushButton>(*dialog, button)->click();
        });
    };
    const qsizetype logBefore = Log(*w).size();
    // Cancel keeps the minimum at its default of 256 and writes no settings file.
    answer("seMinBitrate", "320", "btnCancel");
    w->miSettingsClick();
    QCOMPARE(AppSettings().scan.minBitrate, 256);
    QVERIFY(!QFile::exists(Q(AppSettings().configPath())));

    // OK with a new minimum: saved, spin edit and marks follow at once; the library stays.
    answer("seMinBitrate", "320", "btnOk");
    w->miSettingsClick();
    QCOMPARE(AppSettings().scan.minBitrate, 320);
    QVERIFY(QFile::exists(Q(AppSettings().configPath())));
    QCOMPARE(FindControl<QSpinBox>(*w, "seMinBitrate")->value(), 320);
    // f0.mp3 at 320 kbps still meets a minimum of 320, so the count stays 1; the unchanged log
    // shows the library was not reloaded.
    QCOMPARE(w->PanelText(1).left(12), QStringLiteral("1 candidate "));
    QCOMPARE(Log(*w).size(), logBefore);

    // A changed library path reloads the library, quietly: the error alone, no hint.
    answer("edLamePath", QStringLiteral("libz.so.1"), "btnOk");
    w->miSettingsClick();
    // One new line, the load error, and no hint box or other line after it.
    QCOMPARE(Log(*w).size(), logBefore + 1);
    QVERIFY(!IsLameLoaded());
}

// Two workers: each outcome is logged and its row redrawn while the run still goes on; the status
// bar shows the run's figures, whole even at the smallest window size; the list is sorted again
// only at the end.
void BatchConvertTest::outcomesArriveWhileParallelRunGoesOn()
{
    AppSettings().convert.jobs = 2;
    AppSettings().convert.outputMode = omFolder;
    AppSettings().convert.outputFolder = *dir_ / "out";
    auto w = ScannedWindow(6);
    w->show();
    // At its smallest size the window must still show the figures whole, checked by comparing the
    // label with PanelText(1) on each step.
    w->resize(w->minimumSize());
    auto* figuresPanel = FindControl<QLabel>(*w, "sbMainPanel1");
    auto* lv = w->findChild<QAbstractItemView*>("lvFiles");
    // The status is the last column; the hook also takes row r to be Shown()[r].
    const int statusColumn = lv->model()->columnCount() - 1;
    // The most files seen converted (row drawn and line logged) at one pump of the running run.
    int convertedWhileBusy = 0;
    QString figures;
    clock_.hook = [&] {
        if (!w->Busy()) {
            return;
        }
        // Keeps the last figures seen while busy, which the pattern after the run checks.
        figures = w->PanelText(1);
        QCOMPARE(figuresPanel->text(), figures);
        int converted = 0;
        for (int row = 0; row < lv->model()->rowCount(); ++row) {
            const QString status = lv->model()->index(row, statusColumn).data().toString();
            const TFileEntry& e = *w->Shown()[static_cast<size_t>(row)];
            if (e.Status == fsConverted) {
                QVERIFY2(status.startsWith("converted: VBR"), qPrintable(status));
                QVERIFY(Q(e.StatusText).endsWith(" in the output folder"));
                QVERIFY(Log(*w).join('\n').contains("OK    " + Q(e.FullPath) + " - converted: "));
                ++converted;
            }
        }
        convertedWhileBusy = std::max(convertedWhileBusy, converted);
    };
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    QVERIFY(uifix::WaitIdle(*w));
    // At least one file was seen converted, with its row drawn and its line logged, while the run
    // was still busy.
    QVERIFY(convertedWhileBusy >= 1);
    QVERIFY2(Matches("Elapsed \\d+:\\d\\d(, about \\d+:\\d\\d left)?, saved .*", figures),
             qPrintable(figures));
    const QStringList log = Log(*w);
    QVERIFY(log.last().startsWith("Done: 6 converted, 0 skipped, 0 failed; saved "));
    for (const auto& e : w->Entries()) {
        QCOMPARE(e->Status, fsConverted);
    }
    QVERIFY(!w->Busy());
}

// A worker program that cannot be started ends the run before it begins: the reason in the log
// and a box, no file touched, the window idle.
void BatchConvertTest::converterThatCannotStart()
{
    auto w = ScannedWindow(2);
    // A path that does not exist, so the worker cannot be started.
    w->SetWorkerProgram(*dir_ / "no-such-program");
    prompts_->confirmAnswer = true;
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    // No wait is needed: the failure is already logged when the click returns.
    const QStringList log = Log(*w);
    QCOMPARE(log.last(), "The converter could not be started: cannot start " +
                             Q(*dir_ / "no-such-program") + ": No such file or directory");
    // The run's heading line is never written, since the run never began.
    QVERIFY(!log.join('\n').contains("Converting 2 files"));
    QCOMPARE(prompts_->asked.last().what, QStringLiteral("message-error"));
    QVERIFY(prompts_->asked.last().text.startsWith("The conversion could not start: cannot start"));
    for (const auto& e : w->Entries()) {
        QCOMPARE(e->Status, fsNone);
        QCOMPARE(FileSize(e->FullPath), FileSize(tone320_));
    }
    QVERIFY(!w->Busy());
}

// "Restore original" puts the backup back, shows the original in the list again and logs it.
void BatchConvertTest::restoreOriginal()
{
    AppSettings().convert.keepBackup = true;
    auto w = ScannedWindow(2);
    auto* lv = w->findChild<QAbstractItemView*>("lvFiles");
    auto* restore = w->findChild<QAction*>("miRestore");
    QVERIFY(restore != nullptr);
    lv->selectAll();
    // Nothing has been converted yet, so there is no backup and Restore stays off even with every
    // row selected.
    QVERIFY(!restore->isEnabled()); // no backups yet
    w->miSelectCandidatesClick();
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    QVERIFY(uifix::WaitIdle(*w));
    QCOMPARE(w->Entries()[0]->Status, fsConverted);
    lv->selectAll();
    QVERIFY(restore->isEnabled());
    restore->trigger();
    const QStringList log = Log(*w);
    for (const auto& e : w->Entries()) {
        QVERIFY(log.contains("Restored " + Q(e->FullPath) + " from its backup"));
        // The restored file has the same bytes as the original tone, and its backup is gone.
        QCOMPARE(ReadFileBytes(e->FullPath), ReadFileBytes(tone320_));
        QVERIFY(!QFile::exists(Q(e->FullPath + ".bak")));
        QCOMPARE(e->Status, fsNone);
        QCOMPARE(e->Info.bitrate, 320);
        QVERIFY(w->IsCandidate(*e));
    }
    TMp3Info cached;
    const TFileEntry& first = *w->Entries()[0];
    // The cache holds the restored file at its current size and time with its 320 kbps bitrate, so
    // a rescan need not read it again.
    QVERIFY(w->Cache().Lookup(first.FullPath, first.Size, first.MTime, cached));
    QCOMPARE(cached.bitrate, 320);
    // With both backups used, no selected row has one left and Restore is off again.
    QVERIFY(!restore->isEnabled());
}

// Two at once: the rows in work say "converting...", the status bar names exactly those files;
// a converted row then shows the file as it now is, its new size beside its new bitrate.
void BatchConvertTest::rowsSayWhatIsConverting()
{
    AppSettings().convert.jobs = 2;
    AppSettings().convert.keepBackup = true;
    AppSettings().general.candidatesOnly = false;
    auto w = ScannedWindow(5);
    w->show();
    auto* lv = w->findChild<QAbstractItemView*>("lvFiles");
    const QAbstractItemModel* model = lv->model();
    int seenTogether = 0;
    bool consistent = true;
    clock_.hook = [&] {
        const QString panel = w->PanelText(0);
        if (!w->Busy() || !panel.startsWith("Converting ")) {
            return;
        }
        QStringList working;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString status = model->index(row, 10).data().toString();
            // A row in work reads "converting..." alone or followed by a share such as "40 %",
            // which must stay under 100.
            if (status.startsWith("converting...")) {
                working.append(model->index(row, 0).data().toString());
                const QString share = status.mid(QStringLiteral("converting...").size()).trimmed();
                consistent =
                    consistent &&
                    (share.isEmpty() || (share.endsWith(" %") && share.chopped(2).toInt() < 100));
            }
        }
        // The panel names the files after ": ", separated by ", "; sorted, they must equal the
        // rows seen in work at the same step.
        QStringList named = panel.section(QStringLiteral(": "), 1).split(QStringLiteral(", "));
        working.sort();
        named.sort();
        if (!working.isEmpty()) {
            consistent = consistent && working == named;
            // seenTogether records the most rows in work at one step; at least 2 shows both
            // workers busy at once.
            seenTogether = std::max(seenTogether, static_cast<int>(working.size()));
        }
    };
    FindControl<QPushButton>(*w, "btnConvertAll")->click();
    QVERIFY(uifix::WaitIdle(*w));
    QVERIFY(consistent);
    QVERIFY(seenTogether >= 2);
    for (int row = 0; row < model->rowCount(); ++row) {
        const TFileEntry& e = *w->Shown()[static_cast<size_t>(row)];
        QCOMPARE(e.Status, fsConverted);
        QVERIFY(model->index(row, 10).data().toString().startsWith("converted: VBR"));
        // Column 2 shows the size of the file on disk now, and column 5 the bitrate read from the
        // converted file.
        QCOMPARE(model->index(row, 2).data().toString(),
                 QString::fromStdString(FormatSize(FileSize(e.FullPath))));
        QCOMPARE(model->index(row, 5).data().toString(),
                 QString::number(AnalyzeMp3(e.FullPath).bitrate) + " kbps");
    }
}

QTEST_MAIN(BatchConvertTest)
#include "BatchConvertTest.moc"

// The window's scan of a folder the cache knows: the cached entries are the list at once, the
// folder is listed and checked off the window's thread, and the list ends as a scan makes it;
// a folder that does not answer is named and the scan stops at once.
#include "UiFixtures.h"
#include "core/platform/Platform.h"
#include "ui/main/MainForm.h"
#include "ui/support/FindControl.h"
#include "ui/support/ScriptedPrompts.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

QStringList Log(const TfrmMain& w)
{
    return uifix::LogTexts(FindControl<QPlainTextEdit>(w, "memoLog")->toPlainText());
}

// Every row's cells, in the order shown.
QStringList Rows(const TfrmMain& w)
{
    const QAbstractItemModel* model = FindControl<QTreeView>(w, "lvFiles")->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) {
            cells.append(model->index(row, c).data().toString());
        }
        rows.append(cells.join(QLatin1Char('|')));
    }
    return rows;
}

QStringList ShownNames(const TfrmMain& w)
{
    QStringList names;
    for (const TFileEntry* e : w.Shown()) {
        names.append(QString::fromUtf8(e->FileName()));
    }
    return names;
}

QString BitrateOf(const TfrmMain& w, const std::string& name)
{
    for (const TFileEntry* e : w.Shown()) {
        if (e->FileName() == name) {
            return QString::number(e->Info.bitrate);
        }
    }
    return {};
}

// Holds the listing of any folder whose path contains the name until released.
class TSlowFolder
{
public:
    explicit TSlowFolder(std::string name) : name_(std::move(name))
    {
        platform::SetFaultHook([this](std::string_view operation, const std::string& path) {
            // The folder's own opening (its path ends in a delimiter), not its files'.
            const bool folder = !path.empty() && path.back() == '/';
            if (operation == "open" && folder && path.find(name_) != std::string::npos) {
                while (hold_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            return 0;
        });
    }
    ~TSlowFolder()
    {
        Release();
        platform::SetFaultHook(nullptr);
    }
    void Release() { hold_ = false; }

private:
    std::string name_;
    std::atomic<bool> hold_ = true;
};

} // namespace

class CachedViewTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cachedListFirstThenTheCheckedOne();
    void slowFolderIsNamedAndStopsAtOnce();

private:
    std::unique_ptr<TTempDir> templates_;
    std::string tone320_, tone256_, tone128_;
    std::unique_ptr<TTempDir> dir_;
    std::unique_ptr<TScriptedPrompts> prompts_;
};

void CachedViewTest::initTestCase()
{
    templates_ = std::make_unique<TTempDir>();
    tone320_ = uifix::EncodeTone(templates_->path(), 320, 1);
    tone256_ = uifix::EncodeTone(templates_->path(), 256, 1);
    tone128_ = uifix::EncodeTone(templates_->path(), 128, 1);
    QVERIFY(QFile::exists(QString::fromStdString(tone128_)));
}

void CachedViewTest::init()
{
    dir_ = std::make_unique<TTempDir>();
    uifix::FreshSettings(*dir_);
    AppSettings().general.candidatesOnly = false;
    prompts_ = std::make_unique<TScriptedPrompts>();
}

void CachedViewTest::cleanup()
{
    prompts_.reset();
    dir_.reset();
}

// Files removed, changed and added since the last scan: the list shows the cached entries as the
// scan starts, the user may select among them, and once checked the list is what a forced rescan
// makes, with the selection kept on the files still there.
void CachedViewTest::cachedListFirstThenTheCheckedOne()
{
    const std::string folder = *dir_ / "music";
    uifix::CopyTo(tone320_, folder, "keep.mp3");
    uifix::CopyTo(tone320_, folder, "gone.mp3");
    uifix::CopyTo(tone320_, folder, "changed.mp3");
    uifix::CopyTo(tone256_, folder, "sub/other.mp3");
    TfrmMain w;
    w.show();
    FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
    w.Scan(false);
    QVERIFY(uifix::WaitIdle(w));
    QCOMPARE(w.Entries().size(), size_t{4});

    QVERIFY(QFile::remove(QString::fromStdString(folder + "/gone.mp3")));
    uifix::CopyTo(tone128_, folder, "changed.mp3");
    uifix::CopyTo(tone256_, folder, "new.mp3");

    FindControl<QPushButton>(w, "btnScan")->click();
    // The cached entries are the list before the event loop runs again.
    QVERIFY(w.Busy());
    QCOMPARE(ShownNames(w), (QStringList{"changed.mp3", "gone.mp3", "keep.mp3", "other.mp3"}));
    QCOMPARE(BitrateOf(w, "changed.mp3"), QStringLiteral("320"));
    QVERIFY(!FindControl<QPushButton>(w, "btnConvertAll")->isEnabled());
    QTreeView* list = FindControl<QTreeView>(w, "lvFiles");
    list->selectionModel()->select(list->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->selectionModel()->select(list->model()->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(uifix::WaitIdle(w));

    QCOMPARE(ShownNames(w), (QStringList{"changed.mp3", "keep.mp3", "new.mp3", "other.mp3"}));
    QCOMPARE(BitrateOf(w, "changed.mp3"), QStringLiteral("128"));
    QVERIFY2(Log(w).last().startsWith("4 MP3 files: 2 read, 2 from cache"),
             qPrintable(Log(w).last()));
    QCOMPARE(w.Cache().Count(), 4);
    QCOMPARE(w.PanelText(0), QStringLiteral("4 files, 4 shown"));
    QCOMPARE(w.SelectedEntries().size(), size_t{1});
    QCOMPARE(std::string(w.SelectedEntries()[0]->FileName()), std::string("keep.mp3"));
    QVERIFY(FindControl<QPushButton>(w, "btnConvertAll")->isEnabled());

    // The same entries, order and cells as a scan that trusts no cache.
    std::vector<std::string> paths;
    for (const auto& e : w.Entries()) {
        paths.push_back(e->FullPath);
    }
    const QStringList rows = Rows(w);
    FindControl<QAction>(w, "miForceRescan")->trigger();
    QVERIFY(uifix::WaitIdle(w));
    std::vector<std::string> forcedPaths;
    for (const auto& e : w.Entries()) {
        forcedPaths.push_back(e->FullPath);
    }
    QCOMPARE(paths, forcedPaths);
    QCOMPARE(Rows(w), rows);
}

// A folder that holds its listing up: the status names it, and Stop or closing the window ends
// the scan while it still holds on, with an empty list rather than an unchecked one. A scan
// started again waits for that listing and then lists everything.
void CachedViewTest::slowFolderIsNamedAndStopsAtOnce()
{
    struct TCase
    {
        const char* name;
        bool close;
    };
    const TCase cases[] = {{"Stop", false}, {"closing the window", true}};
    for (const TCase& c : cases) {
        const std::string folder = *dir_ / (std::string("share-") + (c.close ? "close" : "stop"));
        uifix::CopyTo(tone320_, folder, "a.mp3");
        uifix::CopyTo(tone320_, folder, "slowpart/b.mp3");
        TfrmMain w;
        w.show();
        FindControl<QComboBox>(w, "cbFolder")->setEditText(QString::fromStdString(folder));
        w.Scan(false);
        QVERIFY2(uifix::WaitIdle(w), c.name);

        auto slow = std::make_unique<TSlowFolder>("slowpart");
        w.Scan(false);
        QCOMPARE(w.Shown().size(), size_t{2});
        QTRY_VERIFY2(w.PanelText(0).startsWith("Listing... ") &&
                         w.PanelText(0).endsWith(QString::fromStdString(folder + "/slowpart")),
                     qPrintable(w.PanelText(0)));
        if (c.close) {
            QVERIFY2(!w.close(), c.name);
        } else {
            FindControl<QPushButton>(w, "btnStop")->click();
        }
        QVERIFY2(uifix::WaitIdle(w, 5000), c.name);
        QCOMPARE(w.isVisible(), !c.close);
        QVERIFY2(w.Entries().empty() && w.Shown().empty(), c.name);
        const QStringList log = Log(w);
        QCOMPARE(log.at(log.size() - 2), QStringLiteral("Scan stopped"));
        QVERIFY2(log.last().startsWith("0 MP3 files: 0 read, 0 from cache"),
                 qPrintable(log.last()));

        // The listing left behind still holds the folder: the next scan waits for it.
        w.Scan(false);
        QTest::qWait(100);
        QVERIFY2(w.Busy(), c.name);
        slow->Release();
        QVERIFY2(uifix::WaitIdle(w), c.name);
        slow.reset();
        QCOMPARE(w.Entries().size(), size_t{2});
        QVERIFY2(Log(w).last().startsWith("2 MP3 files: 0 read, 2 from cache"),
                 qPrintable(Log(w).last()));
    }
}

QTEST_MAIN(CachedViewTest)
#include "CachedViewTest.moc"

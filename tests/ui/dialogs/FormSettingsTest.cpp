// The Settings dialog against a real settings object in a temporary folder and the real LAME.
#include "ui/dialogs/FormSettings.h"

#include "core/lame/LameLoader.h"
#include "core/settings/Settings.h"
#include "support/TempDir.h"
#include "ui/dialogs/RadioGroup.h"
#include "ui/support/FindControl.h"
#include "ui/support/ScriptedPrompts.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

// Tests the Settings dialog with real widgets against an application settings object bound to a
// file in a temporary folder, scripted prompts that stand in for message and file dialogs, and the
// real LAME loader. init installs fresh settings and unloads LAME before building the dialog, and
// cleanup tears down in reverse, so every test begins with default settings and no library. Each
// show() reads the settings into the controls; OK checks the LAME path and the output folder and
// stores every control only if both pass, while Cancel stores nothing. Controls are found by
// object name, and the tests check pages, enabled states, stored values and the questions asked.
class FormSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void treeChoosesPages();
    void everyPageShowsItsCaptionsWhole();
    void algorithmQualityItems();
    void showFillsEveryControl();
    void lameInfoFollowsLibrary();
    void numbersValidated_data();
    void numbersValidated();
    void okStoresEveryControl();
    void emptyOutputFolderStoresNothing();
    void missingLamePathRefused();
    void cancelDiscardsAndKeepsPage();
    void modeControls_data();
    void modeControls();
    void browseDialogs();
    void enterPressesOkEscapeCancels();

private:
    // Looks a control up by object name inside the dialog.
    template <class T> T* Find(const char* name) { return FindControl<T>(*dlg, name); }
    // Hiding and showing again makes the dialog read the settings afresh, as it does on every
    // show.
    void Reshow()
    {
        dlg->hide();
        dlg->show();
    }
    // Clicks the centre of the one top-level tree item with exactly this text; a failed QCOMPARE
    // here returns from this helper only, though QTest still marks the test failed.
    void ClickNode(const QString& text, Qt::MouseButton button = Qt::LeftButton);
    // The object name of the page the stack shows, such as tsGeneral.
    QString PageShown() { return Find<QStackedWidget>("pages")->currentWidget()->objectName(); }

    // Destroyed last in cleanup, after everything that may use the file inside it.
    std::unique_ptr<TTempDir> dir;
    // Scripted answers to the dialog's questions; asked keeps each question in order, with its
    // kind and text.
    std::unique_ptr<TScriptedPrompts> prompts;
    std::unique_ptr<TfrmSettings> dlg;
};

void FormSettingsTest::init()
{
    // A fresh folder and a settings object bound to t.cfg inside it, installed before the dialog
    // is built so any read of the settings meets these defaults.
    dir = std::make_unique<TTempDir>();
    InstallAppSettings(std::make_unique<TAppSettings>(*dir / "t.cfg"));
    prompts = std::make_unique<TScriptedPrompts>();
    // Each test starts with no LAME library loaded, whatever the test before it did.
    UnloadLame();
    dlg = std::make_unique<TfrmSettings>();
}

void FormSettingsTest::cleanup()
{
    // The dialog goes first, before the prompts and the settings it may still reach.
    dlg.reset();
    prompts.reset();
    // Drops a library lameInfoFollowsLibrary may have loaded.
    UnloadLame();
    dir.reset();
}

void FormSettingsTest::ClickNode(const QString& text, Qt::MouseButton button)
{
    auto* tree = Find<QTreeWidget>("tree");
    // findItems searches top-level items only, which is all the tree has, as treeChoosesPages
    // checks.
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    const QRect rect = tree->visualItemRect(found.first());
    // Clicks in the viewport, where the items are drawn, at the centre of the item's own
    // rectangle.
    QTest::mouseClick(tree->viewport(), button, {}, rect.center());
}

// Each page, with the usual font and with one half as large again (as at a display scale of 1.5
// where the fonts grow but the screen does not): every caption and box gets the room it needs.
void FormSettingsTest::everyPageShowsItsCaptionsWhole()
{
    const QFont usual = QApplication::font();
    // A new dialog is built for each font, so its layout is worked out under that font.
    for (const double grow : {1.0, 1.5}) {
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * grow);
        QApplication::setFont(font);
        TfrmSettings dialog;
        dialog.show();
        auto* pages = dialog.findChild<QStackedWidget*>("pages");
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            QWidget* page = pages->widget(i);
            for (QWidget* w : page->findChildren<QWidget*>()) {
                // The parts of a compound control (qt_spinbox_lineedit) are its own business.
                if (!w->isVisibleTo(page) || w->objectName().startsWith("qt_") ||
                    !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                      qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w))) {
                    continue;
                }
                // minimumSizeHint is the least size at which the widget shows its content whole;
                // the message names widget, page, font factor, size and need.
                const QSize need = w->minimumSizeHint();
                const QString what = QStringLiteral("%1 on %2 at %3: %4x%5 for %6x%7")
                                         .arg(w->objectName(), page->objectName())
                                         .arg(grow)
                                         .arg(w->width())
                                         .arg(w->height())
                                         .arg(need.width())
                                         .arg(need.height());
                QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
                         qPrintable(what));
            }
        }
    }
    // Puts the application font back for the tests that follow.
    QApplication::setFont(usual);
}

void FormSettingsTest::treeChoosesPages()
{
    dlg->show();
    auto* tree = Find<QTreeWidget>("tree");
    QStringList nodes;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        nodes << tree->topLevelItem(i)->text(0);
        // The tree is flat: four pages, no subpages.
        QCOMPARE(tree->topLevelItem(i)->childCount(), 0);
    }
    QCOMPARE(nodes, (QStringList{"General", "Scan", "Conversion", "Output"}));
    // Before any click, the first page is shown and its node is current.
    QCOMPARE(PageShown(), QString("tsGeneral"));
    QCOMPARE(tree->currentItem()->text(0), QString("General"));

    struct TRow
    {
        const char* node;
        Qt::MouseButton button;
        const char* page;
    };
    // Right clicks choose pages as left clicks do, and each row moves to a page other than the one
    // shown.
    const TRow rows[] = {
        {"Scan", Qt::LeftButton, "tsScan"},
        {"Output", Qt::RightButton, "tsOutput"},
        {"Conversion", Qt::LeftButton, "tsConversion"},
        {"General", Qt::RightButton, "tsGeneral"},
    };
    for (const TRow& row : rows) {
        ClickNode(row.node, row.button);
        QCOMPARE(PageShown(), QString(row.page));
        QVERIFY(Find<QWidget>(row.page)->isVisible());
    }
}

void FormSettingsTest::algorithmQualityItems()
{
    // The dialog is not shown: the combos are filled when it is built.
    auto* combo = Find<QComboBox>("cbAlgoQuality");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    QCOMPARE(items, (QStringList{"0 - best, slowest", "1", "2 - near best (default)", "3", "4",
                                 "5 - good", "6", "7", "8", "9 - worst, fastest"}));
    QCOMPARE(Find<QComboBox>("cbVbrQuality")->count(), 10);
    // Index 5 is the VBR default, the index showFillsEveryControl expects from fresh settings.
    QCOMPARE(Find<QComboBox>("cbVbrQuality")->itemText(5), QString("5 - default (~130 kbps)"));
}

void FormSettingsTest::showFillsEveryControl()
{
    // Settings changed before show() appear in the controls, since showing reads them.
    TAppSettings& s = AppSettings();
    s.general.lamePath = "/opt/lame/libmp3lame.so.0";
    s.general.recursive = false;
    s.scan.minBitrate = 192;
    s.convert.encodeMode = emABR;
    s.convert.vbrQuality = 7;
    s.convert.abrKbps = 160;
    s.convert.algoQuality = 4;
    s.convert.outputMode = omFolder;
    s.convert.outputFolder = "/music/small";
    s.convert.keepStructure = false;
    s.convert.keepBackup = true;
    s.convert.minSavingPercent = 12;
    s.convert.preserveDate = false;
    s.convert.jobs = 7;
    s.convert.overwriteExisting = true;
    s.convert.mirror = true;
    dlg->show();

    QCOMPARE(Find<QLineEdit>("edLamePath")->text(), QString("/opt/lame/libmp3lame.so.0"));
    QCOMPARE(Find<QCheckBox>("chbRecursive")->isChecked(), false);
    QCOMPARE(Find<QSpinBox>("seMinBitrate")->value(), 192);
    // Radio groups are checked by index: 1 is ABR for the encode mode and output folder for the
    // output mode.
    QCOMPARE(Find<TRadioGroup>("rgEncodeMode")->ItemIndex(), 1);
    QCOMPARE(Find<QComboBox>("cbVbrQuality")->currentIndex(), 7);
    QCOMPARE(Find<QSpinBox>("seAbrKbps")->value(), 160);
    QCOMPARE(Find<QComboBox>("cbAlgoQuality")->currentIndex(), 4);
    QCOMPARE(Find<TRadioGroup>("rgOutputMode")->ItemIndex(), 1);
    QCOMPARE(Find<QLineEdit>("edOutputFolder")->text(), QString("/music/small"));
    QCOMPARE(Find<QCheckBox>("chbKeepStructure")->isChecked(), false);
    QCOMPARE(Find<QCheckBox>("chbKeepBackup")->isChecked(), true);
    QCOMPARE(Find<QSpinBox>("seMinSaving")->value(), 12);
    QCOMPARE(Find<QCheckBox>("chbPreserveDate")->isChecked(), false);
    QCOMPARE(Find<QSpinBox>("seJobs")->value(), 7);
    // The jobs box allows 1 to 64.
    QCOMPARE(Find<QSpinBox>("seJobs")->minimum(), 1);
    QCOMPARE(Find<QSpinBox>("seJobs")->maximum(), 64);
    QCOMPARE(Find<QCheckBox>("chbOverwriteExisting")->isChecked(), true);
    QCOMPARE(Find<QCheckBox>("chkMirror")->isChecked(), true);

    // Each showing reads the settings again: back to the defaults.
    InstallAppSettings(std::make_unique<TAppSettings>(*dir / "t.cfg"));
    Reshow();
    QCOMPARE(Find<QLineEdit>("edLamePath")->text(), QString());
    QCOMPARE(Find<QCheckBox>("chbRecursive")->isChecked(), true);
    QCOMPARE(Find<QSpinBox>("seMinBitrate")->value(), 256);
    QCOMPARE(Find<TRadioGroup>("rgEncodeMode")->ItemIndex(), 0);
    QCOMPARE(Find<QComboBox>("cbVbrQuality")->currentIndex(), 5);
    QCOMPARE(Find<QSpinBox>("seAbrKbps")->value(), 192);
    QCOMPARE(Find<QComboBox>("cbAlgoQuality")->currentIndex(), 2);
    QCOMPARE(Find<TRadioGroup>("rgOutputMode")->ItemIndex(), 0);
    QCOMPARE(Find<QLineEdit>("edOutputFolder")->text(), QString());
    QCOMPARE(Find<QCheckBox>("chbKeepStructure")->isChecked(), true);
    QCOMPARE(Find<QCheckBox>("chbKeepBackup")->isChecked(), false);
    QCOMPARE(Find<QSpinBox>("seMinSaving")->value(), 5);
    QCOMPARE(Find<QCheckBox>("chbPreserveDate")->isChecked(), true);
    // The default job count comes from DefaultJobs() rather than a fixed number.
    QCOMPARE(Find<QSpinBox>("seJobs")->value(), DefaultJobs());
    QCOMPARE(Find<QCheckBox>("chkMirror")->isChecked(), false);
}

void FormSettingsTest::lameInfoFollowsLibrary()
{
    dlg->show();
    // show() fills this label too, so it follows loading and unloading only at the next show.
    QCOMPARE(Find<QLabel>("lblLameInfo")->text(), QString("LAME library is not loaded."));

    std::string error;
    // An empty path makes LoadLame use its usual search; this needs a LAME library on the machine
    // running the test, and error tells why loading failed.
    QVERIFY2(LoadLame("", error), error.c_str());
    Reshow();
    // The label joins the loaded version with the path it was loaded from.
    const QString expected = "Loaded: LAME " + QString::fromStdString(LameVersionText()) + " (" +
                             QString::fromStdString(LameLoadedPath()) + ")";
    QCOMPARE(Find<QLabel>("lblLameInfo")->text(), expected);
    QVERIFY(!LameVersionText().empty());
    QVERIFY(!LameLoadedPath().empty());

    UnloadLame();
    Reshow();
    QCOMPARE(Find<QLabel>("lblLameInfo")->text(), QString("LAME library is not loaded."));
}

namespace {

// Maps a column name to the field it is stored in, so table rows can name their setting; an
// unknown name stops the run through qFatal.
int SettingNamed(const QString& name)
{
    const TAppSettings& s = AppSettings();
    if (name == "minBitrate") {
        return s.scan.minBitrate;
    }
    if (name == "abrKbps") {
        return s.convert.abrKbps;
    }
    if (name == "minSavingPercent") {
        return s.convert.minSavingPercent;
    }
    qFatal("unknown setting");
}

} // namespace

void FormSettingsTest::numbersValidated_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("stored");

    // A spin box refuses a key that would make its number leave the range for good; a number it
    // can still grow into range (31 -> 310) stays while typing and goes back to the stored value
    // when the box loses the focus. The defaults are 256, 192 and 5.
    struct TRow
    {
        const char* name;
        const char* box;
        const char* setting;
        const char* typed;
        const char* shown; // the box's text once typing is done
        int stored;
    };
    // clang-format off
    const TRow rows[] = {
        {"min bitrate 400",         "seMinBitrate", "minBitrate",       "400",         "40",  40},
        {"min bitrate blanks",      "seMinBitrate", "minBitrate",       " 128 ",       "128", 128},
        {"min bitrate empty",       "seMinBitrate", "minBitrate",       "",            "",    256},
        {"min bitrate 31",          "seMinBitrate", "minBitrate",       "31",          "31",  256},
        {"min bitrate 32",          "seMinBitrate", "minBitrate",       "32",          "32",  32},
        {"min bitrate 320",         "seMinBitrate", "minBitrate",       "320",         "320", 320},
        {"min bitrate 321",         "seMinBitrate", "minBitrate",       "321",         "32",  32},
        {"abr letters",             "seAbrKbps",    "abrKbps",          "abc",         "",    192},
        {"abr digits then letters", "seAbrKbps",    "abrKbps",          "128k",        "128", 128},
        {"abr decimal",             "seAbrKbps",    "abrKbps",          "128.5",       "128", 128},
        {"abr huge",                "seAbrKbps",    "abrKbps",          "99999999999", "99",  99},
        {"saving 0",                "seMinSaving",  "minSavingPercent", "0",           "0",   0},
        {"saving 90",               "seMinSaving",  "minSavingPercent", "90",          "90",  90},
        {"saving 91",               "seMinSaving",  "minSavingPercent", "91",          "9",   9},
        {"saving -1",               "seMinSaving",  "minSavingPercent", "-1",          "1",   1},
        {"saving +7",               "seMinSaving",  "minSavingPercent", "+7",          "+7",  7},
    };
    // clang-format on
    for (const TRow& row : rows) {
        // Traced rows: for 400 the final 0 is refused because 400 exceeds 320, leaving 40; 31 is
        // below 32 but can still become 310, so its text stays and the setting keeps its default
        // 256; 128.5 loses the dot and then the 5, since 1285 is too large; -1 loses its sign
        // against a minimum of 0; letters leave the box empty, so ABR keeps 192.
        QTest::newRow(row.name) << row.box << row.setting << row.typed << row.shown << row.stored;
    }
}

void FormSettingsTest::numbersValidated()
{
    QFETCH(QString, box);
    QFETCH(QString, setting);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, stored);

    AppSettings().convert.encodeMode = emABR; // ABR, so that its bitrate box takes typing
    dlg->show();
    // The window must be active for the key clicks to reach the focused box.
    dlg->activateWindow();
    auto* spin = Find<QSpinBox>(box.toLatin1().constData());
    // Saving takes 0 to 90 and the two bitrate boxes 32 to 320; the rows depend on these ranges.
    QCOMPARE(spin->minimum(), box == "seMinSaving" ? 0 : 32);
    QCOMPARE(spin->maximum(), box == "seMinSaving" ? 90 : 320);
    spin->setFocus();
    // Selecting all and deleting leaves an empty box, so only the typed keys remain.
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Delete);
    QTest::keyClicks(spin, typed);
    QCOMPARE(spin->text(), shown);
    // Clicking OK ends the typing; stored is what then reached the settings.
    QTest::mouseClick(Find<QPushButton>("btnOk"), Qt::LeftButton);

    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QVERIFY(!dlg->isVisible());
    QCOMPARE(SettingNamed(setting), stored);
    // No row makes the dialog ask anything, not even those left out of range.
    QVERIFY(prompts->asked.isEmpty());
}

void FormSettingsTest::okStoresEveryControl()
{
    // A path is accepted only where a file exists, so one is written at this path in the temporary
    // folder.
    const std::string lame = dir->WriteFile("opt/lame/libmp3lame.so.0", "a library");
    dlg->show();
    // Blanks and a tab around the path are trimmed before storing.
    Find<QLineEdit>("edLamePath")->setText(QString::fromStdString("  " + lame + " \t"));
    Find<QCheckBox>("chbRecursive")->setChecked(false);
    Find<QCheckBox>("chbShowHidden")->setChecked(true);
    Find<QSpinBox>("seMinBitrate")->setValue(224);
    // Mouse clicks on the items, as a user would choose ABR and, below, the output folder.
    QTest::mouseClick(Find<TRadioGroup>("rgEncodeMode")->Item(1), Qt::LeftButton);
    Find<QComboBox>("cbVbrQuality")->setCurrentIndex(0);
    Find<QSpinBox>("seAbrKbps")->setValue(144);
    Find<QComboBox>("cbAlgoQuality")->setCurrentIndex(9);
    QTest::mouseClick(Find<TRadioGroup>("rgOutputMode")->Item(1), Qt::LeftButton);
    Find<QLineEdit>("edOutputFolder")->setText(" /music/out ");
    Find<QCheckBox>("chbKeepStructure")->setChecked(false);
    Find<QCheckBox>("chbKeepBackup")->setChecked(true);
    Find<QSpinBox>("seMinSaving")->setValue(20);
    Find<QCheckBox>("chbPreserveDate")->setChecked(false);
    Find<QSpinBox>("seJobs")->setValue(3);
    Find<QCheckBox>("chbOverwriteExisting")->setChecked(true);
    Find<QCheckBox>("chkMirror")->setChecked(true);
    QTest::mouseClick(Find<QPushButton>("btnOk"), Qt::LeftButton);

    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    const TAppSettings& s = AppSettings();
    QCOMPARE(s.general.lamePath, lame);
    QCOMPARE(s.general.recursive, false);
    QCOMPARE(s.scan.minBitrate, 224);
    QCOMPARE(s.scan.showHidden, true);
    QCOMPARE(s.convert.encodeMode, emABR);
    QCOMPARE(s.convert.vbrQuality, 0); // stored although the list is disabled under ABR
    QCOMPARE(s.convert.abrKbps, 144);
    QCOMPARE(s.convert.algoQuality, 9);
    QCOMPARE(s.convert.outputMode, omFolder);
    QCOMPARE(s.convert.outputFolder, std::string("/music/out"));
    QCOMPARE(s.convert.keepStructure, false);
    QCOMPARE(s.convert.keepBackup, true); // stored although disabled in output-folder mode
    QCOMPARE(s.convert.minSavingPercent, 20);
    QCOMPARE(s.convert.preserveDate, false);
    QCOMPARE(s.convert.jobs, 3);
    QCOMPARE(s.convert.overwriteExisting, true);
    QCOMPARE(s.convert.mirror, true);
    // Nothing is written to disk by the dialog itself.
    QCOMPARE(ReadFileBytes(*dir / "t.cfg"), std::string());
    // The mirror setting goes to the file under "convert" and comes back from it.
    AppSettings().Save();
    // The saved file is JSON text holding the entry as "mirror" : true.
    QVERIFY(ReadFileBytes(*dir / "t.cfg").find("\"mirror\" : true") != std::string::npos);
    // A fresh object with Load() reads the saved file back.
    InstallAppSettings(std::make_unique<TAppSettings>(*dir / "t.cfg"));
    AppSettings().Load();
    QCOMPARE(AppSettings().convert.mirror, true);
    dlg->show();
    QCOMPARE(Find<QCheckBox>("chkMirror")->isChecked(), true);
    Find<QCheckBox>("chkMirror")->setChecked(false);
    QTest::mouseClick(Find<QPushButton>("btnOk"), Qt::LeftButton);
    QCOMPARE(AppSettings().convert.mirror, false);

    // Back to replacing in place: the folder typed is still stored, though disabled.
    dlg->show();
    // Item 0 is replace in place, which disables the folder field but still stores what it holds.
    QTest::mouseClick(Find<TRadioGroup>("rgOutputMode")->Item(0), Qt::LeftButton);
    Find<QLineEdit>("edOutputFolder")->setText("/music/other");
    QTest::mouseClick(Find<QPushButton>("btnOk"), Qt::LeftButton);
    QCOMPARE(AppSettings().convert.outputMode, omReplace);
    QCOMPARE(AppSettings().convert.outputFolder, std::string("/music/other"));
}

void FormSettingsTest::emptyOutputFolderStoresNothing()
{
    // The whole settings as JSON text, so any stored change would show in the comparison.
    const std::string before = AppSettings().ToJSONText();
    dlg->show();
    Find<QLineEdit>("edLamePath")->setText("libmp3lame.so.0");
    Find<QSpinBox>("seMinBitrate")->setValue(128);
    Find<QCheckBox>("chbRecursive")->setChecked(false);
    ClickNode("Conversion");
    QTest::mouseClick(Find<TRadioGroup>("rgEncodeMode")->Item(1), Qt::LeftButton);
    QTest::mouseClick(Find<TRadioGroup>("rgOutputMode")->Item(1), Qt::LeftButton);
    // Only blanks and a tab, which count as empty.
    Find<QLineEdit>("edOutputFolder")->setText(" \t ");
    QTest::mouseClick(Find<QPushButton>("btnOk"), Qt::LeftButton);

    // One error message; the dialog stays open on the Output page with the folder field focused.
    QCOMPARE(prompts->asked.size(), 1);
    QCOMPARE(prompts->asked[0].what, QString("message-error"));
    QCOMPARE(prompts->asked[0].text, QString("Output folder is not set."));
    QVERIFY(dlg->isVisible());
    QCOMPARE(PageShown(), QString("tsOutput"));
    QCOMPARE(Find<QTreeWidget>("tree")->currentItem()->text(0), QString("Output"));
    QCOMPARE(dlg->focusWidget(), Find<QLineEdit>("edOutputFolder"));
    // A refusal stores nothing: the changes on the General, Scan and Conversion pages are not
    // stored either.
    QCOMPARE(AppSettings().ToJSONText(), before);

    // With a folder the same OK goes through and stores the other pages' changes too.
    Find<QLineEdit>("edOutputFolder")->setText("/music/out");
    QTest::mouseClick(Find<QPushButton>("btnOk"), Qt::LeftButton);
    // Still one: the second OK asked nothing.
    QCOMPARE(prompts->asked.size(), 1);
    QVERIFY(!dlg->isVisible());
    QCOMPARE(AppSettings().scan.minBitrate, 128);
    QCOMPARE(AppSettings().general.recursive, false);
    QCOMPARE(AppSettings().convert.outputFolder, std::string("/music/out"));
}

void FormSettingsTest::missingLamePathRefused()
{
    const std::string lame = dir->WriteFile("lib/libmp3lame.so.0", "a library");
    struct TCase
    {
        const char* name;
        QString typed;
        bool refused;
    };
    // Trimmed, "lib/ " names a folder, not a file, and is refused like a missing path; a bare name
    // and an empty field are accepted as they are.
    const TCase cases[] = {
        {"a path to nothing", QString::fromStdString(*dir / "nowhere/libmp3lame.so.0"), true},
        {"a folder's path with a blank", QString::fromStdString(*dir / "lib/ "), true},
        {"an existing file", QString::fromStdString(lame), false},
        {"a bare name for the loader's search", "libmp3lame.so.0", false},
        {"empty: the usual search", "  ", false},
    };
    for (const TCase& c : cases) {
        prompts->asked.clear();
        // Reset each round, so a refused path can be told apart from one stored earlier.
        AppSettings().general.lamePath = "before";
        AppSettings().scan.minBitrate = 256;
        dlg->show();
        ClickNode("Scan");
        // A change on another page, to show that a refusal stores nothing at all.
        Find<QSpinBox>("seMinBitrate")->setValue(128);
        Find<QLineEdit>("edLamePath")->setText(c.typed);
        QTest::mouseClick(Find<QPushButton>("btnOk"), Qt::LeftButton);
        if (c.refused) {
            QCOMPARE(prompts->asked.size(), 1);
            QCOMPARE(prompts->asked[0].text,
                     QStringLiteral("No LAME library at ") + c.typed.trimmed());
            QVERIFY2(dlg->isVisible(), c.name);
            QCOMPARE(PageShown(), QString("tsGeneral"));
            QCOMPARE(dlg->focusWidget(), Find<QLineEdit>("edLamePath"));
            QCOMPARE(AppSettings().general.lamePath, std::string("before"));
            QCOMPARE(AppSettings().scan.minBitrate, 256);
            // Closes the refused dialog so the next round shows it afresh.
            dlg->reject();
        } else {
            QVERIFY2(prompts->asked.isEmpty(), c.name);
            QVERIFY2(!dlg->isVisible(), c.name);
            // An empty field stores an empty path.
            QCOMPARE(QString::fromStdString(AppSettings().general.lamePath), c.typed.trimmed());
        }
    }
}

void FormSettingsTest::cancelDiscardsAndKeepsPage()
{
    // Not the default 256, so the reloaded box proves the dialog read the settings.
    AppSettings().scan.minBitrate = 200;
    const std::string before = AppSettings().ToJSONText();
    dlg->show();
    ClickNode("Scan");
    Find<QSpinBox>("seMinBitrate")->setValue(128);
    Find<QLineEdit>("edLamePath")->setText("/typed/lib.so");
    QTest::mouseClick(Find<TRadioGroup>("rgOutputMode")->Item(1), Qt::LeftButton);
    Find<QCheckBox>("chbPreserveDate")->setChecked(false);
    // Changes on three pages, all to be discarded.
    QTest::mouseClick(Find<QPushButton>("btnCancel"), Qt::LeftButton);

    QCOMPARE(dlg->result(), int(QDialog::Rejected));
    QVERIFY(!dlg->isVisible());
    QCOMPARE(AppSettings().ToJSONText(), before);

    dlg->show();
    // The page last chosen stays, while every control is read from the settings again.
    QCOMPARE(PageShown(), QString("tsScan"));
    QCOMPARE(Find<QTreeWidget>("tree")->currentItem()->text(0), QString("Scan"));
    QCOMPARE(Find<QSpinBox>("seMinBitrate")->value(), 200);
    QCOMPARE(Find<QLineEdit>("edLamePath")->text(), QString());
    QCOMPARE(Find<TRadioGroup>("rgOutputMode")->ItemIndex(), 0);
    QCOMPARE(Find<QCheckBox>("chbPreserveDate")->isChecked(), true);
    // With replace mode back, the folder field is disabled.
    QVERIFY(!Find<QLineEdit>("edOutputFolder")->isEnabled());
}

void FormSettingsTest::modeControls_data()
{
    QTest::addColumn<int>("encodeMode");
    QTest::addColumn<int>("outputMode");
    QTest::addColumn<bool>("viaClick");
    // Eight rows: two encode modes by two output modes, each reached either by showing or by
    // clicking; the ints serve both as enum values and as radio item indexes, 0 being VBR and
    // replace.
    for (int encode = 0; encode <= 1; ++encode) {
        for (int output = 0; output <= 1; ++output) {
            for (bool click : {false, true}) {
                QTest::addRow("encode %d output %d %s", encode, output, click ? "clicked" : "shown")
                    << encode << output << click;
            }
        }
    }
}

void FormSettingsTest::modeControls()
{
    QFETCH(int, encodeMode);
    QFETCH(int, outputMode);
    QFETCH(bool, viaClick);

    if (viaClick) {
        // Shown with the opposite modes, then the user clicks the items.
        AppSettings().convert.encodeMode = encodeMode == emVBR ? emABR : emVBR;
        AppSettings().convert.outputMode = outputMode == omReplace ? omFolder : omReplace;
        dlg->show();
        QTest::mouseClick(Find<TRadioGroup>("rgEncodeMode")->Item(encodeMode), Qt::LeftButton);
        QTest::mouseClick(Find<TRadioGroup>("rgOutputMode")->Item(outputMode), Qt::LeftButton);
    } else {
        AppSettings().convert.encodeMode = static_cast<TEncodeMode>(encodeMode);
        AppSettings().convert.outputMode = static_cast<TOutputMode>(outputMode);
        dlg->show();
    }

    const bool vbr = encodeMode == emVBR;
    const bool toFolder = outputMode == omFolder;
    struct TRow
    {
        const char* control;
        bool enabled;
    };
    // Each mode-dependent control follows its mode; the last five are always enabled.
    const TRow rows[] = {
        {"cbVbrQuality", vbr},
        {"lblVbrQuality", vbr},
        {"seAbrKbps", !vbr},
        {"lblAbrKbps", !vbr},
        {"edOutputFolder", toFolder},
        {"lblOutputFolder", toFolder},
        {"btnOutputBrowse", toFolder},
        {"chbKeepStructure", toFolder},
        {"chbOverwriteExisting", toFolder},
        {"chkMirror", toFolder},
        {"chbKeepBackup", !toFolder},
        {"seMinSaving", !toFolder},
        {"lblMinSaving", !toFolder},
        {"cbAlgoQuality", true},
        {"chbRecursive", true},
        {"chbPreserveDate", true},
        {"edLamePath", true},
        {"seMinBitrate", true},
    };
    for (const TRow& row : rows) {
        QVERIFY2(Find<QWidget>(row.control)->isEnabled() == row.enabled, row.control);
    }
}

void FormSettingsTest::browseDialogs()
{
    // Folder mode enables the output browse button.
    AppSettings().convert.outputMode = omFolder;
    dlg->show();
    auto* lamePath = Find<QLineEdit>("edLamePath");
    auto* folder = Find<QLineEdit>("edOutputFolder");
    lamePath->setText("/old/lib.so");

    // Cancelled dialogs leave the fields as they were.
    QTest::mouseClick(Find<QPushButton>("btnLameBrowse"), Qt::LeftButton);
    QCOMPARE(lamePath->text(), QString("/old/lib.so"));
    QTest::mouseClick(Find<QPushButton>("btnOutputBrowse"), Qt::LeftButton);
    QCOMPARE(folder->text(), QString());
    // The folder dialog started from the empty field.
    QCOMPARE(prompts->lastStart, QString());

    prompts->fileAnswer = "/usr/lib/x86_64-linux-gnu/libmp3lame.so.0";
    QTest::mouseClick(Find<QPushButton>("btnLameBrowse"), Qt::LeftButton);
    QCOMPARE(lamePath->text(), QString("/usr/lib/x86_64-linux-gnu/libmp3lame.so.0"));
    QCOMPARE(prompts->lastStart, QString()); // the library dialog gets no start folder

    folder->setText("/music/out");
    prompts->folderAnswer = "/music/smaller";
    QTest::mouseClick(Find<QPushButton>("btnOutputBrowse"), Qt::LeftButton);
    // The folder dialog starts at what the field holds.
    QCOMPARE(prompts->lastStart, QString("/music/out"));
    QCOMPARE(folder->text(), QString("/music/smaller"));

    QStringList asked;
    for (const auto& question : prompts->asked) {
        asked << question.what + ": " + question.text;
    }
    // The kind and text of each question in click order: four clicks, four questions.
    QCOMPARE(asked, (QStringList{"file: LAME library", "folder: Output folder",
                                 "file: LAME library", "folder: Output folder"}));
}

void FormSettingsTest::enterPressesOkEscapeCancels()
{
    // Modal, as the main window shows it. Enter in a field stores what was typed and closes; an
    // Escape ends exec() with Cancel and stores nothing.
    struct TCase
    {
        const char* name;
        Qt::Key key;
        int result;
        int32_t stored;
    };
    const TCase cases[] = {
        {"Return", Qt::Key_Return, QDialog::Accepted, 128},
        {"Enter on the keypad", Qt::Key_Enter, QDialog::Accepted, 160},
        {"Escape", Qt::Key_Escape, QDialog::Rejected, 160},
    };
    // Each case types 32 more than the one before: Return stores 128, keypad Enter stores 160, and
    // Escape leaves 160 although 192 was typed.
    int32_t typed = 128;
    for (const TCase& c : cases) {
        bool pressed = false;
        // exec() blocks, so the typing is queued to run inside its event loop; pressed shows that
        // it ran.
        QTimer::singleShot(0, dlg.get(), [&] {
            Find<QSpinBox>("seMinBitrate")->setValue(typed);
            QTest::keyClick(Find<QSpinBox>("seMinBitrate"), c.key);
            pressed = true;
        });
        // Ends the dialog with -1 after five seconds if the key did not, so the test fails instead
        // of hanging.
        QTimer::singleShot(5000, dlg.get(), [&] { dlg->done(-1); });
        QCOMPARE(dlg->exec(), c.result);
        QVERIFY2(pressed, c.name);
        QCOMPARE(AppSettings().scan.minBitrate, c.stored);
        typed += 32;
    }
}

QTEST_MAIN(FormSettingsTest)
#include "FormSettingsTest.moc"

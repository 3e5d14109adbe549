// The About box with the real LAME library, its licence text and the version reader.
#include "ui/dialogs/FormAbout.h"

#include "core/lame/LameLoader.h"
#include "support/TempDir.h"
#include "ui/dialogs/LicenceText.h"
#include "ui/dialogs/VersionInfo.h"
#include "ui/support/FindControl.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <stdexcept>

// Qt Test calls init before and cleanup after each private slot, so every test gets a fresh dialog
// and starts with LAME unloaded.
class FormAboutTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nameVersionAndBuild();
    void lameLineAtEachShowing();
    void licenceSectionsFramedInOrder();
    void licenceHoldsFullTexts();
    void licenceSectionsSayWhatTheyMust();
    void closes_data();
    void closes();
    void versionText_data();
    void versionText();

private:
    // Looks up a child of the current dialog by object name through FindControl; Label reads the
    // text of the found QLabel.
    template <class T> T* Find(const char* name) { return FindControl<T>(*dlg, name); }
    QString Label(const char* name) { return Find<QLabel>(name)->text(); }

    // Created in init and destroyed in cleanup before LAME is unloaded.
    std::unique_ptr<TfrmAbout> dlg;
};

namespace {

// Expected lblLame text whenever no LAME library is loaded.
const QString NotLoaded = QStringLiteral("LAME library not loaded (LGPL, see below)");

// The frame line: LicenceFrameWidth '=' characters. A frame is this rule, a non-empty title line,
// the rule again and an empty line.
QString Rule()
{
    return QString(LicenceFrameWidth, QLatin1Char('='));
}

// The titles of the framed sections, in order; fails the test on a malformed frame.
QStringList FrameTitles(const QString& text)
{
    // Example: "====", "Title", "====", "" adds "Title". The i += 3 together with the loop's ++i
    // steps past the whole frame, so its closing rule is not taken as a new opening.
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList titles;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != Rule()) {
            continue;
        }
        if (i + 3 >= lines.size() || lines[i + 2] != Rule() || !lines[i + 3].isEmpty() ||
            lines[i + 1].isEmpty()) {
            // A malformed frame returns a one-entry list naming its 1-based line, so the QCOMPARE
            // in the caller fails and shows where.
            return {QStringLiteral("malformed frame at line %1").arg(i + 1)};
        }
        titles << lines[i + 1];
        i += 3;
    }
    return titles;
}

// The section of the text whose frame carries title, up to the next frame.
QString Section(const QString& text, const QString& title)
{
    // The body starts after the frame's empty line and runs to the next rule, or to the end of the
    // text for the last section; an absent title gives an empty string.
    const QString head = Rule() + "\n" + title + "\n" + Rule() + "\n\n";
    const qsizetype start = text.indexOf(head);
    if (start < 0) {
        return QString();
    }
    const qsizetype body = start + head.size();
    const qsizetype next = text.indexOf(Rule(), body);
    return text.mid(body, next < 0 ? -1 : next - body);
}

// Reads a licence file from the source tree under data/licenses; an unreadable file gives an empty
// string, which the size checks in licenceHoldsFullTexts then reject.
QString RepositoryLicence(const char* name)
{
    return QString::fromStdString(
        ReadFileBytes(std::string(VT_SOURCE_DIR) + "/data/licenses/" + name));
}

} // namespace

// Unloading before the dialog is built keeps a library loaded by an earlier test from showing up
// in this one.
void FormAboutTest::init()
{
    UnloadLame();
    dlg = std::make_unique<TfrmAbout>();
}

// The dialog is destroyed before LAME is unloaded.
void FormAboutTest::cleanup()
{
    dlg.reset();
    UnloadLame();
}

void FormAboutTest::nameVersionAndBuild()
{
    dlg->show();
    // The name line carries the compile-time VT_VERSION.
    QCOMPARE(Label("lblAppName"), QString("Vellumtrack " VT_VERSION));
    QVERIFY(Find<QLabel>("lblAppName")->font().bold());
    QCOMPARE(Label("lblInfo"), QString("Re-encodes MP3 files to VBR / ABR (LAME)"));
    // The build date in the locale's words (the year whole, no slashed stamp), and no shouted
    // build type: the tests' build is a developer's one and says so plainly.
    const QRegularExpression stamp(R"(^Built on [^/]*\d{4}[^/]* at \d{1,2}[^/]*\d{2}.*$)");
    QVERIFY2(stamp.match(Label("lblBuildTimestamp")).hasMatch(),
             qPrintable(Label("lblBuildTimestamp")));
    QVERIFY2(Label("lblBuildType").endsWith(" build"), qPrintable(Label("lblBuildType")));
    // An all-upper-case build type line is rejected.
    QVERIFY(Label("lblBuildType") != Label("lblBuildType").toUpper());
    QVERIFY(!Find<QLabel>("lblIcon")->pixmap().isNull());
    // In the dialog's fixed size every line is whole: no label is narrower than its text.
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    // Sizes are checked only after the window is exposed, so each label already has its final
    // geometry.
    for (const char* name :
         {"lblAppName", "lblInfo", "lblBuildTimestamp", "lblBuildType", "lblCopyright"}) {
        const QLabel* label = Find<QLabel>(name);
        QVERIFY2(label->width() >= label->sizeHint().width(), name);
        QVERIFY2(label->geometry().right() < dlg->width(), name);
    }
    QCOMPARE(dlg->windowTitle(), QString("About Vellumtrack"));
    QVERIFY(Label("lblCopyright").contains("GNU GPL 3 or later"));
    // The memo shows exactly LicenceText and cannot be edited.
    QCOMPARE(Find<QPlainTextEdit>("memoLicenses")->toPlainText(), LicenceText());
    QVERIFY(Find<QPlainTextEdit>("memoLicenses")->isReadOnly());
}

// The LAME line is checked at each showing: not loaded, loaded, then unloaded again. The hide()
// calls make every check follow a fresh show().
void FormAboutTest::lameLineAtEachShowing()
{
    dlg->show();
    QCOMPARE(Label("lblLame"), NotLoaded);
    dlg->hide();

    std::string error;
    // LoadLame must succeed; if it does not, its error text becomes the failure message.
    QVERIFY2(LoadLame("", error), error.c_str());
    dlg->show();
    // Expected form: "LAME", the library's version text, "(LGPL) - ", then the path it was loaded
    // from.
    const QString loaded = "LAME " + QString::fromStdString(LameVersionText()) + " (LGPL) - " +
                           QString::fromStdString(LameLoadedPath());
    QCOMPARE(Label("lblLame"), loaded);
    QVERIFY(Label("lblLame").contains("libmp3lame"));
    dlg->hide();

    // Unloaded since the last showing (as a reload that fails leaves it).
    UnloadLame();
    dlg->show();
    QCOMPARE(Label("lblLame"), NotLoaded);
}

// Checks the frame titles and their order, the preface before the first rule, and that the whole
// text is printable ASCII with '\n' line ends and more than 50000 characters.
void FormAboutTest::licenceSectionsFramedInOrder()
{
    const QString text = LicenceText();
    QCOMPARE(FrameTitles(text), (QStringList{"LAME - the MP3 encoding and decoding library",
                                             "GNU Lesser General Public License, version 2.1",
                                             "GNU Library General Public License, version 2",
                                             "Libraries Vellumtrack is built with"}));
    // The notice and the heading come before the first frame.
    const QString before = text.left(text.indexOf(Rule()));
    QVERIFY(before.startsWith("Vellumtrack " VT_VERSION "\n"));
    QVERIFY(before.contains("LICENCES OF CODE FROM OTHERS"));
    // The program's own licence is named before the licences of others.
    QVERIFY(before.simplified().contains(
        "GNU General Public License as published by the Free Software Foundation, either "
        "version 3 of the License, or (at your option) any later version"));
    QVERIFY(before.simplified().contains("uses the LAME library described below"));

    // Every character must be below 128 and either at least 32 or a newline, so tabs, form feeds
    // and carriage returns all fail.
    for (const QChar c : text) {
        QVERIFY2(c.unicode() < 128 && (c.unicode() >= 32 || c == '\n'),
                 qPrintable(QString("character %1").arg(c.unicode())));
    }
    QVERIFY(text.endsWith('\n'));
    QVERIFY(!text.contains('\r'));
    QVERIFY(text.size() > 50000);
}

// Each licence section must equal the matching file in the source tree once both are trimmed and
// the form feeds are removed from the file.
void FormAboutTest::licenceHoldsFullTexts()
{
    const QString text = LicenceText();
    struct TRow
    {
        const char* file;
        const char* title;
        const char* firstLine;
    };
    const TRow rows[] = {
        {"LGPL-2.1", "GNU Lesser General Public License, version 2.1",
         "GNU LESSER GENERAL PUBLIC LICENSE"},
        {"LGPL-2", "GNU Library General Public License, version 2",
         "GNU LIBRARY GENERAL PUBLIC LICENSE"},
    };
    for (const TRow& row : rows) {
        const QString full = RepositoryLicence(row.file);
        // The size and text checks make sure the repository file really is the full licence before
        // it is compared.
        QVERIFY2(full.size() > 20000, row.file);
        QVERIFY2(full.contains(row.firstLine), row.file);
        QVERIFY2(full.contains("END OF TERMS AND CONDITIONS"), row.file);
        // Page breaks become empty lines; nothing else changes.
        QCOMPARE(Section(text, row.title).trimmed(), QString(full).remove('\f').trimmed());
    }
}

// Each phrase must appear in its section after simplified() has collapsed runs of whitespace into
// single spaces.
void FormAboutTest::licenceSectionsSayWhatTheyMust()
{
    const QString text = LicenceText();
    // Line breaks fall where the layout puts them: compare with single blanks.
    const QString lame = Section(text, "LAME - the MP3 encoding and decoding library").simplified();
    const QString builtWith = Section(text, "Libraries Vellumtrack is built with").simplified();
    struct TRow
    {
        // References the two local strings above, which outlive the rows.
        const QString& section;
        const char* phrase;
    };
    const TRow rows[] = {
        {lame, "loaded at run time from a separate library file"},
        {lame, "replaced with another build of LAME"},
        {lame, "contains no LAME code"},
        {lame, "either version 2 of the License, or (at your option) any later version"},
        {lame, "version 2.1 or (at your option) any later version"},
        {lame, "WITHOUT ANY WARRANTY"},
        {lame, "https://lame.sourceforge.io/"},
        {lame, "LAME 3.100"},
        {lame, "The Windows download of Vellumtrack carries libmp3lame-0.dll"},
        {lame, "source package \"lame\" (version 3.100-6"},
        {lame, "--host=x86_64-w64-mingw32 --disable-frontend"},
        {lame, "patent licences"},
        {builtWith, "Qt 6"},
        {builtWith, "GNU Lesser General Public License, version 3 (LGPL 3)"},
        {builtWith, "https://code.qt.io/"},
        {builtWith, "Qt 6.4.2 as Debian 12 publishes it"},
        {builtWith, "The C++ run-time library"},
        {builtWith, "GCC Runtime Library Exception"},
        {builtWith, "simdjson"},
        {builtWith, "Apache License, version 2.0"},
        {builtWith, "https://github.com/simdjson/simdjson"},
    };
    for (const TRow& row : rows) {
        QVERIFY2(row.section.contains(row.phrase), row.phrase);
    }
}

// Four ways to close the dialog: Escape from the memo or the OK button rejects it; Return in the
// memo or a click on OK accepts it.
void FormAboutTest::closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Escape in the licence text") << "escape-memo" << int(QDialog::Rejected);
    QTest::newRow("Escape on OK") << "escape-ok" << int(QDialog::Rejected);
    QTest::newRow("Enter in the licence text") << "enter-memo" << int(QDialog::Accepted);
    QTest::newRow("OK clicked") << "click-ok" << int(QDialog::Accepted);
}

void FormAboutTest::closes()
{
    QFETCH(QString, how);
    QFETCH(int, result);

    dlg->show();
    auto* memo = Find<QPlainTextEdit>("memoLicenses");
    auto* ok = Find<QPushButton>("btnOk");
    // Focus starts in the read-only memo, so the Return case checks that Return typed there still
    // closes the dialog as accepted.
    memo->setFocus();
    if (how == "escape-memo") {
        QTest::keyClick(memo, Qt::Key_Escape);
    } else if (how == "escape-ok") {
        QTest::keyClick(ok, Qt::Key_Escape);
    } else if (how == "enter-memo") {
        QTest::keyClick(memo, Qt::Key_Return);
    } else {
        QTest::mouseClick(ok, Qt::LeftButton);
    }
    // Every way of closing must hide the dialog and leave the expected result code.
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->result(), result);
    // The text is not changed by the keys.
    QCOMPARE(memo->toPlainText(), LicenceText());
}

// Valid texts have two to four dot-separated decimal parts, each 0..65535, and missing parts read
// as 0 (for example "2.5" gives 2, 5, 0, 0). Empty parts, signs, letters, blanks and values above
// 65535 are invalid.
void FormAboutTest::versionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("numbers");

    QTest::newRow("three parts") << "0.1.0" << true << QList<int>{0, 1, 0, 0};
    QTest::newRow("four parts") << "1.2.3.4" << true << QList<int>{1, 2, 3, 4};
    QTest::newRow("two parts") << "2.5" << true << QList<int>{2, 5, 0, 0};
    QTest::newRow("largest") << "65535.65535.65535.65535" << true
                             << QList<int>{65535, 65535, 65535, 65535};
    QTest::newRow("empty") << "" << false << QList<int>{};
    QTest::newRow("one part") << "7" << false << QList<int>{};
    QTest::newRow("five parts") << "1.2.3.4.5" << false << QList<int>{};
    QTest::newRow("too large") << "65536.0.0" << false << QList<int>{};
    QTest::newRow("letters") << "1.x.0" << false << QList<int>{};
    QTest::newRow("empty part") << "1..0" << false << QList<int>{};
    QTest::newRow("trailing dot") << "1.0." << false << QList<int>{};
    QTest::newRow("sign") << "-1.0.0" << false << QList<int>{};
    QTest::newRow("blank") << " 1.0.0" << false << QList<int>{};
}

// An invalid text must make the TVersionInfo constructor throw std::invalid_argument; a valid one
// must yield the four numbers through FixedFileInfo.
void FormAboutTest::versionText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QList<int>, numbers);

    if (!valid) {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TVersionInfo(text.toStdString()));
        return;
    }
    const TFixedFileInfo info = TVersionInfo(text.toStdString()).FixedFileInfo();
    QCOMPARE((QList<int>{info.major, info.minor, info.release, info.build}), numbers);
}

// Creates the application object Qt Test needs for widgets, then runs every private slot.
QTEST_MAIN(FormAboutTest)
#include "FormAboutTest.moc"

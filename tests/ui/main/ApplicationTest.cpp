// Guarded handlers: an exception out of an event handler is shown after the handler's final
// steps ran, and the program goes on.
#include "ui/main/Application.h"

#include "ui/main/ScopeExit.h"
#include "ui/support/ScriptedPrompts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QtTest>

#include <stdexcept>

class ApplicationTest : public QObject
{
    Q_OBJECT
private slots:
    void exceptionFromHandlerIsShownAfterFinalSteps();
    void iconIsDrawnAtEverySize();
    void editBoxesGetAFontThatFitsTheirLine();
};

void ApplicationTest::exceptionFromHandlerIsShownAfterFinalSteps()
{
    TScriptedPrompts prompts;
    QPushButton button(QStringLiteral("Go"));
    button.show();
    bool finalStepsRan = false;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        RunGuarded([&] {
            ++clicks;
            TScopeExit finalSteps([&] { finalStepsRan = true; });
            throw std::runtime_error("disk on fire");
        });
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(finalStepsRan);
    QCOMPARE(prompts.asked.size(), 1);
    QCOMPARE(prompts.asked[0].what, QStringLiteral("message-error"));
    QCOMPARE(prompts.asked[0].text, QStringLiteral("disk on fire"));
    // The program goes on: the next click is handled as usual.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(prompts.asked.size(), 2);
}

// The window icon is the scalable drawing: it must render sharp at the sizes of a title bar, a
// task bar and a launcher, which needs the SVG icon engine at run time.
void ApplicationTest::iconIsDrawnAtEverySize()
{
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    for (const int size : {16, 32, 48, 256}) {
        const QPixmap pixmap = icon.pixmap(size, size);
        QCOMPARE(pixmap.size(), QSize(size, size));
        // The middle of the sheet is drawn, not left transparent.
        QVERIFY(qAlpha(pixmap.toImage().pixel(size / 2, size / 2)) > 0);
    }
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.vellumtrack.Vellumtrack"));
}

namespace {

// The dark pixels of a line edit showing text, drawn in font: none when the text is drawn out of
// the box.
int InkOfLineEdit(const QFont& font)
{
    QLineEdit edit(QStringLiteral("C:\\Music 256"));
    edit.setFont(font);
    edit.resize(240, edit.sizeHint().height());
    QImage image(edit.size(), QImage::Format_RGB32);
    edit.render(&image);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            ink += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
        }
    }
    return ink;
}

} // namespace

// Without the desktop's dialog font, a system may stand in a font whose glyphs reach far above
// and below its line (a mathematics font, under wine without the Windows fonts): edit boxes then
// centre their text out of sight. The application font is then replaced by an installed one that
// fits, at the same size; one that fits stays as it is.
void ApplicationTest::editBoxesGetAFontThatFitsTheirLine()
{
    QVERIFY(FontFitsItsLine(QApplication::font()));
    for (const QString& family : QFontDatabase::families()) {
        QFont font(family);
        font.setPointSizeF(9);
        const QFont usable = UsableInterfaceFont(font);
        QVERIFY2(FontFitsItsLine(usable), qPrintable(family));
        QVERIFY2(usable.pointSizeF() == 9.0, qPrintable(family));
        if (FontFitsItsLine(font)) {
            QVERIFY2(usable == font, qPrintable(family));
        }
        QVERIFY2(InkOfLineEdit(usable) > 0, qPrintable(family));
    }
}

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ApplicationTest.moc"

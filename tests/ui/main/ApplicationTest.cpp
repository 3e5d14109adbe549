// Guarded handlers: an exception out of an event handler is shown after the handler's final
// steps ran, and the program goes on.
#include "ui/main/Application.h"

#include "ui/main/ScopeExit.h"
#include "ui/support/ScriptedPrompts.h"

#include <QIcon>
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

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ApplicationTest.moc"

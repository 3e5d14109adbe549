// The questions of the window as the user meets them: the real message boxes, answered by keys.
#include "ui/Prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class PromptsTest : public QObject
{
    Q_OBJECT

private slots:
    void returnAndEscapeAnswerNo();
};

namespace {

// Presses key in the question box once it is shown, and records which button was its default.
void AnswerWithKey(int key, QString* defaultButton)
{
    QTimer::singleShot(0, [key, defaultButton] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        if (QPushButton* button = box->defaultButton()) {
            *defaultButton = button->text().remove(QLatin1Char('&'));
        }
        QTest::keyClick(box, static_cast<Qt::Key>(key));
    });
}

} // namespace

void PromptsTest::returnAndEscapeAnswerNo()
{
    struct TCase
    {
        const char* name;
        int key;
    };
    const TCase cases[] = {
        {"Return", Qt::Key_Return},
        {"Enter on the keypad", Qt::Key_Enter},
        {"Escape", Qt::Key_Escape},
    };
    for (const TCase& c : cases) {
        QString defaultButton;
        AnswerWithKey(c.key, &defaultButton);
        const bool answer = Prompts().Confirm(nullptr, QStringLiteral("Replace 3 songs in place?"));
        QVERIFY2(!answer, c.name);
        QCOMPARE(defaultButton, QStringLiteral("No"));
    }
}

QTEST_MAIN(PromptsTest)
#include "PromptsTest.moc"

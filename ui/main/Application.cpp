#include "ui/main/Application.h"

#include "ui/Prompts.h"

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Vellumtrack"));
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowUnhandledException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowUnhandledException(QStringLiteral("Unknown exception."));
    }
    return false;
}

void ShowUnhandledException(const QString& message)
{
    // The box pumps messages itself; a second exception meanwhile is not shown on top of it.
    static bool showing = false;
    if (showing) {
        return;
    }
    showing = true;
    Prompts().Message(QApplication::activeWindow(), pkError, message);
    showing = false;
}

void RunGuarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowUnhandledException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowUnhandledException(QStringLiteral("Unknown exception."));
    }
}

#include "ui/main/Application.h"

#include "ui/Prompts.h"

#include <QIcon>

#include <exception>

// Outside any namespace: the resource initialiser must be declared at global scope. The icon
// lives in a static library, whose unreferenced resource would be dropped by the linker.
static void InitIconResources()
{
    Q_INIT_RESOURCE(appicon);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Vellumtrack"));
    // Wayland compositors and task bars match the window to its desktop entry by this name.
    setDesktopFileName(QStringLiteral("org.vellumtrack.Vellumtrack"));
    InitIconResources();
    setWindowIcon(QIcon(QStringLiteral(":/icons/vellumtrack.svg")));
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

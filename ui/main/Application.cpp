#include "ui/main/Application.h"

#include "ui/Prompts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>

#include <algorithm>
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
    // A system without the desktop's dialog font (wine without the Windows fonts) may hand out a
    // font whose text the edit boxes would draw out of sight.
    setFont(UsableInterfaceFont(font()));
}

bool FontFitsItsLine(const QFont& font)
{
    const QFontMetrics metrics(font);
    // Letters with ascenders and descenders, digits and a path's signs, as the boxes show.
    const QRect bounds = metrics.boundingRect(QStringLiteral("Folder: C:\\Music 256 kbps, gjpqy"));
    return bounds.height() <= 2 * metrics.height();
}

QFont UsableInterfaceFont(const QFont& font)
{
    if (FontFitsItsLine(font)) {
        return font;
    }
    QStringList families = {QStringLiteral("Segoe UI"),
                            QStringLiteral("Tahoma"),
                            QStringLiteral("Microsoft Sans Serif"),
                            QStringLiteral("Arial"),
                            QStringLiteral("Noto Sans"),
                            QStringLiteral("Liberation Sans"),
                            QStringLiteral("DejaVu Sans")};
    const QStringList installed = QFontDatabase::families();
    families.erase(
        std::remove_if(families.begin(), families.end(),
                       [&installed](const QString& f) { return !installed.contains(f); }),
        families.end());
    families.append(installed);
    for (const QString& family : families) {
        QFont candidate = font;
        candidate.setFamilies({family});
        if (QFontInfo(candidate).family() == family && FontFitsItsLine(candidate)) {
            return candidate;
        }
    }
    return font;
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

// The application object: an exception that escapes an event handler is shown in an error box,
// the way a toolkit's default handler would, and the program goes on. notify is the last resort;
// handlers catch at their own boundary through RunGuarded.
#pragma once

#include <QApplication>
#include <QFont>

#include <functional>

class TApplication final : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Whether text in font draws inside the line its metrics promise: a font whose glyphs reach far
// above or below its line height (a mathematics font standing in for a missing dialog font) makes
// line edits, spin boxes and editable combo boxes centre their text line out of their box.
bool FontFitsItsLine(const QFont& font);
// font when it fits its line; otherwise the same size in the first family that does (the
// desktops' own dialog fonts first, then any installed one). font itself when none does.
QFont UsableInterfaceFont(const QFont& font);

// Shows the message of an exception that reached the application boundary.
void ShowUnhandledException(const QString& message);

// Runs an event handler and shows an exception that escapes it, so that the exception never
// unwinds through the toolkit's own frames (which are not built to be unwound: their objects
// would leak). Every handler of the windows is connected through this.
void RunGuarded(const std::function<void()>& handler);

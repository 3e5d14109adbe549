// The application object: an exception that escapes an event handler is shown in an error box,
// the way a toolkit's default handler would, and the program goes on.
#pragma once

#include <QApplication>

class TApplication final : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the message of an exception that reached the application boundary.
void ShowUnhandledException(const QString& message);

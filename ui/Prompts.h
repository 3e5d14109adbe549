// Message boxes and file dialogs behind one small interface, so that tests can answer them.
#pragma once

#include <QString>

class QWidget;

enum TPromptKind
{
    pkInformation, // a plain box with OK
    pkError        // an error box with OK
};

class TUserPrompts
{
public:
    virtual ~TUserPrompts() = default;
    virtual void Message(QWidget* parent, TPromptKind kind, const QString& text) = 0;
    // A confirmation with Yes and No, Yes the default; true for Yes.
    virtual bool Confirm(QWidget* parent, const QString& text) = 0;
    // A folder dialog; empty when cancelled. Paths come back with the system's own delimiters
    // (backslashes on Windows), as the rest of the program writes them.
    virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;
    // A file-open dialog; empty when cancelled.
    virtual QString ChooseFile(QWidget* parent, const QString& title, const QString& start,
                               const QString& filter) = 0;
    // A file-save dialog, which asks before an existing file is replaced; empty when cancelled.
    virtual QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& start,
                                   const QString& filter) = 0;
};

// The prompts the windows use: the Qt dialogs unless a test installed its own.
TUserPrompts& Prompts();
// Installs prompts (not owned); nullptr restores the Qt dialogs.
void SetPrompts(TUserPrompts* prompts);

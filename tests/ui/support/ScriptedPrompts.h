// Prompts for tests: records every question and answers from a script.
#pragma once

#include "ui/Prompts.h"

#include <QString>
#include <QStringList>

// Constructing it installs it as the program's prompts, and destroying it sets them back to the Qt
// dialogs. Each answer is a plain field that a test sets before the window asks.
class TScriptedPrompts final : public TUserPrompts
{
public:
    struct TAsked
    {
        QString what; // "message-info", "message-error", "confirm", "folder", "file", "save"
        QString text; // the message, or the dialog's title
    };

    // A later instance replaces an earlier one. The destructor always restores the Qt dialogs.
    TScriptedPrompts() { SetPrompts(this); }
    ~TScriptedPrompts() override { SetPrompts(nullptr); }

    void Message(QWidget*, TPromptKind kind, const QString& text) override
    {
        asked.append({kind == pkError ? "message-error" : "message-info", text});
    }
    bool Confirm(QWidget*, const QString& text) override
    {
        asked.append({"confirm", text});
        // Defaults to true, so a confirmation goes ahead unless a test sets this to false.
        return confirmAnswer;
    }
    QString ChooseFolder(QWidget*, const QString& title, const QString& start) override
    {
        asked.append({"folder", title});
        lastStart = start;
        return folderAnswer;
    }
    // The filter is not recorded here; only ChooseSaveFile keeps it in lastFilter.
    QString ChooseFile(QWidget*, const QString& title, const QString& start,
                       const QString&) override
    {
        asked.append({"file", title});
        lastStart = start;
        return fileAnswer;
    }
    QString ChooseSaveFile(QWidget*, const QString& title, const QString& start,
                           const QString& filter) override
    {
        asked.append({"save", title});
        lastStart = start;
        lastFilter = filter;
        return saveAnswer;
    }

    // In the order the window asked, so a test can check both the questions and their sequence.
    QList<TAsked> asked;
    bool confirmAnswer = true;
    QString folderAnswer;
    QString fileAnswer;
    QString saveAnswer;
    QString lastFilter;
    QString lastStart;
};

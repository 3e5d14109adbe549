/*
 * Provides the Qt message boxes and file dialogs behind TUserPrompts. It also keeps a file-level
 * pointer that lets another implementation take their place. Prompts() reads that pointer on every
 * call, so SetPrompts takes effect from the next prompt on. The pointer is never owned or deleted
 * here.
 */
#include "ui/Prompts.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace {

class TQtPrompts final : public TUserPrompts
{
public:
    void Message(QWidget* parent, TPromptKind kind, const QString& text) override
    {
        if (kind == pkError) {
            // The box has an empty title, so all of its meaning is in the text.
            QMessageBox::critical(parent, QString(), text, QMessageBox::Ok);
        } else {
            QMessageBox::information(parent, QString(), text, QMessageBox::Ok);
        }
    }

    // A question guards something that cannot be taken back (replacing songs without a backup):
    // Return and Escape both answer No, so only a deliberate Yes goes ahead.
    bool Confirm(QWidget* parent, const QString& text) override
    {
        return QMessageBox::question(parent, QString(), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }

    QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) override
    {
        // The dialog returns an empty string on cancel, and an empty string stays empty after the
        // separators are converted.
        return QDir::toNativeSeparators(QFileDialog::getExistingDirectory(parent, title, start));
    }

    QString ChooseFile(QWidget* parent, const QString& title, const QString& start,
                       const QString& filter) override
    {
        return QDir::toNativeSeparators(QFileDialog::getOpenFileName(parent, title, start, filter));
    }

    QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& start,
                           const QString& filter) override
    {
        return QDir::toNativeSeparators(QFileDialog::getSaveFileName(parent, title, start, filter));
    }
};

// Null means no test prompts are installed; SetPrompts only stores the pointer.
TUserPrompts* installed = nullptr;

} // namespace

TUserPrompts& Prompts()
{
    // Built on first use and kept for the rest of the program. It is returned whenever nothing is
    // installed.
    static TQtPrompts qtPrompts;
    return installed != nullptr ? *installed : qtPrompts;
}

void SetPrompts(TUserPrompts* prompts)
{
    installed = prompts;
}

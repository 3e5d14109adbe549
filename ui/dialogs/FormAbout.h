// The About box: name and version, build stamp and type, the LAME library's state, licence texts.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TfrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void FormCreate();
    void FormShow();
    void FitLicenceFont();
    bool FormKeyDown(int key);
    void btnOkClick();

    QLabel* lblIcon = nullptr;
    QLabel* lblAppName = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblLame = nullptr;
    QLabel* lblBuildTimestamp = nullptr;
    QLabel* lblBuildType = nullptr;
    QPlainTextEdit* memoLicenses = nullptr;
    QPushButton* btnOk = nullptr;
};

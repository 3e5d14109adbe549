// The Settings dialog: edits the library path, scanning and conversion settings of AppSettings().
#pragma once

#include "core/convert/ConvertOptions.h"

#include <QDialog>
#include <QString>

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QWidget;
class TRadioGroup;

// The items of cbVbrQuality, indexed by the LAME -V value: one for each value the option takes.
constexpr size_t VbrQualityCount = OptionInfo(opVbrQuality).range.hi + 1;
static_assert(OptionInfo(opVbrQuality).range.lo == 0, "an item's index is its value");
extern const std::array<const char*, VbrQualityCount> VbrQualityNames;

// Removes the characters with codes 0 to 32 from both ends.
QString TrimControls(const QString& text);

class TfrmSettings : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget* parent = nullptr);

    // Makes page the only visible and active page.
    void ShowPage(QWidget* page);
    // Enables the controls that depend on the encoding and output modes.
    void UpdateModeControls();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void treeSelectionChanged();
    void rgEncodeModeClick();
    void rgOutputModeClick();
    void btnLameBrowseClick();
    void btnOutputBrowseClick();
    void btnOkClick();

    void CreateFrame();
    QWidget* CreateGeneralPage();
    QWidget* CreateScanPage();
    QWidget* CreateConversionPage();
    QWidget* CreateOutputPage();
    bool LamePathMissing();
    bool OutputFolderMissing();
    void StoreSettings();

    QTreeWidget* tree = nullptr;
    QStackedWidget* pages = nullptr;
    QWidget* tsGeneral = nullptr;
    QWidget* tsScan = nullptr;
    QWidget* tsConversion = nullptr;
    QWidget* tsOutput = nullptr;
    QWidget* pnlBottom = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    QLabel* lblLamePath = nullptr;
    QLineEdit* edLamePath = nullptr;
    QPushButton* btnLameBrowse = nullptr;
    QLabel* lblLameInfo = nullptr;
    QCheckBox* chbRecursive = nullptr;
    QCheckBox* chbShowHidden = nullptr;

    QLabel* lblMinBitrate = nullptr;
    QSpinBox* seMinBitrate = nullptr;

    TRadioGroup* rgEncodeMode = nullptr;
    QLabel* lblVbrQuality = nullptr;
    QComboBox* cbVbrQuality = nullptr;
    QLabel* lblAbrKbps = nullptr;
    QSpinBox* seAbrKbps = nullptr;
    QLabel* lblAlgoQuality = nullptr;
    QLabel* lblJobs = nullptr;
    QSpinBox* seJobs = nullptr;
    QComboBox* cbAlgoQuality = nullptr;
    QLabel* lblModeInfo = nullptr;

    TRadioGroup* rgOutputMode = nullptr;
    QGroupBox* grpReplace = nullptr;
    QGroupBox* grpFolder = nullptr;
    QLabel* lblOutputFolder = nullptr;
    QLineEdit* edOutputFolder = nullptr;
    QPushButton* btnOutputBrowse = nullptr;
    QCheckBox* chbKeepStructure = nullptr;
    QCheckBox* chbKeepBackup = nullptr;
    QCheckBox* chbOverwriteExisting = nullptr;
    QCheckBox* chkMirror = nullptr;
    QLabel* lblMinSaving = nullptr;
    QSpinBox* seMinSaving = nullptr;
    QCheckBox* chbPreserveDate = nullptr;

    bool centred_ = false;
};

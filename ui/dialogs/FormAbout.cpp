#include "ui/dialogs/FormAbout.h"

#include "core/lame/LameLoader.h"
#include "ui/Named.h"
#include "ui/dialogs/BuildStamp.h"
#include "ui/dialogs/LicenceText.h"
#include "ui/dialogs/VersionInfo.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include <exception>

// The icon sits in this library's resources, which a static library loads only when asked by name
// (outside any namespace, as the macro requires).
static void LoadIconResource()
{
    Q_INIT_RESOURCE(appicon);
}

namespace {

constexpr int ClientWidth = 544;
constexpr int ClientHeight = 364;
constexpr int LicenceColumns = 72;
constexpr double MinLicencePointSize = 6.5;

// " major.minor.release", or nothing when the version cannot be read.
QString VersionSuffix()
{
    try {
        const TFixedFileInfo info = TVersionInfo().FixedFileInfo();
        return QStringLiteral(" %1.%2.%3").arg(info.major).arg(info.minor).arg(info.release);
    } catch (const std::exception&) {
        return QString();
    }
}

// "Built on <date> at <time>" in the words and order of the user's locale; the stamp as written
// when it cannot be read.
QString BuiltText(const char* stamp)
{
    const QDateTime when =
        QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyy/MM/dd, HH:mm:ss"));
    if (!when.isValid()) {
        return QStringLiteral("Built ") + QString::fromLatin1(stamp);
    }
    const QLocale locale = QLocale::system();
    return QStringLiteral("Built on %1 at %2")
        .arg(locale.toString(when.date(), QLocale::LongFormat),
             locale.toString(when.time(), QLocale::ShortFormat));
}

// Nothing for the build that users get; a plain word for a developer's build.
QString BuildTypeText(const QString& type)
{
    return type.compare(QStringLiteral("Release"), Qt::CaseInsensitive) == 0
               ? QString()
               : type + QStringLiteral(" build");
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Vellumtrack"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    CreateControls();
    FormCreate();
}

void TfrmAbout::CreateControls()
{
    LoadIconResource();
    lblIcon = Named(new QLabel(this), "lblIcon");
    lblIcon->setPixmap(QIcon(QStringLiteral(":/icons/vellumtrack.svg")).pixmap(48, 48));
    lblAppName = Named(new QLabel(this), "lblAppName");
    QFont bold = lblAppName->font();
    bold.setBold(true);
    lblAppName->setFont(bold);
    lblInfo = Named(new QLabel(QStringLiteral("Re-encodes MP3 files to VBR / ABR (LAME)"), this),
                    "lblInfo");
    lblCopyright =
        Named(new QLabel(
                  QStringLiteral(
                      "Copyright (C) 2026 the Vellumtrack developers. Licence: GNU GPL 3 or later"),
                  this),
              "lblCopyright");
    lblLame = Named(new QLabel(this), "lblLame");
    lblLame->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblBuildTimestamp = Named(new QLabel(this), "lblBuildTimestamp");
    lblBuildType = Named(new QLabel(this), "lblBuildType");
    memoLicenses = Named(new QPlainTextEdit(this), "memoLicenses");
    memoLicenses->setReadOnly(true);
    memoLicenses->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoLicenses->document()->setDocumentMargin(2);
    btnOk = Named(new QPushButton(QStringLiteral("OK"), this), "btnOk");
    btnOk->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    // The build's date in words is long: it gets a row of its own below the description.
    grid->addWidget(lblIcon, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(lblAppName, 0, 1);
    grid->addWidget(lblBuildType, 0, 2, Qt::AlignRight);
    grid->addWidget(lblInfo, 1, 1, 1, 2);
    grid->addWidget(lblBuildTimestamp, 2, 1, 1, 2);
    grid->addWidget(lblCopyright, 3, 0, 1, 3);
    grid->addWidget(lblLame, 4, 0, 1, 3);
    grid->addWidget(memoLicenses, 5, 0, 1, 3);
    grid->addWidget(btnOk, 6, 2, Qt::AlignRight);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);

    // The dialog sees key presses before its controls do, so Escape closes it from anywhere.
    for (QWidget* control : {static_cast<QWidget*>(memoLicenses), static_cast<QWidget*>(btnOk)}) {
        control->installEventFilter(this);
    }
    connect(btnOk, &QPushButton::clicked, this, &TfrmAbout::btnOkClick);
}

void TfrmAbout::FormCreate()
{
    lblAppName->setText(QStringLiteral("Vellumtrack") + VersionSuffix());
    lblBuildTimestamp->setText(BuiltText(BuildStampText()));
    lblBuildType->setText(BuildTypeText(QStringLiteral(VT_BUILD_TYPE)));
    memoLicenses->setPlainText(LicenceText());
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
    FitLicenceFont();
}

// The licence texts are laid out in lines of up to 72 columns: a fixed font small enough for
// that many keeps them from wrapping mid-line in the fixed-size box.
void TfrmAbout::FitLicenceFont()
{
    const double margin = memoLicenses->document()->documentMargin();
    const int room = memoLicenses->viewport()->width() - static_cast<int>(2 * margin) - 2;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    while (font.pointSizeF() > MinLicencePointSize &&
           QFontMetrics(font).horizontalAdvance(QString(LicenceColumns, QLatin1Char('x'))) > room) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    memoLicenses->setFont(font);
}

void TfrmAbout::FormShow()
{
    if (IsLameLoaded()) {
        lblLame->setText(QStringLiteral("LAME ") + QString::fromStdString(LameVersionText()) +
                         QStringLiteral(" (LGPL) - ") + QString::fromStdString(LameLoadedPath()));
    } else {
        lblLame->setText(QStringLiteral("LAME library not loaded (LGPL, see below)"));
    }
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent*>(event)->key())) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TfrmAbout::FormKeyDown(int key)
{
    if (key != Qt::Key_Escape) {
        return false;
    }
    reject();
    return true;
}

void TfrmAbout::btnOkClick()
{
    accept();
}

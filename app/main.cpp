// Start-up order: settings before any window, then the main window and the two dialogs, the run
// loop, and the settings written at the end, before the windows go.
#include "core/platform/Platform.h"
#include "core/settings/Settings.h"
#include "ui/dialogs/FormAbout.h"
#include "ui/dialogs/FormSettings.h"
#include "ui/main/Application.h"
#include "ui/main/MainForm.h"

#include <QGuiApplication>
#include <QScreen>

#include <vector>

namespace {

std::vector<TMonitorRect> Monitors()
{
    std::vector<TMonitorRect> result;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->geometry();
        result.push_back({r.left(), r.top(), r.width(), r.height()});
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: a closed standard stream would hand its number to the next one.
    platform::OpenMissingStandardStreams();
    TApplication app(argc, argv);
    AppSettings().Load(Monitors());
    int exitCode = 0;
    {
        TfrmMain frmMain(app.arguments().mid(1));
        auto* frmAbout = new TfrmAbout(&frmMain);
        auto* frmSettings = new TfrmSettings(&frmMain);
        frmMain.AttachDialogs(frmAbout, frmSettings);
        frmMain.show();
        exitCode = app.exec();
        AppSettings().Save();
    }
    return exitCode;
}

// The program's entry: the runtime with its error box, the usage text, the application and the
// global object, and the choice between the manager and the window of one machine.
//
// Linux notes:
// - Before Qt is asked for a window, a display must answer: when Qt would use X (no other
//   platform chosen), one connection is made. Without one the program says so on standard
//   error and ends with 1 (Qt itself would abort); the runtime's error box prints its text there
//   too. The probe stays open until Qt has connected: an X server whose last client leaves
//   resets itself and refuses connections meanwhile, so on a display without other clients
//   (a fresh Xvfb) closing the probe first made Qt's own connection fail now and then.
// - No start-up sound is played and no style is replaced: the style fix was for an old toolkit.
// - A machine's process ignores SIGXFSZ: a write beyond its file-size limit fails with its
//   reason (VERR_FILE_TOO_BIG) and the start or save says so, rather than the limit ending it.
#include <globals/program-entry.h>

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>

#include <manager/QuilSelectorWnd.h>

#include <messages/QuilProblemReporter.h>

#include "x11-connection.h"

#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/stream.h>

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>

namespace {

/** Qt's messages are not for the user of this program. */
void discardQtMessages(QtMsgType, const QMessageLogContext &, const QString &)
{
}

bool argumentIsOneOf(const char *pszArg, std::initializer_list<const char *> names)
{
    for (const char *pszName : names)
        if (!std::strcmp(pszArg, pszName))
            return true;
    return false;
}

/**
 * Whether Qt can open windows: on X only when a display answers. Otherwise the reason for
 * standard error. "-platform" on the command line wins over QT_QPA_PLATFORM, as in Qt.
 * On X the probe's connection goes to rpProbe, which the caller keeps until Qt has its own.
 */
bool canOpenWindows(int argc, char **argv, std::string &strWhyNot, std::unique_ptr<X11Connection> &rpProbe)
{
    const char *pszPlatform = std::getenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i)
        if (argumentIsOneOf(argv[i], {"-platform", "--platform"}))
            pszPlatform = argv[i + 1];
    if (pszPlatform && *pszPlatform && std::strncmp(pszPlatform, "xcb", 3) != 0)
        return true;

    const char *pszDisplay = std::getenv("DISPLAY");
    if (!pszDisplay || !*pszDisplay)
        strWhyNot = "no X display is available (DISPLAY is not set)";
    else
    {
        rpProbe = std::make_unique<X11Connection>();
        if (rpProbe->ok())
            return true;
        rpProbe.reset();
        strWhyNot = std::string("could not connect to display '") + pszDisplay + "'";
    }
    return false;
}

void printCannotOpenWindows(const std::string &strWhyNot)
{
    RTStrmPrintf(g_pStdErr, "Quillstone: cannot open a window: %s\n", strWhyNot.c_str());
}

QString translateApplicationText(const char *pszText)
{
    return QCoreApplication::translate("QApplication", pszText);
}

/** The runtime error box's text; no translation is loaded before the box, so these are the English texts. */
QString runtimeErrorText(int rc)
{
    QString strText = QStringLiteral("<html>");
    switch (rc)
    {
    case VERR_VM_DRIVER_VERSION_MISMATCH:
        strText += translateApplicationText(
            "The Quillstone kernel modules do not match this version of Quillstone. The installation of Quillstone "
            "was apparently not successful. Please try completely uninstalling and reinstalling Quillstone.");
        break;
    case VERR_VM_DRIVER_NOT_ACCESSIBLE:
        strText += translateApplicationText("Kernel driver not accessible");
        break;
    case VERR_VM_DRIVER_NOT_INSTALLED:
        strText += translateApplicationText("<b>Cannot access the kernel driver!</b><br/><br/>") +
                   translateApplicationText("Make sure the kernel module has been loaded successfully.");
        break;
    default:
        strText += translateApplicationText("Unknown error %2 during initialization of the Runtime").arg(rc);
        break;
    }
    return strText + QStringLiteral("</html>");
}

void showRuntimeError(int argc, char **argv, int rc)
{
    QString const strTitle = translateApplicationText("Quillstone - Runtime Error");
    QString const strText = runtimeErrorText(rc);
    std::string strWhyNot;
    std::unique_ptr<X11Connection> pProbe;
    if (!canOpenWindows(argc, argv, strWhyNot, pProbe))
    {
        QString strPlain = strText;
        strPlain.replace(QLatin1String("<br/>"), QLatin1String("\n"));
        strPlain.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        RTStrmPrintf(g_pStdErr, "%s: %s\n", strTitle.toUtf8().constData(), strPlain.toUtf8().constData());
        printCannotOpenWindows(strWhyNot);
        return;
    }
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, strTitle, strText, QMessageBox::Abort);
    box.exec();
}

/** The main loop, unless the program was asked to end before it (a box answered during a start). */
int runMainLoop(QApplication &app, const QuilGlobal &global)
{
    if (global.exitStatus() >= 0)
        return global.exitStatus();
    return app.exec();
}

/** The manager: the prerelease warning, then the window and its event loop. */
int runManager(QApplication &app, QuilGlobal &global)
{
    CQuillstone const root = global.quillstone();
    QString const strVersion = root.GetVersion();
    if (strVersion.contains(QLatin1String("BETA")) &&
        root.GetExtraData(QLatin1String(QuilDefs::GUI_PreventBetaWarning)) != strVersion)
        msgCenter().warnAboutPrereleaseVersion();

    QuilSelectorWnd &wnd = global.selectorWnd();
    global.setMainWidget(&wnd);
    wnd.show();
    return runMainLoop(app, global);
}

} // namespace

void printUsage()
{
    RTPrintf("Zelt Manager %s\n"
             "The manager of virtual machines, and the window of one running machine.\n"
             "Without options the manager opens; --startvm opens the window of one machine.\n"
             "\n"
             "Usage:\n"
             "  --startvm <vmname|UUID>    start a VM by specifying its UUID or name\n"
             "  --seamless                 switch to seamless mode during startup\n"
             "  --fullscreen               switch to fullscreen mode during startup\n"
             "  --rmode %-18s select different render mode (default is %s)\n"
             "  --no-startvm-errormsgbox   do not show a message box for VM start errors\n"
             "  --dbg                      enable the GUI debug menu\n"
             "  --debug                    like --dbg and show debug windows at VM startup\n"
             "  --debug-command-line       like --dbg and show command line window at VM startup\n"
             "  --debug-statistics         like --dbg and show statistics window at VM startup\n"
             "  --no-debug                 disable the GUI debug menu and debug windows\n"
             "  --start-paused             start the VM in the paused state\n"
             "  --start-running            start the VM running (for overriding --debug*)\n"
             "\n"
             "The following environment variables are evaluated:\n"
             "  QUIL_GUI_DBG_ENABLED       enable the GUI debug menu if set\n"
             "  QUIL_GUI_DBG_AUTO_SHOW     show debug windows at VM startup\n"
             "  QUIL_GUI_NO_DEBUGGER       disable the GUI debug menu and debug windows\n"
             "\n",
             RTBldCfgVersion(), "image", "image");
}

int QuillstoneMain(int argc, char **argv, char **envp)
{
    /* Only a machine's process needs the support driver: exactly these two forms ask for one. */
    bool fStartVM = false;
    for (int i = 1; i < argc && !fStartVM; ++i)
        fStartVM = argumentIsOneOf(argv[i], {"--startvm", "-startvm"});
    if (fStartVM)
        std::signal(SIGXFSZ, SIG_IGN);
    int const rc = fStartVM ? RTR3InitAndSUPLib() : RTR3Init();
    if (RT_SUCCESS(rc))
        return TrustedMain(argc, argv, envp);
    showRuntimeError(argc, argv, rc);
    return 1;
}

int TrustedMain(int argc, char **argv, char **)
{
    for (int i = 0; i < argc; ++i)
        if (argumentIsOneOf(argv[i], {"-h", "-?", "-help", "--help"}))
        {
            printUsage();
            return 0;
        }

    qInstallMessageHandler(discardQtMessages);
    std::string strWhyNot;
    std::unique_ptr<X11Connection> pProbe;
    if (!canOpenWindows(argc, argv, strWhyNot, pProbe))
    {
        printCannotOpenWindows(strWhyNot);
        return 1;
    }

    QApplication app(argc, argv);
    pProbe.reset(); // Qt is connected now
    QuilGlobal::loadLanguage();
    /* The first call after the application exists connects to the API and reads the command line. */
    QuilGlobal &global = QuilGlobal::instance();
    if (!global.isReady())
        return 1;
    if (global.openCommandLineFiles())
        return 0;

    /* A copy: the live settings change when another client changes them. */
    QuilGlobalSettings const settings = global.guiSettings();
    if (global.isMachineProcess())
    {
        if (!global.startMachine(global.startupMachineId()))
            return global.exitStatus() >= 0 ? global.exitStatus() : 1;
        global.setMainWidget(global.vmWindow());
        return runMainLoop(app, global);
    }
    if (settings.hasGuiFeature("noSelector"))
    {
        msgCenter().cannotRunInSelectorMode();
        return 1;
    }
    return runManager(app, global);
}

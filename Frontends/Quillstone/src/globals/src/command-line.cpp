// The options of the command line and the start of machines: in this process (the VM role),
// in a process of their own (the manager's start), and the sessions both open.
//
// Linux notes:
// - A new VM process needs no permission to bring its window to the front: the window
//   manager decides, so nothing is allowed beforehand.
#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>
#include <globals/static-data.h>
#include <globals/vm-window.h>

#include <manager/QuilSelectorWnd.h>

#include "QuilAPI.h"

#include <messages/QuilProblemReporter.h>

#include <rt/string.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QUuid>

namespace {

/** Whether arg is the option in its "--" form or, when it has one, its "-" form. */
bool isCommandLineOption(const QString &strArg, const char *pszLong, bool fShortForm = true)
{
    return strArg == QLatin1String(pszLong) || (fShortForm && strArg == QLatin1String(pszLong + 1));
}

} // namespace

bool QuilGlobal::processCommandLine()
{
    QStringList const args = QCoreApplication::arguments();
    bool fStartVM = false;
    QString strVMNameOrId;
    bool fSeamless = false;
    bool fFullscreen = false;
    /* Options may come in any order; one that takes a value takes the next argument when there is one. */
    for (int i = 1; i < args.size(); ++i)
    {
        QString const &strArg = args.at(i);
        if (isCommandLineOption(strArg, "--startvm"))
        {
            if (++i < args.size())
            {
                fStartVM = true;
                strVMNameOrId = args.at(i);
            }
        }
        else if (isCommandLineOption(strArg, "--seamless"))
            fSeamless = true;
        else if (isCommandLineOption(strArg, "--fullscreen"))
            fFullscreen = true;
        else if (isCommandLineOption(strArg, "--comment"))
            ++i;
        else if (isCommandLineOption(strArg, "--rmode"))
        {
            if (++i < args.size())
            {
                RTStrFree(m_pszRenderModeName);
                m_pszRenderModeName = RTStrDupTag(args.at(i).toLatin1().constData(), "QuilGlobal::renderModeName");
            }
        }
        else if (isCommandLineOption(strArg, "--no-startvm-errormsgbox", false))
            m_fShowStartVMErrors = false;
        else if (isCommandLineOption(strArg, "--dbg"))
            forceDebuggerOption(&m_iDbgEnabled, true);
        else if (isCommandLineOption(strArg, "--debug"))
        {
            for (int32_t *piVar : {&m_iDbgEnabled, &m_iDbgAutoShow, &m_iDbgAutoShowCommandLine, &m_iDbgAutoShowStatistics})
                forceDebuggerOption(piVar, true);
            m_fStartPaused = true;
        }
        else if (isCommandLineOption(strArg, "--debug-command-line", false))
        {
            for (int32_t *piVar : {&m_iDbgEnabled, &m_iDbgAutoShow, &m_iDbgAutoShowCommandLine})
                forceDebuggerOption(piVar, true);
            m_fStartPaused = true;
        }
        else if (isCommandLineOption(strArg, "--debug-statistics", false))
        {
            for (int32_t *piVar : {&m_iDbgEnabled, &m_iDbgAutoShow, &m_iDbgAutoShowStatistics})
                forceDebuggerOption(piVar, true);
            m_fStartPaused = true;
        }
        else if (isCommandLineOption(strArg, "--no-debug"))
        {
            for (int32_t *piVar : {&m_iDbgEnabled, &m_iDbgAutoShow, &m_iDbgAutoShowCommandLine, &m_iDbgAutoShowStatistics})
                forceDebuggerOption(piVar, false);
        }
        else if (isCommandLineOption(strArg, "--start-paused", false))
            m_fStartPaused = true;
        else if (isCommandLineOption(strArg, "--start-running", false))
            m_fStartPaused = false;
        /* Anything else is ignored without a word. */
    }

    /* Resolved only now, so that "--no-startvm-errormsgbox" counts wherever it stands. */
    if (fStartVM)
    {
        if (!QUuid(strVMNameOrId).isNull())
            m_strStartupMachineId = strVMNameOrId; /* whether it exists shows when the session opens */
        else
        {
            CQuillstone root = quillstone();
            CMachine const machine = root.FindMachine(strVMNameOrId);
            if (!machine.hasInterface())
            {
                if (m_fShowStartVMErrors)
                    msgCenter().cannotFindMachineByName(root, strVMNameOrId);
                return false;
            }
            m_strStartupMachineId = machine.GetId();
        }
    }

    /* The VM window reads these when it opens; seamless mode wins over full-screen mode. */
    if ((fSeamless || fFullscreen) && !m_strStartupMachineId.isEmpty())
    {
        CMachine const machine = quillstone().FindMachine(m_strStartupMachineId);
        machine.SetExtraData(QLatin1String(fSeamless ? QuilDefs::GUI_Seamless : QuilDefs::GUI_Fullscreen), "on");
    }
    return true;
}

bool QuilGlobal::openCommandLineFiles()
{
    /* Files come first: the first option ends them. A name that is no file is reported. */
    QStringList const args = QCoreApplication::arguments();
    QList<QUrl> urls;
    for (int i = 1; i < args.size() && !args.at(i).startsWith('-'); ++i)
    {
        if (args.at(i).isEmpty())
            continue;
        QFileInfo const fileInfo(args.at(i));
        if (fileInfo.isFile())
            urls << QUrl::fromLocalFile(fileInfo.absoluteFilePath());
        else
            msgCenter().cannotFindMachineFile(nullptr, fileInfo.absoluteFilePath(), fileInfo.isDir());
    }

    bool fStarted = false;
    for (const QUrl &url : urls)
    {
        QString const strFile = url.toLocalFile();
        if (!hasAllowedExtension(strFile, gMachineFileExtensions()))
            continue;
        CMachine machine = quillstone().FindMachine(strFile);
        if (machine.hasInterface() && spawnMachineProcess(machine))
            fStarted = true;
    }

    if (!urls.isEmpty())
    {
        m_argUrlList = urls;
        QuilSelectorWnd *pWnd = &selectorWnd();
        QTimer::singleShot(0, pWnd, [pWnd]() { pWnd->sltOpenUrls(); });
    }
    return fStarted;
}

bool QuilGlobal::startMachine(const QString &strId)
{
    if (!m_fReady)
        return false;
    CSession session = openSession(strId);
    if (!session.hasInterface())
        return false;
    if (m_pVirtualMachine)
    {
        session.UnlockMachine();
        return false;
    }
    return createVMWindow(&m_pVirtualMachine, session);
}

CSession QuilGlobal::openSession(const QString &strId, bool fExisting)
{
    CSession session;
    session.instantiate(CLSID_Session);
    if (!session.hasInterface())
    {
        msgCenter().cannotOpenSession(session);
        return session;
    }

    CQuillstone root = quillstone();
    CMachine machine = root.FindMachine(strId);
    if (machine.hasInterface())
    {
        machine.LockMachine(session, fExisting ? KLockType_Shared : KLockType_Write);
        /*
         * A session without its lock is of no use to anyone who asked for one: report it like a
         * machine that cannot be found, with the machine's error in the root's place.
         */
        if (!machine.succeeded())
            machine.copyStateTo(root);
    }
    if (!machine.hasInterface() || !root.succeeded())
    {
        msgCenter().cannotOpenSession(root, machine, CProgress(), strId);
        session.release();
        return session;
    }

    /* A running machine learns the language of the GUI that watches it. */
    if (session.GetType() == KSessionType_Shared)
        session.GetMachine().SetGuestPropertyValue(QLatin1String(QuilDefs::GUI_LanguageIdGuestProperty),
                                                   QLocale(currentLanguageId()).name());
    return session;
}

bool QuilGlobal::spawnMachineProcess(CMachine &machine)
{
    if (machine.CanShowConsoleWindow())
    {
        LONG64 const llWinId = machine.ShowConsoleWindow();
        if (!machine.succeeded())
            return false;
        if (llWinId == 0)
        {
            /*
             * 0 from a process of the GUI: it has brought its window to the front itself. Any
             * other process (a headless one, or one that locked the machine itself) has no
             * window that answered: say so instead of doing nothing.
             */
            if (machine.GetSessionType() == QLatin1String(QuilDefs::GUI_SessionType))
                return true;
            msgCenter().cannotShowMachineWindow(machine);
            return false;
        }
        return bringWindowToFront(static_cast<WId>(llWinId), true);
    }

    CQuillstone const root = quillstone();
    CSession session;
    session.instantiate(CLSID_Session);
    if (!session.hasInterface())
    {
        msgCenter().cannotOpenSession(session);
        return false;
    }

    CProgress progress = machine.LaunchVMProcess(session, QLatin1String(QuilDefs::GUI_SessionType), QLatin1String(""));
    if (root.succeeded() && progress.hasInterface())
    {
        msgCenter().showModalProgressDialog(progress, machine.GetName(), QString(), nullptr, false, 60000);
        if (progress.GetResultCode() != 0)
            msgCenter().cannotOpenSession(root, machine, progress);
        session.UnlockMachine();
        return true;
    }
    msgCenter().cannotOpenSession(root, machine);
    return false;
}

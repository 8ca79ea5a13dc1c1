// The Debug menu of the machine logic: the lazy binding to the debugger GUI module through its
// entry point, the statistics and command-line windows, the logging switch of the machine
// debugger, and the debugger windows shown at start.
#include <machinewindow/UIMachineLogic.h>

#include <machinewindow/UIMachineWindow.h>

#include <dbgstub/DBGGui.h>
#include <globals/QuilGlobal.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <rt/err.h>
#include <rt/ldr.h>
#include <rt/log-groups.h>
#include <rt/log.h>

#include <QWidget>

#include <cstdarg>

namespace {

/** A line for the release log, when there is one and it is enabled. */
void logRel(const char *pszFormat, ...)
{
    PRTLOGGER pLogger = RTLogRelDefaultInstance();
    if (!pLogger || (pLogger->fFlags & RTLOGFLAGS_DISABLED))
        return;
    va_list va;
    va_start(va, pszFormat);
    RTLogLoggerExV(pLogger, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_GUI, pszFormat, va);
    va_end(va);
}

} // namespace

bool UIMachineLogic::dbgCreated()
{
    if (m_pDbgGui)
        return true;
    RTLDRHANDLE const hModule = QuilGlobal::instance().debuggerModule();
    if (hModule == NIL_RTLDRHANDLE)
        return false;

    void *pvEntry = nullptr;
    int rc = RTLdrGetSymbol(hModule, "DBGGuiCreate", &pvEntry);
    if (RT_FAILURE(rc) || !pvEntry)
    {
        logRel("RTLdrGetSymbol(,\"DBGGuiCreate\",) -> %Rrc\n", RT_FAILURE(rc) ? rc : VERR_SYMBOL_NOT_FOUND);
        m_pDbgGui = nullptr;
        m_pDbgGuiVT = nullptr;
        return false;
    }
    auto const pfnCreate = reinterpret_cast<PFNDBGGUICREATE>(pvEntry);
    PDBGGUI pGui = nullptr;
    PCDBGGUIVT pTable = nullptr;
    rc = pfnCreate(session().rawPtr(), &pGui, &pTable);
    if (RT_FAILURE(rc) || !pGui || !pTable)
    {
        logRel("DBGGuiCreate failed, rc=%Rrc\n", RT_FAILURE(rc) ? rc : VERR_INVALID_POINTER);
        m_pDbgGui = nullptr;
        m_pDbgGuiVT = nullptr;
        return false;
    }
    if (!dbgGuiIsTableAccepted(pTable))
    {
        logRel("DBGGuiCreate failed, incompatible versions (loaded %#x/%#x, expected %#x)\n", pTable->u32Version,
               pTable->u32EndVersion, DBGGUIVT_VERSION);
        /* A table of another layout cannot be trusted even to destroy its instance. */
        m_pDbgGui = nullptr;
        m_pDbgGuiVT = nullptr;
        return false;
    }
    m_pDbgGui = pGui;
    m_pDbgGuiVT = pTable;
    UIMachineWindow *pWindow = defaultMachineWindow();
    m_pDbgGuiVT->pfnSetParent(m_pDbgGui, pWindow ? pWindow->machineWindow() : nullptr);
    m_pDbgGuiVT->pfnSetMenu(m_pDbgGui, actionsPool()->action(UIActionIndex_MenuDebug));
    dbgAdjustRelativePos();
    return true;
}

void UIMachineLogic::dbgAdjustRelativePos()
{
    if (!m_pDbgGui)
        return;
    UIMachineWindow *pWindow = defaultMachineWindow();
    QWidget *pWidget = pWindow ? pWindow->machineWindow() : nullptr;
    if (!pWidget)
        return;
    QRect const rct = pWidget->frameGeometry();
    m_pDbgGuiVT->pfnAdjustRelativePos(m_pDbgGui, rct.x(), rct.y(), uint32_t(rct.width()), uint32_t(rct.height()));
}

void UIMachineLogic::sltShowDebugStatistics()
{
    if (dbgCreated())
        m_pDbgGuiVT->pfnShowStatistics(m_pDbgGui);
}

void UIMachineLogic::sltShowDebugCommandLine()
{
    if (dbgCreated())
        m_pDbgGuiVT->pfnShowCommandLine(m_pDbgGui);
}

void UIMachineLogic::sltPrepareDebugMenu()
{
    bool fEnabled = false, fChecked = false;
    CConsole const console = session().GetConsole();
    if (session().succeeded() && console.hasInterface())
    {
        CMachineDebugger const debugger = console.GetDebugger();
        if (console.succeeded() && debugger.hasInterface())
        {
            fEnabled = true;
            BOOL const fLog = debugger.GetLogEnabled();
            fChecked = debugger.succeeded() && fLog != FALSE;
        }
    }
    UIAction *pLogging = actionsPool()->action(UIActionIndex_ToggleLogging);
    if (pLogging->isEnabled() != fEnabled)
        pLogging->setEnabled(fEnabled);
    if (pLogging->isChecked() != fChecked)
        pLogging->setChecked(fChecked);
}

void UIMachineLogic::sltLoggingToggled(bool fState)
{
    CConsole const console = session().GetConsole();
    if (!session().succeeded() || !console.hasInterface())
        return;
    CMachineDebugger debugger = console.GetDebugger();
    if (console.succeeded() && debugger.hasInterface())
        debugger.SetLogEnabled(fState);
}

void UIMachineLogic::prepareDebuggerAutoShow()
{
    CMachine const machine = session().GetMachine();
    QuilGlobal &global = QuilGlobal::instance();
    if (!machine.hasInterface() || !global.debuggerAutoShowFor(machine))
        return;
    if (global.debuggerAutoShowStatisticsFor(machine) && dbgCreated())
        sltShowDebugStatistics();
    if (global.debuggerAutoShowCommandLineFor(machine) && dbgCreated())
        sltShowDebugCommandLine();
    if (!global.isStartPausedEnabled())
        uisession()->setPause(false);
}

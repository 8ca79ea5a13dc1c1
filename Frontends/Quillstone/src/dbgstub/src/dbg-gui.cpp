// The project's debugger GUI module: an instance holds two placeholder windows, "Statistics"
// and "Command Line", made on first show as top-level windows owned by the parent widget and
// placed beside the VM window's frame; it adds nothing to the Debug menu. The build's test
// variants change only the table's two version words or leave the entry point out.
#include <dbgstub/DBGGui.h>

#include <rt/err.h>

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QVariant>
#include <QVBoxLayout>
#include <QWidget>

#include <set>

#ifndef QUIL_DBG_VERSION
# define QUIL_DBG_VERSION DBGGUIVT_VERSION
#endif
#ifndef QUIL_DBG_END_VERSION
# define QUIL_DBG_END_VERSION DBGGUIVT_VERSION
#endif

struct DBGGUI
{
    QPointer<QWidget> pParent;
    QPointer<QWidget> pStatistics;
    QPointer<QWidget> pCommandLine;
    QRect relativePos; ///< the VM window's frame, as last told
};

namespace {

/**
 * The instances not destroyed yet. A caller that refuses the table forgets its instance without
 * destroying it; those records go when the module is unloaded (their windows were never made).
 */
struct Instances
{
    std::set<DBGGUI *> set;
    ~Instances()
    {
        for (DBGGUI *pGui : set)
            delete pGui;
    }
};
Instances g_instances;

/** Where a window goes: right of the VM window's frame, at its top. */
void place(DBGGUI *pGui, QWidget *pWindow)
{
    pWindow->setProperty("relativePos", pGui->relativePos);
    if (pGui->relativePos.isValid())
        pWindow->move(pGui->relativePos.x() + pGui->relativePos.width(), pGui->relativePos.y());
}

int show(DBGGUI *pGui, QPointer<QWidget> &pWindow, const char *pszTitle, const char *pszObjectName)
{
    if (!pWindow)
    {
        pWindow = new QWidget(pGui->pParent, Qt::Window);
        pWindow->setObjectName(QLatin1String(pszObjectName));
        pWindow->setWindowTitle(QLatin1String(pszTitle));
        auto *pLayout = new QVBoxLayout(pWindow);
        pLayout->addWidget(new QLabel(QStringLiteral("This debugger shows no data."), pWindow));
        pWindow->resize(320, 200);
    }
    place(pGui, pWindow);
    pWindow->show();
    pWindow->raise();
    return VINF_SUCCESS;
}

void dbgGuiDestroy(PDBGGUI pGui)
{
    /* The windows may have gone with their parent already. */
    delete pGui->pStatistics.data();
    delete pGui->pCommandLine.data();
    g_instances.set.erase(pGui);
    delete pGui;
}

void dbgGuiAdjustRelativePos(PDBGGUI pGui, int32_t x, int32_t y, uint32_t cx, uint32_t cy)
{
    pGui->relativePos = QRect(x, y, int(cx), int(cy));
    for (QWidget *pWindow : {pGui->pStatistics.data(), pGui->pCommandLine.data()})
        if (pWindow)
            place(pGui, pWindow);
}

int dbgGuiShowStatistics(PDBGGUI pGui)
{
    return show(pGui, pGui->pStatistics, "Statistics", "QuilDbgStatistics");
}

int dbgGuiShowCommandLine(PDBGGUI pGui)
{
    return show(pGui, pGui->pCommandLine, "Command Line", "QuilDbgCommandLine");
}

void dbgGuiSetParent(PDBGGUI pGui, QWidget *pParent)
{
    pGui->pParent = pParent;
}

void dbgGuiSetMenu(PDBGGUI, QAction *)
{
}

[[maybe_unused]] const DBGGUIVT g_dbgGuiVT = {
    QUIL_DBG_VERSION,      dbgGuiDestroy,  dbgGuiAdjustRelativePos, dbgGuiShowStatistics, dbgGuiShowCommandLine,
    dbgGuiSetParent,       dbgGuiSetMenu,  QUIL_DBG_END_VERSION,
};

} // namespace

#ifndef QUIL_DBG_NO_ENTRY
extern "C" __attribute__((visibility("default"))) int DBGGuiCreate(ISession *pSession, PDBGGUI *ppGui,
                                                                   PCDBGGUIVT *ppGuiVT)
{
    if (!pSession || !ppGui)
        return VERR_INVALID_PARAMETER;
    *ppGui = new DBGGUI;
    g_instances.set.insert(*ppGui);
    if (ppGuiVT)
        *ppGuiVT = &g_dbgGuiVT;
    return VINF_SUCCESS;
}
#endif

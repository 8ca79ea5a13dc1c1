// The interface of the debugger GUI module "QuilDbg": its one entry point, DBGGuiCreate, and the
// operation table it hands back. The VM window binds to it lazily, keeps the instance for the
// life of its machine logic, and forwards the window position and the Debug menu's commands.
#pragma once

#include <cstdint>

struct ISession;
class QAction;
class QWidget;

/** An instance of the module's GUI; opaque to the caller. */
struct DBGGUI;
typedef DBGGUI *PDBGGUI;

/** The version of the table that this caller expects. */
constexpr uint32_t DBGGUIVT_VERSION = 0xBEAD0100;

/** The operation table; the module fills it. */
struct DBGGUIVT
{
    uint32_t u32Version;
    void (*pfnDestroy)(PDBGGUI pGui);
    void (*pfnAdjustRelativePos)(PDBGGUI pGui, int32_t x, int32_t y, uint32_t cx, uint32_t cy);
    int (*pfnShowStatistics)(PDBGGUI pGui);
    int (*pfnShowCommandLine)(PDBGGUI pGui);
    void (*pfnSetParent)(PDBGGUI pGui, QWidget *pParent);
    void (*pfnSetMenu)(PDBGGUI pGui, QAction *pMenu);
    uint32_t u32EndVersion;
};
typedef const DBGGUIVT *PCDBGGUIVT;

/** Whether the caller accepts the table: the version without its low byte, or the end version equal. */
inline bool dbgGuiIsTableAccepted(const DBGGUIVT *pTable)
{
    return (pTable->u32Version & ~uint32_t(0xff)) == DBGGUIVT_VERSION || pTable->u32EndVersion == pTable->u32Version;
}

/** The entry point: a runtime status (negative on failure), the instance and the table. */
typedef int (*PFNDBGGUICREATE)(ISession *pSession, PDBGGUI *ppGui, PCDBGGUIVT *ppGuiVT);

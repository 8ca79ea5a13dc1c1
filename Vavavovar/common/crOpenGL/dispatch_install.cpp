// What the exported table glim holds: the first-thread table over the head unit's table with
// the driver's Clear, Viewport (and, for the listed application, Scissor) hooks and the
// unit-name answer of glim itself, and, from the first bind on a second thread, the per-thread
// table for good.
//
// Linux notes:
// - The application of the viewport workaround is named without ".exe" ("googleearth"), and
//   the libraries that trigger it are "wined3d.so" and "wined3dwddm.so", looked for among the
//   libraries already loaded.
#include "stub.h"

#include "cr_error.h"
#include "cr_process.h"
#include "cr_spu_dispatch.h"
#include "cr_string.h"
#include "stub_dispatch.h"

#include <link.h>

#include <cstring>

namespace {

constexpr GLenum kInstallUnitNameTarget = 0x8AFC;
const char *const kInstallWorkaroundApps[] = { "googleearth" };
const char *const kInstallWorkaroundLibs[] = { "wined3d.so", "wined3dwddm.so" };

bool g_fFirstThreadPending = true;
unsigned g_idFirstThread = 0;
decltype(SPUDispatchTable::Clear) g_pfnOrigClear;
decltype(SPUDispatchTable::Viewport) g_pfnOrigViewport;
decltype(SPUDispatchTable::Scissor) g_pfnOrigScissor;

/** The client-area size of the current context's window; false when there is no such window. */
bool installCurrentSize(GLsizei *pcx, GLsizei *pcy)
{
    StubContext *current = stub.currentContext;
    if (!current || !current->currentWindow)
        return false;
    int32_t x = 0, y = 0;
    uint32_t cx = 0, cy = 0;
    stubQueryWindowRect(current->currentWindow, &x, &y, &cx, &cy);
    *pcx = static_cast<GLsizei>(cx);
    *pcy = static_cast<GLsizei>(cy);
    return true;
}

void APIENTRY stubClearHook(GLbitfield mask)
{
    stubRefreshWindows();
    g_pfnOrigClear(mask);
}

void APIENTRY stubViewportHook(GLint x, GLint y, GLsizei width, GLsizei height)
{
    stubRefreshWindows();
    GLsizei cx = 0, cy = 0;
    if (stub.viewportWorkaround && installCurrentSize(&cx, &cy))
        g_pfnOrigViewport(0, 0, cx, cy);
    else
        g_pfnOrigViewport(x, y, width, height);
}

void APIENTRY stubScissorHook(GLint x, GLint y, GLsizei width, GLsizei height)
{
    GLsizei cx = 0, cy = 0;
    if (installCurrentSize(&cx, &cy))
        g_pfnOrigScissor(0, 0, cx, cy);
    else
        g_pfnOrigScissor(x, y, width, height);
}

void APIENTRY stubParameterHook(GLenum target, GLuint index, GLenum type, GLsizei count, GLvoid *values)
{
    if (target == kInstallUnitNameTarget)
    {
        const char *pszName = stub.spu->name;
        std::memcpy(values, &pszName, sizeof(pszName));
        return;
    }
    stub.spu->dispatch_table.GetVonnetParametervCR(target, index, type, count, values);
}

/** Whether a library of that file name is loaded in the process (nothing is loaded). */
bool installModuleLoaded(const char *pszName)
{
    struct Find
    {
        const char *pszName;
        bool fFound;
    } find{ pszName, false };
    dl_iterate_phdr(
        [](dl_phdr_info *pInfo, size_t, void *pv) {
            auto *pFind = static_cast<Find *>(pv);
            const char *pszPath = pInfo->dlpi_name ? pInfo->dlpi_name : "";
            const char *pszBase = std::strrchr(pszPath, '/');
            pFind->fFound = !std::strcmp(pszBase ? pszBase + 1 : pszPath, pFind->pszName);
            return pFind->fFound ? 1 : 0;
        },
        &find);
    return find.fFound;
}

} // namespace

void stubInstallDispatch(SPU *spu)
{
    crSPUInitDispatchTable(&stub.spuDispatch);
    crSPUCopyDispatchTable(&stub.spuDispatch, &spu->dispatch_table);
    g_pfnOrigClear = stub.spuDispatch.Clear;
    g_pfnOrigViewport = stub.spuDispatch.Viewport;
    g_pfnOrigScissor = stub.spuDispatch.Scissor;
    stub.spuDispatch.Clear = stubClearHook;
    stub.spuDispatch.Viewport = stubViewportHook;
    if (stub.viewportWorkaround)
        stub.spuDispatch.Scissor = stubScissorHook;
    // The exported table reaches the head unit's through the first-thread table, so that a
    // thread that never bound a context meets the NULL table even before a second one binds.
    crSPUCopyDispatchTable(&stubFirstThreadTable, &stub.spuDispatch);
    stubFirstThreadTable.GetVonnetParametervCR = stubParameterHook;
    crSPUCopyDispatchTable(&glim, &stubFirstThreadDispatch);
}

void stubSelectDispatch(SPUDispatchTable *table)
{
    crSetTSD(&stubDispatchKey, table);
    if (!stub.threadSafe && stubFirstThreadTable.copiedFrom != table->copiedFrom)
        crSPUCopyDispatchTable(&stubFirstThreadTable, table);
}

void stubCheckThread()
{
    if (stub.threadSafe)
        return;
    if (g_fFirstThreadPending)
    {
        g_idFirstThread = crThreadID();
        g_fFirstThreadPending = false;
        stubFirstThread = pthread_self();
        __atomic_store_n(&stubFirstThreadKnown, true, __ATOMIC_RELEASE);
    }
    else if (crThreadID() != g_idFirstThread)
    {
        stub.threadSafe = 1;
        crSPUCopyDispatchTable(&glim, &stubPerThreadDispatch);
    }
}

void stubDecideViewportWorkaround()
{
    stub.viewportWorkaround = 0;
    bool fLoaded = false;
    for (const char *pszLib : kInstallWorkaroundLibs)
        fLoaded = fLoaded || installModuleLoaded(pszLib);
    if (!fLoaded)
        return;
    char szProc[1000];
    crGetProcName(szProc, sizeof(szProc));
    for (const char *pszApp : kInstallWorkaroundApps)
        if (!crStrcasecmp(szProc, pszApp))
        {
            stub.viewportWorkaround = 1;
            return;
        }
}

void stubApplyDefaults()
{
    stub.trackWindowVisibleRgn = 1;
    stub.viewportWorkaround = 0;
    stub.usingDisplayDriverRegions = 0;
    stubDecideViewportWorkaround();
}

int32_t stubSwapIntervalNoop(int)
{
    return 0;
}

// The client driver's records: the one driver record `stub`, the windows and contexts it
// tracks, and the operations its parts call on each other (start-up and teardown, window and
// context tracking, dispatch installation and hooks, the synchronisation thread).
#pragma once

#include "cr_glloader.h"
#include "cr_hash.h"
#include "cr_spu.h"
#include "cr_threads.h"
#include "stub_dispatch_key.h"

#include <guestgl/winsys.h>

#include <rt/thread.h>

#include <cstdint>

inline constexpr int STUB_NAME_SIZE = 1000;

enum StubRecordType : uint32_t
{
    UNDECIDED = 0,
    VONNET = 1,
};

/** The visible-region handle value that means "none yet". */
inline HRGN const kStubNoRegion = reinterpret_cast<HRGN>(~uintptr_t{ 0 });

struct StubContext;

struct StubWindow
{
    char name[STUB_NAME_SIZE];
    int32_t x, y;
    uint32_t width, height;
    uint32_t type;
    int32_t spuWindow;
    StubContext *owner;
    uint8_t mapped;            ///< 1 shown, 0 hidden, 0xFF not known yet
    HDC hdc;
    HRGN visibleRegion;
    uint32_t screenWidth, screenHeight;
    HWND hWnd;
    uint32_t clientID;
};

struct StubContext
{
    char name[STUB_NAME_SIZE];
    int32_t spuContext;
    uint32_t type;
    uint32_t id;
    uint32_t visBits;
    StubWindow *currentWindow;
};

struct StubState
{
    SPU *spu;
    CRSystemGLInterface systemGL;
    SPUDispatchTable spuDispatch;
    uint8_t haveNativeOpenGL;
    int32_t trackWindowVisibleRgn;
    int32_t viewportWorkaround;
    uint8_t threadSafe;
    // Each thread's table is kept under stubDispatchKey, which the per-thread table reads.
    CRMutex mutex;
    uint32_t freeContextNumber;
    CRHashTable *contextTable;
    StubContext *currentContext;
    CRHashTable *windowTable;
    uint8_t usingDisplayDriverRegions;
    RTTHREAD syncThread;
    uint8_t stopSyncThread;
};

extern "C" {
extern StubState stub;
extern SPUDispatchTable glim;
}
extern int stubInitialized;
/** The dispatch table of native contexts, from the platform's own OpenGL library (start-up). */
extern SPUDispatchTable stubNativeDispatch;

// Start-up and teardown.
bool stubStartUp();
void stubSPUSafeTearDown();
void stubApplyDefaults();

// Windows and contexts.
StubWindow *stubWindowForDC(HDC hdc);
StubContext *stubCreateContextRecord(const char *pszName, uint32_t visBits, uint32_t type);
bool stubBindContext(StubWindow *window, StubContext *context);
void stubDeleteContextRecord(uint32_t id);
void stubPresent(StubWindow *window, uint32_t flags);
void stubRefreshWindow(StubWindow *window, bool fFlushOnChange);
void stubRefreshWindows();
void stubQueryWindowRect(StubWindow *window, int32_t *px, int32_t *py, uint32_t *pcx, uint32_t *pcy);
void stubSendVisibleRegion(StubWindow *window);
/** The key of a window in windowTable: the low 32 bits of its native handle. */
uint32_t stubWindowKey(HWND hWnd);
/** True while the window's device context still belongs to its native window. */
bool stubWindowDCValid(const StubWindow *window);

// Dispatch installation and hooks.
void stubInstallDispatch(SPU *spu);
void stubSelectDispatch(SPUDispatchTable *table);
void stubCheckThread();
void stubDecideViewportWorkaround();
int32_t stubSwapIntervalNoop(int interval);

// The synchronisation thread.
int stubSyncThread(RTTHREAD hSelf, void *pvUser);
/** Posts the quit request to the thread's queue; false when the thread has gone. */
bool stubSyncPostQuit();
/** Called by the thread as it starts and as it leaves. */
void stubSyncThreadStarted();
void stubSyncThreadEnded();

// The driver's own functions, handed out by name.
extern "C" {
GLint APIENTRY crCreateContext(const char *dpyName, GLint visBits);
void APIENTRY crDestroyContext(GLint context);
void APIENTRY crMakeCurrent(GLint window, GLint context);
void APIENTRY crSwapBuffers(GLint window, GLint flags);
GLint APIENTRY crWindowCreate(const char *dpyName, GLint visBits);
void APIENTRY crWindowDestroy(GLint window);
void APIENTRY crWindowSize(GLint window, GLint w, GLint h);
void APIENTRY crWindowPosition(GLint window, GLint x, GLint y);
void APIENTRY crWindowVisibleRegion(GLint window, GLint cRects, const GLint *pRects);
void APIENTRY crWindowShow(GLint window, GLint flag);
SPUSlotFunction crGetProcAddress(const char *pszName);
int DllMain(void *hInstance, uint32_t fdwReason, void *pvReserved);
}

/** The named-function table crGetProcAddress searches (generated). */
extern const SPUNamedFunctionTable stubProcTable[];

inline constexpr uint32_t DLL_PROCESS_DETACH = 0;
inline constexpr uint32_t DLL_PROCESS_ATTACH = 1;
inline constexpr uint32_t DLL_THREAD_ATTACH = 2;
inline constexpr uint32_t DLL_THREAD_DETACH = 3;

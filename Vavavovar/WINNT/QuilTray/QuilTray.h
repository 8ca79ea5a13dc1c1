// The guest's per-session tray program: the frame (single instance, tool window, notification
// icon, component table, main loop, host version check timer, facility status) and what its
// components share.
#pragma once

#include "QuilTrayEnv.h"

#include <guestgl/winuser.h>

#include <cstddef>
#include <cstdint>

/** How one run of the tray is set up; the program uses the defaults. */
struct QuilTrayOptions
{
    /** The host version check's period. */
    uint32_t cMsVersionCheck = 10000;
    /** The OS major version the frame acts on. */
    uint32_t uOsMajor = 6;
};

/** The tray's window, icon and facility constants. */
inline constexpr uint32_t QUILTRAY_FACILITY = 101;
inline constexpr uint32_t QUILTRAY_ICON_ID = 2000;
inline constexpr uint32_t QUILTRAY_ICON_RESOURCE = 101;
inline constexpr uint32_t QUILTRAY_ICON_MESSAGE = WM_APP + 40;
inline constexpr uintptr_t QUILTRAY_TIMER_VERSION_CHECK = 1000;

/** The whole program: 0 on success (also for a second instance), 1 on failure. */
int quilTrayRun(const QuilTrayOptions &options);
/** Ends a running tray as its quit event would (any thread). */
void quilTrayRequestQuit();
int quilTrayMain(int argc, char **argv);

/** The frame's tool window and instance, for the components' balloon tips. */
HWND quilTrayToolWindow();
HINSTANCE quilTrayInstance();

/** A balloon tip from the tray's icon (empty texts: "-" and "Information" when null). */
int quilTrayShowBalloon(HINSTANCE hInstance, HWND hWnd, uint32_t uId, const char *pszContent, const char *pszTitle,
                        uint32_t cMsTimeout, uint32_t fInfoFlags);
/** Maps the host's shared folders marked for automatic mounting to free drive letters; a
 *  failure (no shared-folders service, no list, a name that cannot be fetched) stops the start. */
int quilTrayAutoMount();
/** The host version check; success ends the frame's timer. */
int quilTrayCheckHostVersion();

// The components.
int quilTrayClipboardInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread);
int quilTrayClipboardThread(void *pInstance);
void quilTrayClipboardDestroy(const QuilTrayEnv *pEnv, void *pInstance);
int quilTrayQrdpInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread);
int quilTrayQrdpThread(void *pInstance);
void quilTrayQrdpDestroy(const QuilTrayEnv *pEnv, void *pInstance);
int quilTrayIpcInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread);
int quilTrayIpcThread(void *pInstance);
void quilTrayIpcDestroy(const QuilTrayEnv *pEnv, void *pInstance);
/** The IPC server's socket: "QuilTrayIPC" in the session's private runtime folder. */
int quilTrayIpcSocketPath(char *pszPath, size_t cbPath);

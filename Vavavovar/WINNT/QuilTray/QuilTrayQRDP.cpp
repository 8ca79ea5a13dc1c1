// The tray's remote-session component: while the host reports an active remote display
// session, the desktop's visual effects above the session's experience level are turned off
// (and the theme at level 0); the session's end restores what the user had.
#include "QuilTray.h"

#include <QuilDev/R3Requests.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

/** How a row passes its value to the settings call. */
enum : uint32_t
{
    kTypeText = 0,        // a text through the pointer
    kTypePtrBool = 1,     // a truth value as the pointer (null: off)
    kTypeIntBool = 2,     // a truth value as the integer argument
    kTypeRecord = 3,      // a record whose first field is its size
};

constexpr size_t kcbSave = 520;

struct QrdpEffect
{
    const char *pszName;
    uint32_t uSet;
    uint32_t uGet;
    uint32_t uLevel;
    uint32_t uType;
    uint32_t cbRecord;                 // type 3
    alignas(8) uint8_t abSave[kcbSave];
    bool fSaved;                       // abSave holds the user's value, to be restored
};

ANIMATIONINFO g_animationOff = { sizeof(ANIMATIONINFO), 0 };
char g_szNoWallpaper[] = "";

QrdpEffect g_aEffects[] = {
    { "DESKWALLPAPER", SPI_SETDESKWALLPAPER, SPI_GETDESKWALLPAPER, 2, kTypeText, 0, {}, false },
    { "DROPSHADOW", 0x1025, 0x1024, 4, kTypePtrBool, 0, {}, false },
    { "FONTSMOOTHING", 0x004B, 0x004A, 3, kTypeIntBool, 0, {}, false },
    { "MENUFADE", 0x1013, 0x1012, 4, kTypePtrBool, 0, {}, false },
    { "COMBOBOXANIMATION", 0x1005, 0x1004, 4, kTypePtrBool, 0, {}, false },
    { "CURSORSHADOW", 0x101B, 0x101A, 4, kTypePtrBool, 0, {}, false },
    { "GRADIENTCAPTIONS", 0x1009, 0x1008, 3, kTypePtrBool, 0, {}, false },
    { "LISTBOXSMOOTHSCROLLING", 0x1007, 0x1006, 4, kTypePtrBool, 0, {}, false },
    { "MENUANIMATION", 0x1003, 0x1002, 4, kTypePtrBool, 0, {}, false },
    { "SELECTIONFADE", 0x1015, 0x1014, 4, kTypePtrBool, 0, {}, false },
    { "TOOLTIPANIMATION", 0x1017, 0x1016, 4, kTypePtrBool, 0, {}, false },
    { "ANIMATION", SPI_SETANIMATION, SPI_GETANIMATION, 4, kTypeRecord, sizeof(ANIMATIONINFO), {}, false },
    { "DRAGFULLWINDOWS", 0x0025, 0x0026, 2, kTypeIntBool, 0, {}, false },
};

using PFNENABLETHEMING = int32_t (*)(int32_t fEnable);
using PFNISTHEMEACTIVE = int32_t (*)();

struct QrdpContext
{
    const QuilTrayEnv *pEnv = nullptr;
    uint32_t uLevel = 4;
    bool fThemeWasActive = false;
    HMODULE hUxTheme = nullptr;
    PFNENABLETHEMING pfnEnableTheming = nullptr;
    PFNISTHEMEACTIVE pfnIsThemeActive = nullptr;
};

QrdpContext g_qrdp;

/** The user's value of the row back, and the row no longer saved. */
void qrdpRestoreRow(QrdpEffect &e)
{
    if (!e.fSaved)
        return;
    e.fSaved = false;
    BOOL fSaved = 0;
    std::memcpy(&fSaved, e.abSave, sizeof(fSaved));
    switch (e.uType)
    {
        case kTypeText:
        case kTypeRecord:
            SystemParametersInfoA(e.uSet, e.cbRecord, e.abSave, SPIF_SENDCHANGE);
            break;
        case kTypePtrBool:
            SystemParametersInfoA(e.uSet, 0, fSaved ? e.abSave : nullptr, SPIF_SENDCHANGE);
            break;
        case kTypeIntBool:
            SystemParametersInfoA(e.uSet, static_cast<uint32_t>(fSaved), nullptr, SPIF_SENDCHANGE);
            break;
    }
}

/** The rows above the level off for the session. A row's user value is saved only when the
 *  session first turns it off: a repeated report must not save the session's own value over
 *  the user's. A row a higher level no longer turns off gets the user's value back. */
void qrdpApply(uint32_t uLevel)
{
    for (QrdpEffect &e : g_aEffects)
    {
        if (e.uLevel <= uLevel)
        {
            qrdpRestoreRow(e);
            continue;
        }
        if (!e.fSaved)
        {
            switch (e.uType)
            {
                case kTypeText:
                case kTypePtrBool:
                case kTypeIntBool:
                    SystemParametersInfoA(e.uGet, e.uType == kTypeText ? 260 : 0, e.abSave, 0);
                    e.fSaved = true;
                    break;
                case kTypeRecord:
                    if (e.cbRecord <= kcbSave)
                    {
                        std::memcpy(e.abSave, &e.cbRecord, sizeof(e.cbRecord));
                        SystemParametersInfoA(e.uGet, e.cbRecord, e.abSave, 0);
                        e.fSaved = true;
                    }
                    break;
            }
        }
        switch (e.uType)
        {
            case kTypeText:
                SystemParametersInfoA(e.uSet, 0, g_szNoWallpaper, SPIF_SENDCHANGE);
                break;
            case kTypePtrBool:
            case kTypeIntBool:
                SystemParametersInfoA(e.uSet, 0, nullptr, SPIF_SENDCHANGE);
                break;
            case kTypeRecord:
                SystemParametersInfoA(e.uSet, e.cbRecord, &g_animationOff, SPIF_SENDCHANGE);
                break;
        }
    }
}

/** Every saved row gets the user's value back. */
void qrdpRestore()
{
    for (QrdpEffect &e : g_aEffects)
        qrdpRestoreRow(e);
}

void qrdpSessionChanged(QrdpContext &ctx, const VMMDevReqRemoteSession &req)
{
    bool const fThemeFns = ctx.pfnEnableTheming && ctx.pfnIsThemeActive;
    if (req.fActive)
    {
        ctx.uLevel = req.uExperienceLevel;
        qrdpApply(ctx.uLevel);
        // The theme's state is the user's only before the session turned it off.
        if (ctx.uLevel == 0 && fThemeFns && !ctx.fThemeWasActive)
        {
            ctx.fThemeWasActive = ctx.pfnIsThemeActive() != 0;
            if (ctx.fThemeWasActive)
                ctx.pfnEnableTheming(0);
        }
        else if (ctx.uLevel != 0 && fThemeFns && ctx.fThemeWasActive)
        {
            ctx.pfnEnableTheming(1);
            ctx.fThemeWasActive = false;
        }
    }
    else
    {
        if (fThemeFns && ctx.fThemeWasActive)
        {
            ctx.pfnEnableTheming(1);
            ctx.fThemeWasActive = false;
        }
        qrdpRestore();
        ctx.uLevel = 4;
    }
}

} // namespace

int quilTrayQrdpInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread)
{
    g_qrdp = QrdpContext();
    for (QrdpEffect &e : g_aEffects)
        e.fSaved = false;
    g_qrdp.pEnv = pEnv;
    g_qrdp.hUxTheme = LoadLibraryA("UxTheme");
    if (g_qrdp.hUxTheme)
    {
        g_qrdp.pfnEnableTheming = reinterpret_cast<PFNENABLETHEMING>(GetProcAddress(g_qrdp.hUxTheme, "EnableTheming"));
        g_qrdp.pfnIsThemeActive = reinterpret_cast<PFNISTHEMEACTIVE>(GetProcAddress(g_qrdp.hUxTheme, "IsThemeActive"));
    }
    *ppInstance = &g_qrdp;
    *pfStartThread = true;
    return VINF_SUCCESS;
}

int quilTrayQrdpThread(void *pInstance)
{
    auto &ctx = *static_cast<QrdpContext *>(pInstance);
    const QuilTrayStopEvent &stop = *ctx.pEnv->pStop;
    // The event wait has a time-out of its own; once the stop is set, waits are interrupted
    // until this thread has left its loop, so a wait that began just after the stop ends too.
    std::atomic<bool> fDone{ false };
    std::thread interrupter([&stop, &fDone] {
        stop.wait(INFINITE);
        while (!fDone)
        {
            QuglR3InterruptEventWaits();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    if (RT_SUCCESS(QuglR3CtlFilterMask(VMMDEV_EVENT_REMOTE_SESSION, 0)))
    {
        while (!stop.isSet())
        {
            uint32_t fEvents = 0;
            int rc = QuglR3WaitEvent(VMMDEV_EVENT_REMOTE_SESSION, 5000, &fEvents);
            if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
            {
                if (stop.wait(10))
                    break;
                continue;
            }
            if (stop.isSet())
                break;
            if (!(fEvents & VMMDEV_EVENT_REMOTE_SESSION))
                continue;
            VMMDevReqRemoteSession req{};
            quglR3InitRequestHeader(&req.header, VMMREQ_REMOTE_SESSION_QUERY);
            if (RT_FAILURE(QuglR3GRPerform(&req.header)))
            {
                if (stop.wait(10))
                    break;
                continue;
            }
            qrdpSessionChanged(ctx, req);
        }
        QuglR3CtlFilterMask(0, VMMDEV_EVENT_REMOTE_SESSION);
    }
    stop.wait(INFINITE);
    fDone = true;
    interrupter.join();
    return 0;
}

void quilTrayQrdpDestroy(const QuilTrayEnv *, void *pInstance)
{
    auto &ctx = *static_cast<QrdpContext *>(pInstance);
    qrdpRestore();
    if (ctx.hUxTheme)
        FreeLibrary(ctx.hUxTheme);
    ctx = QrdpContext();
}

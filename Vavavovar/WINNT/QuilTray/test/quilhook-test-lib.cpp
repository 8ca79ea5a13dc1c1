// A hook library for the tray's seamless tests: its hook watches the window system's top-level
// windows and signals the tray's notify event after each change.
#include <guestgl/winuser.h>

#define QUILHOOK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void quilHookChanged()
{
    HANDLE const hEvent = CreateEventA(nullptr, 0, 0, "Local\\QuilHookNotifyEvent");
    if (!hEvent)
        return;
    SetEvent(hEvent);
    CloseHandle(hEvent);
}

} // namespace

QUILHOOK_EXPORT int QuilInstallHook(HMODULE)
{
    guestgl::SetTopLevelChangeHook(quilHookChanged);
    return 1;
}

QUILHOOK_EXPORT int QuilRemoveHook()
{
    guestgl::SetTopLevelChangeHook(nullptr);
    return 1;
}

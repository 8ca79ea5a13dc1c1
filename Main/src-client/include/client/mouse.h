// Mouse: the console's mouse, through which clients point into the VM (the logic is MouseT's,
// client/mouse-core.h). As a component object of the console it admits calls through its
// caller accounting, locks its driver slots, reaches the display and the integration device
// through the console and fires a GuestMouse event for every event it passed on.
#pragma once

#include <client/console-child.h>
#include <client/mouse-core.h>
#include <client/vm-users.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/com-ptr.h>

#include <QuilAPINotImpl.h>

#include <memory>
#include <optional>

class Display;
class EventDesc;
class EventSource;
struct PDMIVMMDEVPORT;

/** The console's side of the mouse: what MouseT takes from its base. */
class ConsoleMouseBase : public ConsoleChild<quilapifake::IMouseNotImpl>
{
public:
    using Parent = Console;
    using Caller = AutoCaller;
    using ReadLock = util::AutoReadLock;
    using WriteLock = util::AutoWriteLock;

    /** A VM user for an event on its way to the devices: their ports go with the VM, which its
     *  power-down destroys on another thread. None without a console; failed without a VM. */
    class DeviceUser
    {
    public:
        explicit DeviceUser(Console *pConsole)
        {
            if (pConsole)
                m_user.emplace(pConsole, true /*fQuiet*/);
        }
        bool isOk() const { return m_user && m_user->isOk(); }

    private:
        std::optional<AutoVMUser> m_user;
    };

    HRESULT init(Console *aParent);
    void uninit() override;
    HRESULT get_EventSource(IEventSource **aEventSource) override;

protected:
    ConsoleMouseBase();
    ~ConsoleMouseBase() override;

    Display *display();
    PDMIVMMDEVPORT *vmmDevPort();
    void onCapabilityChange(bool fAbsolute, bool fRelative, bool fNeedsHostCursor);
    void fireMouseEvent(bool fAbsolute, LONG x, LONG y, LONG dz, LONG dw, LONG fButtons);
    static uint32_t buttonsToDevice(LONG fButtonState);
    HRESULT deviceError(int vrc);
    HRESULT assertionFailed(const char *pszExpr, const char *pszFile, int iLine, const char *pszFunction);

private:
    ComObjPtr<EventSource> mEventSource;
    std::unique_ptr<EventDesc> mpMouseEvent; ///< the reusable event for motion without buttons
};

class Mouse : public MouseT<ConsoleMouseBase>
{
public:
    QUIL_API_OBJECT(Mouse, IMouse)

protected:
    Mouse() = default;
    ~Mouse() override = default;
};

extern template class MouseT<ConsoleMouseBase>;

// HostPowerService: protects running machines from host power events: pauses them (and the
// performance sampler) when the host goes to sleep, resumes exactly those on wake-up, and saves
// every running machine when the battery is nearly empty. HostPowerServiceLinux receives the
// events on its "MainPower" thread.
#pragma once

#include <glue/com-ptr.h>

#include <rt/thread.h>

#include <string>
#include <vector>

class Quillstone;
struct IConsole;

enum HostPowerEvent
{
    HostPowerEvent_Suspend = 0,
    HostPowerEvent_Resume = 1,
    HostPowerEvent_BatteryLow = 2,
};

class HostPowerService
{
public:
    /** aParent is not counted: the root object outlives the service. */
    explicit HostPowerService(Quillstone *aParent);
    virtual ~HostPowerService();
    HostPowerService(const HostPowerService &) = delete;
    HostPowerService &operator=(const HostPowerService &) = delete;

    /** Acts on one event; failures skip the machine concerned. One thread at a time. */
    void notify(HostPowerEvent aEvent);

protected:
    Quillstone *mParent;
    /** The consoles the last suspend paused, in pausing order. */
    std::vector<ComPtr<IConsole>> pausedConsoles;
};

class HostPowerServiceLinux : public HostPowerService
{
public:
    /** Where the events come from; the defaults are the host's. */
    struct Sources
    {
        /** Empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS, else its standard socket). */
        std::string strBusAddress;
        std::string strPowerSupplyRoot = "/sys/class/power_supply";
        /** A datagram socket of uevent messages to use instead of the kernel's; taken over. */
        int fdUevents = -1;
    };

    /** Starts the "MainPower" thread at once; a failure to start it is not reported. */
    HostPowerServiceLinux(Quillstone *aParent, Sources aSources);
    explicit HostPowerServiceLinux(Quillstone *aParent) : HostPowerServiceLinux(aParent, Sources()) {}
    /** Ends the thread and waits for it, also while it handles an event. */
    ~HostPowerServiceLinux() override;

private:
    static int notificationThread(RTTHREAD hThreadSelf, void *pvUser);
    void listen();

    Sources m_sources;
    int m_fdStop = -1; // an eventfd: readable once the service ends
    RTTHREAD m_hThread = NIL_RTTHREAD;
};

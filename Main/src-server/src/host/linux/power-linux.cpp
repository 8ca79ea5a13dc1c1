// HostPowerServiceLinux: the "MainPower" thread that turns the host's power events into the
// service's events.
//
// Linux notes:
// - Sleep and wake-up are the login manager's "PrepareForSleep" signal on the system bus
//   (true before sleeping: Suspend; false after waking: Resume). Only the broadcast of the bus
//   name "org.freedesktop.login1" counts; a signal sent to this process alone is ignored.
// - Power status changes are the kernel's "power_supply" uevents; each one runs the battery
//   rule on the supplies the kernel lists (power-supply-linux.cpp). Only messages from the
//   kernel itself count.
// - Without the bus or without uevents the thread says so in one release-log line and goes on
//   with the other source; with neither it ends. Nothing else changes.
// - The destructor ends the thread through an event descriptor and waits for it, so the object
//   is never freed while an event is being handled.
#include <server/host/host-power-service.h>
#include <server/host/power-supply.h>

#include <rt/err.h>
#include <rt/log.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/** Owns an sd-bus connection. */
struct PowerBus
{
    sd_bus *pBus = nullptr;
    sd_bus_slot *pSlot = nullptr;
    ~PowerBus()
    {
        sd_bus_slot_unref(pSlot);
        sd_bus_flush_close_unref(pBus);
    }
};

/** A connection to the system bus, or to strAddress; a negative errno on failure. */
int powerBusOpen(const std::string &strAddress, sd_bus **ppBus)
{
    if (strAddress.empty())
        return sd_bus_open_system(ppBus);
    sd_bus *pBus = nullptr;
    int rc = sd_bus_new(&pBus);
    if (rc >= 0)
        rc = sd_bus_set_address(pBus, strAddress.c_str());
    if (rc >= 0)
        rc = sd_bus_set_bus_client(pBus, 1);
    if (rc >= 0)
        rc = sd_bus_start(pBus);
    if (rc < 0)
    {
        sd_bus_unref(pBus);
        return rc;
    }
    *ppBus = pBus;
    return rc;
}

/** Whether the NUL-separated uevent names the power supplies. */
bool powerIsSupplyUevent(const char *pch, size_t cb)
{
    std::string_view const text(pch, cb);
    for (size_t off = 0; off < text.size();)
    {
        size_t const offEnd = text.find('\0', off);
        std::string_view const field = text.substr(off, offEnd == std::string_view::npos ? std::string_view::npos
                                                                                         : offEnd - off);
        if (field == "SUBSYSTEM=power_supply")
            return true;
        if (offEnd == std::string_view::npos)
            break;
        off = offEnd + 1;
    }
    return false;
}

} // namespace

HostPowerServiceLinux::HostPowerServiceLinux(Quillstone *aParent, Sources aSources)
    : HostPowerService(aParent), m_sources(std::move(aSources))
{
    m_fdStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fdStop < 0)
        return;
    if (RT_FAILURE(RTThreadCreate(&m_hThread, notificationThread, this, 65536, RTTHREADTYPE_USER_NORMAL_5,
                                  RTTHREADFLAGS_WAITABLE, "MainPower")))
        m_hThread = NIL_RTTHREAD;
}

HostPowerServiceLinux::~HostPowerServiceLinux()
{
    if (m_hThread != NIL_RTTHREAD)
    {
        uint64_t const uOne = 1;
        [[maybe_unused]] ssize_t const cbWritten = write(m_fdStop, &uOne, sizeof(uOne));
        RTThreadWait(m_hThread, RT_INDEFINITE_WAIT, nullptr);
    }
    if (m_fdStop >= 0)
        close(m_fdStop);
    if (m_sources.fdUevents >= 0)
        close(m_sources.fdUevents);
}

int HostPowerServiceLinux::notificationThread(RTTHREAD, void *pvUser)
{
    static_cast<HostPowerServiceLinux *>(pvUser)->listen();
    return VINF_SUCCESS;
}

void HostPowerServiceLinux::listen()
{
    PowerBus bus;
    auto const onPrepareForSleep = [](sd_bus_message *pMessage, void *pvUser, sd_bus_error *) -> int {
        // The broadcast only: the bus delivers a signal addressed to this process whoever sent it.
        if (sd_bus_message_get_destination(pMessage))
            return 0;
        int fSleeping = 0;
        if (sd_bus_message_read(pMessage, "b", &fSleeping) < 0)
            return 0;
        static_cast<HostPowerServiceLinux *>(pvUser)->notify(fSleeping ? HostPowerEvent_Suspend : HostPowerEvent_Resume);
        return 0;
    };
    int rc = powerBusOpen(m_sources.strBusAddress, &bus.pBus);
    if (rc >= 0)
        rc = sd_bus_match_signal(bus.pBus, &bus.pSlot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", onPrepareForSleep, this);
    if (rc < 0)
    {
        RTLogRelPrintf("HostPowerService: no system bus (%s): host sleep and wake-up are not seen\n", std::strerror(-rc));
        sd_bus_flush_close_unref(bus.pBus);
        bus.pBus = nullptr;
    }

    bool const fKernelUevents = m_sources.fdUevents < 0;
    if (fKernelUevents)
    {
        int const fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl addr = {};
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = 1; // the kernel's own messages
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
            m_sources.fdUevents = fd;
        else
        {
            RTLogRelPrintf("HostPowerService: no kernel uevents (%s): battery changes are not seen\n", std::strerror(errno));
            if (fd >= 0)
                close(fd);
        }
    }
    if (!bus.pBus && m_sources.fdUevents < 0)
        return;

    bool fWatchUevents = m_sources.fdUevents >= 0;
    for (;;)
    {
        pollfd aFds[3] = { { m_fdStop, POLLIN, 0 }, { fWatchUevents ? m_sources.fdUevents : -1, POLLIN, 0 }, { -1, 0, 0 } };
        int cMsTimeout = -1;
        if (bus.pBus)
        {
            aFds[2].fd = sd_bus_get_fd(bus.pBus);
            aFds[2].events = static_cast<short>(sd_bus_get_events(bus.pBus));
            uint64_t usTimeout = UINT64_MAX;
            if (sd_bus_get_timeout(bus.pBus, &usTimeout) >= 0 && usTimeout != UINT64_MAX)
                cMsTimeout = 0; // something is pending: process it at once
        }
        if (poll(aFds, 3, cMsTimeout) < 0 && errno != EINTR)
            break;
        if (aFds[0].revents)
            break;
        if (bus.pBus)
        {
            int rcProcess;
            while ((rcProcess = sd_bus_process(bus.pBus, nullptr)) > 0)
            {
            }
            if (rcProcess < 0)
            {
                RTLogRelPrintf("HostPowerService: the system bus went away (%s)\n", std::strerror(-rcProcess));
                sd_bus_flush_close_unref(bus.pBus);
                bus.pBus = nullptr;
            }
        }
        if (aFds[1].revents & POLLIN)
        {
            char achMessage[8192];
            sockaddr_nl from = {};
            socklen_t cbFrom = sizeof(from);
            ssize_t const cb = recvfrom(m_sources.fdUevents, achMessage, sizeof(achMessage), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr *>(&from), &cbFrom);
            bool const fFromKernel = !fKernelUevents || (cbFrom >= sizeof(from) && from.nl_pid == 0);
            if (cb > 0 && fFromKernel && powerIsSupplyUevent(achMessage, static_cast<size_t>(cb))
                && host::isBatteryLow(host::readPowerStatus(m_sources.strPowerSupplyRoot)))
                notify(HostPowerEvent_BatteryLow);
        }
        if (aFds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            fWatchUevents = false;
        if (!bus.pBus && !fWatchUevents)
            break;
    }
}

// The world of the video tests: a fresh simulated kernel, the graphics device with a recording
// host, the integration device for the log port, and the services table over the kernel's
// mapping, interrupt synchronisation and port routines, counting the port accesses.
#pragma once

#include <quilvideo/HGSMIBase.h>
#include <quilvideo/QuilVideoServices.h>

#include <guestdev/graphics-device.h>
#include <guestdev/integration-device.h>
#include <guestdev/recording-graphics-host.h>

#include <nt/hal.h>
#include <nt/mm.h>
#include <nt/sim.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace video_world {

/** One port access through the services table: "w16 1ce=0001", "r32 3b0". */
struct PortLog
{
    std::mutex lock;
    std::vector<std::string> entries;
    std::atomic<unsigned> cAccesses{0};
    void add(const char *pszKind, uint16_t uPort, uint32_t uValue, bool fValue)
    {
        // The longest entry fits easily: three letters, a space, four hex digits of port, "=",
        // eight of value and the terminator make 18 bytes.
        char sz[40];
        if (fValue)
            snprintf(sz, sizeof(sz), "%s %x=%04x", pszKind, uPort, uValue);
        else
            snprintf(sz, sizeof(sz), "%s %x", pszKind, uPort);
        // The text is formatted before the lock is taken, so the lock covers just the shared list
        // and the count that goes with it.
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(sz);
        cAccesses++;
    }
};

// Tests derive from this fixture and call its SetUp() first and its TearDown() last. The fixture
// itself is the user pointer of the services table, which is how the static callbacks below find
// their state.
class VideoWorld : public ::testing::Test
{
protected:
    // SetUp() calls this twice, once to build the device and once for the interrupt vector, so an
    // override must give the same answer each time.
    virtual guestdev::GraphicsConfig Config()
    {
        guestdev::GraphicsConfig cfg;
        cfg.cMonitors = 2;
        cfg.cbHostAreaWanted = 0x100000;
        return cfg;
    }

    void SetUp() override
    {
        // The kernel starts before the devices and the interrupt connection that rely on it, and
        // the services table is published last, once everything its callbacks use is in place.
        ntsim::Start();
        m_pLogDevice = std::make_unique<guestdev::IntegrationDevice>();
        m_pDevice = std::make_unique<guestdev::GraphicsDevice>(Config());
        m_pDevice->SetHost(&m_Host);
        // With no spin lock passed, the interrupt object uses its own, the one
        // KeSynchronizeExecution() takes in synchronize().
        ASSERT_EQ(IoConnectInterrupt(&m_pInterrupt, isr, this, nullptr, Config().uVector, 5, 5, LevelSensitive, TRUE, 1,
                                     FALSE),
                  STATUS_SUCCESS);
        m_Services = {this, mapMemory, unmapMemory, synchronize, readU16, writeU16, readU32, writeU32};
        QuilVideoSetServices(&m_Services);
    }

    void TearDown() override
    {
        QuilVideoSetServices(nullptr);
        // The interrupt goes before the devices, so isr() can't run for a device being destroyed.
        // Failures are collected after the kernel stops, which includes those recorded while
        // stopping.
        IoDisconnectInterrupt(m_pInterrupt);
        m_pDevice.reset();
        m_pLogDevice.reset();
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    /** The common record set up with the device; the channel in use. */
    void SetUpCommon(uint32_t fCaps = 3)
    {
        QuilHGSMISetupCommon(&m_Common, m_pDevice->VRAMSize(), fCaps);
        ASSERT_TRUE(m_Common.fHGSMI);
        // Drops whatever the setup itself submitted, so a test can count its own submissions from
        // zero.
        m_pDevice->TakeSubmissions();
    }

    // The pointer must lie in the memory that starts at VRAM(): VRAM() + 0x800000 gives 0x800000.
    uint32_t OffsetOf(const void *pv) const { return uint32_t(static_cast<const uint8_t *>(pv) - m_pDevice->VRAM()); }
    // Taking empties the device's list, so keep the result if more than one check needs it.
    std::vector<guestdev::GraphicsSubmission> Submissions() { return m_pDevice->TakeSubmissions(); }
    /** The log port's text since the last call. */
    std::string LogText()
    {
        // The pieces are joined in order without separators, so a message written in several parts
        // compares as one string.
        std::string s;
        for (const std::string &w : m_pLogDevice->TakeLogWrites())
            s += w;
        return s;
    }

    static BOOLEAN isr(PKINTERRUPT, PVOID pv)
    {
        static_cast<VideoWorld *>(pv)->m_cInterrupts++;
        return TRUE;
    }
    static bool mapMemory(void *pvUser, uint64_t uPhys, uint32_t cb, void **ppv)
    {
        auto *pThis = static_cast<VideoWorld *>(pvUser);
        // The simulated failure leaves *ppv untouched, whereas a failed MmMapIoSpace() sets it to
        // null.
        if (pThis->m_fMapFails)
            return false;
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = int64_t(uPhys);
        *ppv = MmMapIoSpace(pa, cb, MmNonCached);
        // The size is kept because MmUnmapIoSpace() needs it and the service's unmap call doesn't
        // carry it. A multimap allows the same address to be mapped more than once.
        if (*ppv)
            pThis->m_Maps.emplace(*ppv, cb);
        return *ppv != nullptr;
    }
    static void unmapMemory(void *pvUser, void *pv)
    {
        auto *pThis = static_cast<VideoWorld *>(pvUser);
        auto it = pThis->m_Maps.find(pv);
        ASSERT_NE(it, pThis->m_Maps.end()) << "unmapping what was not mapped";
        MmUnmapIoSpace(pv, it->second);
        // Erasing by iterator removes one entry, so other mappings at the same address stay
        // recorded.
        pThis->m_Maps.erase(it);
    }
    static bool synchronize(void *pvUser, bool (*pfn)(void *), void *pvContext)
    {
        auto *pThis = static_cast<VideoWorld *>(pvUser);
        pThis->m_cSynchronized++;
        // KeSynchronizeExecution() passes a single pointer, so the routine and its context travel
        // together. The pair can live on the stack because the call returns only after the routine
        // has run.
        struct Call
        {
            bool (*pfn)(void *);
            void *pv;
        } call{pfn, pvContext};
        return KeSynchronizeExecution(pThis->m_pInterrupt,
                                      [](PVOID pv) -> BOOLEAN {
                                          auto *p = static_cast<Call *>(pv);
                                          return p->pfn(p->pv);
                                      },
                                      &call);
    }
    static uint16_t readU16(void *pvUser, uint16_t uPort)
    {
        // Logged before the port is touched, and without a value: a read of port 3b0 appears as
        // "r16 3b0".
        static_cast<VideoWorld *>(pvUser)->m_Ports.add("r16", uPort, 0, false);
        return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(uPort)));
    }
    static void writeU16(void *pvUser, uint16_t uPort, uint16_t u16)
    {
        static_cast<VideoWorld *>(pvUser)->m_Ports.add("w16", uPort, u16, true);
        WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(uPort)), u16);
    }
    static uint32_t readU32(void *pvUser, uint16_t uPort)
    {
        static_cast<VideoWorld *>(pvUser)->m_Ports.add("r32", uPort, 0, false);
        return READ_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(uPort)));
    }
    static void writeU32(void *pvUser, uint16_t uPort, uint32_t u32)
    {
        static_cast<VideoWorld *>(pvUser)->m_Ports.add("w32", uPort, u32, true);
        WRITE_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(uPort)), u32);
    }

    std::unique_ptr<guestdev::IntegrationDevice> m_pLogDevice;
    std::unique_ptr<guestdev::GraphicsDevice> m_pDevice;
    // The device holds a pointer to this from SetUp() on; tests set its answers, such as rcEnable,
    // before the guest call that asks for them.
    guestdev::RecordingGraphicsHost m_Host;
    PKINTERRUPT m_pInterrupt = nullptr;
    QuilVideoServices m_Services{};
    QuilHGSMICommon m_Common{};
    std::multimap<void *, uint32_t> m_Maps;
    bool m_fMapFails = false;
    std::atomic<unsigned> m_cInterrupts{0};
    unsigned m_cSynchronized = 0;
    PortLog m_Ports;
};

/** The data of a submission as a record. */
template <typename T>
const T &DataOf(const guestdev::GraphicsSubmission &sub)
{
    // The reference returned points into the submission's own bytes, so the submission must
    // outlive it; a temporary one serves only within the same expression.
    EXPECT_GE(sub.abData.size(), sizeof(T));
    return *reinterpret_cast<const T *>(sub.abData.data());
}

} // namespace video_world

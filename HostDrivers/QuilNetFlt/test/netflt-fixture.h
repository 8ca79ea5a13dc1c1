// The fixture of the network driver tests: a fresh simulated kernel with the support driver, a
// network test driver image, a simulated process whose library session loaded the recording
// switch, and helpers that call the image's routines on kernel threads and the switch through
// the support driver.
#pragma once

#include "netflt-test-hooks.h"
#include "netswitch-req.h"

#include "r0-fixture.h"

#include <nt/sim.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class NetFlt : public R0Kernel
{
protected:
    /** Whether SetUp loads the support driver before the network driver (and waits for the
     *  factory), or leaves both to the test. */
    virtual bool LoadAtSetUp() { return true; }
    void SetUp() override;
    void TearDown() override;

    /** Loads the support driver with the simulated process, its library session and the switch. */
    void LoadSupport();
    /** Loads a network driver image; the routines of a test image become R(). */
    void LoadNetFlt(const char *pszImage = QUIL_NETFLT_TEST_DRIVER, const char16_t *pwszName = u"\\Driver\\QuilNetFlt");
    /** Unloads it, which must succeed and leave nothing behind. */
    void UnloadNetFlt();
    /** Waits (real time) until the network driver's factory is registered. */
    bool WaitSupportReady(unsigned cMsMax = 10000);
    /** Waits (real time) until the driver has begun more than c clock-driven waits. */
    bool WaitDelaysBegun(uint32_t c, unsigned cMsMax = 10000);

    const NETFLTTESTROUTINES &R() const { return *m_pRoutines; }

    // The test platform part, on kernel threads.
    int Attach(const char *pszName, int rcInit = 0);
    int Detach(const char *pszName, bool fStampTime = true);
    /** false when no such instance is listed. */
    bool Info(const char *pszName, NETFLTTESTINFO *pInfo = nullptr);
    NETFLTTESTCOUNTS Counts();
    /** The pool tag of the instance's record; 0 when there is none. */
    ULONG PoolTagOf(const char *pszName);

    // The recording switch.
    /** One request: its status, the request coming back in req. */
    int Switch(NETSWITCHOP enmOp, NETSWITCHREQ &req);
    int QueryFactory(const char *pszUuid = NETTRUNKFACTORY_UUID_STR, const char *pszName = "QuilNetFlt");
    int ReleaseFactory();
    int Connect(const char *pszName, uint32_t fFlags = 0, uint32_t uSlot = 0, uint32_t *pau32Words = nullptr);
    int PortOp(NETSWITCHOP enmOp, uint32_t uArg = 0, uint32_t uSlot = 0, uint32_t *puResult = nullptr);
    uint32_t SetState(uint32_t enmState, uint32_t uSlot = 0);
    int Transmit(uint32_t fDst = NETTRUNK_DST_WIRE, uint32_t uSlot = 0);
    std::string TakeSwitchLog();
    /** Starts a Transmit on another thread that stops in the platform's transmit hook, and
     *  returns once it is there; the thread stores the status and ends after pfnGateOpen. */
    std::thread TransmitIntoGate(std::atomic<int> &rcTransmit, uint32_t uSlot = 0);

    PDRIVER_OBJECT m_pSupDrv = nullptr;
    PDRIVER_OBJECT m_pNetFlt = nullptr;
    std::unique_ptr<ntsim::Process> m_pProc;
    void *m_pvSwitch = nullptr;
    const NETFLTTESTROUTINES *m_pRoutines = nullptr;
};

/** The fixture with nothing loaded at set-up. */
class NetFltLoad : public NetFlt
{
protected:
    bool LoadAtSetUp() override { return false; }
};

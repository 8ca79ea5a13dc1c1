// The guest-driver-core tests' world: a fresh simulated kernel (running clock) with the
// integration device and its test host, the test image started on the device's resources with
// the interrupt connected, and the image's routines in hand. Kernel-session calls run on kernel
// threads (InKernel), user-session calls in a simulated process's kernel context (InProcess),
// with buffers of that process.
#pragma once

#include "quilguest-test-driver-ioctl.h"

#include "guest-test-image.h"
#include "guest-test-world.h"

#include <QuilDev/DeviceMemory.h>
#include <QuilDev/HGCM.h>
#include <QuilDev/Requests.h>

#include <guestdev/integration-device.h>
#include <guestdev/test-hgcm-host.h>

#include <rt/err.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QuilGuestCore : public GuestTestWorld
{
protected:
    void SetUp() override
    {
        GuestTestWorld::SetUp();
        SetUpDevice();
        GuestTestImageStart(QUIL_QUILGUEST_TEST_DRIVER, u"\\Driver\\QuilGuestTest", *m_pDev, &m_pDriver, &m_pPdo);
        if (HasFatalFailure())
            return;
        InKernel([this] {
            TakeRoutines(u"\\Device\\QuilGuestTest", QUILGUESTTEST_IOCTL_GET_ROUTINES, &m_R, sizeof(m_R));
        });
        ASSERT_NE(m_R.pKernelSession, nullptr);
        m_StartRequests = m_pDev->TakeRequests();
        m_StartLog = ntsim::TakeCom1();
    }
    void TearDown() override
    {
        if (m_pHost)
            m_pHost->ReleaseHeld(VERR_INTERRUPTED);
        for (auto &user : m_Users)
            if (user->pSession)
                CloseUser(*user);
        // Completions still on their way reach the device before the driver goes.
        if (m_pHost)
            m_pHost->Drain();
        GuestTestImageStop(m_pDriver, m_pPdo);
        GuestTestWorld::TearDown();
    }
    /** What the host answers before the driver starts. */
    virtual void SetUpDevice() {}

    /** A simulated user process with a session of its own (closed at the end at the latest). */
    struct User
    {
        std::unique_ptr<ntsim::Process> pProc;
        QUILGUESTSESSION *pSession = nullptr;
        void *Alloc(size_t cb) { return pProc->AllocUser(cb); }
    };
    User &NewUser(bool f32Bit = false)
    {
        m_Users.push_back(std::make_unique<User>());
        User &user = *m_Users.back();
        user.pProc = ntsim::CreateProcess(f32Bit);
        InProcess(*user.pProc, [&] { EXPECT_EQ(m_R.pfnCreateUserSession(m_R.pDevExt, &user.pSession), VINF_SUCCESS); });
        return user;
    }
    void CloseUser(User &user)
    {
        InProcess(*user.pProc, [&] { m_R.pfnCloseSession(m_R.pDevExt, user.pSession); });
        user.pSession = nullptr;
    }

    /** Runs fn in the process's kernel context on the calling thread. */
    static void InProcess(ntsim::Process &proc, const std::function<void()> &fn)
    {
        proc.CallKernel([](void *pv) { (*static_cast<const std::function<void()> *>(pv))(); },
                        const_cast<std::function<void()> *>(&fn));
    }

    int IOCtl(QUILGUESTSESSION *pSession, uint32_t uCode, void *pv, size_t cb, size_t *pcbReturned = nullptr)
    {
        size_t cbReturned = 0;
        int rc = m_R.pfnIOCtl(uCode, m_R.pDevExt, pSession, pv, cb, &cbReturned);
        if (pcbReturned)
            *pcbReturned = cbReturned;
        return rc;
    }

    /** HGCM_CONNECT to a service; the record's result and client id come back. */
    int Connect(QUILGUESTSESSION *pSession, const char *pszService, QuilGuestHGCMConnectInfo *pInfo)
    {
        memset(pInfo, 0, sizeof(*pInfo));
        pInfo->loc.type = HGCM_SERVICE_LOCATION_EXISTING;
        std::snprintf(pInfo->loc.szName, sizeof(pInfo->loc.szName), "%s", pszService);
        return IOCtl(pSession, QUILGUEST_IOCTL_HGCM_CONNECT, pInfo, sizeof(*pInfo));
    }
    uint32_t ConnectOk(QUILGUESTSESSION *pSession, const char *pszService)
    {
        QuilGuestHGCMConnectInfo info;
        EXPECT_EQ(Connect(pSession, pszService, &info), VINF_HGCM_ASYNC_EXECUTE);
        EXPECT_EQ(info.result, VINF_SUCCESS);
        return info.u32ClientID;
    }

    /** A call record with 16-byte parameters, optionally timed (the prefix first). */
    struct CallBuffer
    {
        std::vector<uint8_t> ab;
        size_t cbPrefix = 0;
        CallBuffer(uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms, bool fTimed = false,
                   uint32_t u32Timeout = 0, size_t cbParm = sizeof(HGCMFunctionParameter))
            : ab((fTimed ? 8 : 0) + sizeof(QuilGuestHGCMCallInfo) + cParms * cbParm), cbPrefix(fTimed ? 8 : 0)
        {
            if (fTimed)
                reinterpret_cast<QuilGuestHGCMCallInfoTimed *>(ab.data())->u32Timeout = u32Timeout;
            Info()->u32ClientID = u32ClientId;
            Info()->u32Function = u32Function;
            Info()->cParms = cParms;
        }
        QuilGuestHGCMCallInfo *Info() { return reinterpret_cast<QuilGuestHGCMCallInfo *>(ab.data() + cbPrefix); }
        HGCMFunctionParameter &Parm(uint32_t i) { return QuilGuestHGCMCallParms(Info())[i]; }
        HGCMFunctionParameter32 &Parm32(uint32_t i) { return reinterpret_cast<HGCMFunctionParameter32 *>(Info() + 1)[i]; }
        void SetBuffer(uint32_t i, uint32_t uType, const void *pv, uint32_t cb)
        {
            Parm(i).type = uType;
            Parm(i).u.Pointer.size = cb;
            Parm(i).u.Pointer.linearAddr = uint64_t(uintptr_t(pv));
        }
    };

    /** The requests the device received since the last look, but for the interrupt's
     *  acknowledgements (a completion's interrupt may come after its caller is back). */
    std::vector<guestdev::Submission> TakeRequestsButAcks()
    {
        std::vector<guestdev::Submission> v;
        for (guestdev::Submission &sub : m_pDev->TakeRequests())
            if (sub.abRequest.size() < sizeof(VMMDevReqHeader) || sub.As<VMMDevReqHeader>().requestType != VMMREQ_EVENTS_ACK)
                v.push_back(std::move(sub));
        return v;
    }
    /** The requests of one type the device received since the last look. */
    std::vector<guestdev::Submission> TakeRequestsOfType(uint32_t uType)
    {
        std::vector<guestdev::Submission> v;
        for (guestdev::Submission &sub : m_pDev->TakeRequests())
            if (sub.abRequest.size() >= sizeof(VMMDevReqHeader) && sub.As<VMMDevReqHeader>().requestType == uType)
                v.push_back(std::move(sub));
        return v;
    }

    PDRIVER_OBJECT m_pDriver = nullptr;
    PDEVICE_OBJECT m_pPdo = nullptr;
    QUILGUESTTESTROUTINES m_R{};
    std::vector<std::unique_ptr<User>> m_Users;
    /** What the start sent to the device and wrote to the log port. */
    std::vector<guestdev::Submission> m_StartRequests;
    std::string m_StartLog;
};

/** The same world with a host that takes page lists. */
class QuilGuestCorePageLists : public QuilGuestCore
{
protected:
    void SetUpDevice() override { m_pDev->SetHostVersion({4, 1, 0, 0, VMMDEV_HOST_F_PAGE_LISTS}); }
};


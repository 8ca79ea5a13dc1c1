// The guest driver image's tests' world: a fresh simulated kernel (running clock) with the
// integration device and its test host, the image "QuilGuest" loaded and its device started by
// the plug-and-play manager on the device's resources; user processes reach it as guest programs
// do, through "\\.\QuilGuest".
#pragma once

#include "guest-test-image.h"
#include "guest-test-world.h"

#include <QuilGuest/QuilGuestIOCtl.h>

#include <QuilDev/HGCM.h>
#include <QuilDev/Requests.h>

#include <guestdev/integration-device.h>
#include <guestdev/test-hgcm-host.h>

#include <cstring>
#include <memory>
#include <vector>

class QuilGuestNt : public GuestTestWorld
{
protected:
    void SetUp() override
    {
        GuestTestWorld::SetUp();
        if (m_fStart)
            Start();
    }
    void TearDown() override
    {
        m_apProcs.clear();   // their handles close with them
        if (m_pHost)
            m_pHost->Drain();
        GuestTestImageStop(m_pDriver, m_pPdo);
        GuestTestWorld::TearDown();
    }

    /** Loads the image and starts its device; the start's requests and log are kept apart. */
    void Start()
    {
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *m_pDev, &m_pDriver, &m_pPdo);
        m_StartRequests = m_pDev->TakeRequests();
    }

    ntsim::Process &NewProcess()
    {
        m_apProcs.push_back(ntsim::CreateProcess());
        return *m_apProcs.back();
    }
    HANDLE OpenOk(ntsim::Process &proc)
    {
        HANDLE h = nullptr;
        EXPECT_EQ(proc.Open(u"\\\\.\\QuilGuest", &h), STATUS_SUCCESS);
        return h;
    }

    /** A control request with one buffer for both ways, of the process's memory. */
    template <typename T>
    NTSTATUS Control(ntsim::Process &proc, HANDLE h, uint32_t uCode, T *pRec, ULONG *pcbReturned, ULONG cbIn = sizeof(T))
    {
        auto *pUser = static_cast<T *>(proc.AllocUser(sizeof(T)));
        memcpy(pUser, pRec, sizeof(T));
        NTSTATUS rc = proc.DeviceIoControl(h, uCode, pUser, cbIn, pUser, sizeof(T), pcbReturned);
        memcpy(pRec, pUser, sizeof(T));
        proc.FreeUser(pUser);
        return rc;
    }

    /** The requests of one type among subs. */
    static std::vector<guestdev::Submission> OfType(const std::vector<guestdev::Submission> &subs, uint32_t uType)
    {
        std::vector<guestdev::Submission> v;
        for (const guestdev::Submission &sub : subs)
            if (sub.abRequest.size() >= sizeof(VMMDevReqHeader) && sub.As<VMMDevReqHeader>().requestType == uType)
                v.push_back(sub);
        return v;
    }

    bool m_fStart = true;
    PDRIVER_OBJECT m_pDriver = nullptr;
    PDEVICE_OBJECT m_pPdo = nullptr;
    std::vector<std::unique_ptr<ntsim::Process>> m_apProcs;
    std::vector<guestdev::Submission> m_StartRequests;
};

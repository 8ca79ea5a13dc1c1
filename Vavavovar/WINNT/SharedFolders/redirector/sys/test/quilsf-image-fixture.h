// The world of the QuilSF image's tests: the simulated kernel, the integration device with the
// host's shared-folders service behind it (each share a temporary folder), the guest driver
// started on the device, and the image loaded after it; a simulated process that opens the
// redirector's device and sends it control requests.
#pragma once

#include "guest-test-image.h"
#include "guest-test-world.h"

#include <guestdev/service-connector.h>

#include <hgsvc/shared-folders-svc.h>
#include <hgsvc/svc-helpers.h>

#include <rdbss/mup.h>

#include <nt/ob.h>
#include <nt/se.h>
#include <nt/sim.h>
#include <nt/status.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quilsf_image {

/** A counted string as the host's calls carry it: size, length, text and a terminator. */
inline std::vector<uint8_t> HostString(const std::u16string &str)
{
    uint16_t const cbText = uint16_t(str.size() * 2);
    uint16_t const cbSize = uint16_t(cbText + 2);
    std::vector<uint8_t> ab(4u + cbSize, 0);
    std::memcpy(&ab[0], &cbSize, 2);
    std::memcpy(&ab[2], &cbText, 2);
    std::memcpy(&ab[4], str.data(), cbText);
    return ab;
}

/** The function numbers of recorded calls. */
inline std::vector<uint32_t> Functions(const std::vector<guestdev::TestHgcmCall> &calls)
{
    std::vector<uint32_t> out;
    for (const guestdev::TestHgcmCall &call : calls)
        out.push_back(call.u32Function);
    return out;
}

class QuilSfImage : public GuestTestWorld
{
protected:
    void SetUp() override
    {
        GuestTestWorld::SetUp();
        mupsim::Start();
        char szTemplate[] = "/tmp/quilsf-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_Home = szTemplate;
        m_pService = std::make_unique<guestdev::ServiceConnector>(*m_pDev, QUIL_SF_SERVICE, "QuilSharedFolders");
        ASSERT_EQ(m_pService->LoadStatus(), VINF_SUCCESS);
        AddShare(u"docs");
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *m_pDev, &m_pGuestDriver, &m_pPdo);
        m_pDev->TakeRequests();
        LoadImage();
        m_pProcess = ntsim::CreateProcess(sizeof(void *) == 4);
    }
    void TearDown() override
    {
        m_pProcess.reset();
        UnloadImage();
        GuestTestImageStop(m_pGuestDriver, m_pPdo);
        m_pService.reset();
        GuestTestWorld::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(m_Home, ec);
    }

    void LoadImage()
    {
        NTSTATUS rc;
        m_pSfDriver = ntsim::LoadDriver(QUIL_SF_IMAGE, u"\\Driver\\QuilSF", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
    }
    void UnloadImage()
    {
        if (m_pSfDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pSfDriver), STATUS_SUCCESS);
            m_pSfDriver = nullptr;
        }
    }

    /** A share on the host over a folder of its own ("<home>/<name>"). */
    int AddShare(const std::u16string &name)
    {
        std::filesystem::path const folder = m_Home / std::filesystem::path(std::u16string(name));
        std::filesystem::create_directories(folder);
        std::string const host = folder.string();
        std::vector<uint8_t> abPath = HostString(std::u16string(host.begin(), host.end()));
        std::vector<uint8_t> abName = HostString(name);
        QUILHGCMSVCPARM aParms[4];
        hgsvc::setPtr(aParms[0], abPath.data(), uint32_t(abPath.size()));
        hgsvc::setPtr(aParms[1], abName.data(), uint32_t(abName.size()));
        hgsvc::setU32(aParms[2], 1);
        hgsvc::setU32(aParms[3], 0);
        return m_pService->HostCall(QUIL_SF_HOST_FN_ADD_MAPPING, 4, aParms);
    }
    int RemoveShare(const std::u16string &name)
    {
        std::vector<uint8_t> abName = HostString(name);
        QUILHGCMSVCPARM parm;
        hgsvc::setPtr(parm, abName.data(), uint32_t(abName.size()));
        return m_pService->HostCall(QUIL_SF_HOST_FN_REMOVE_MAPPING, 1, &parm);
    }

    /** The redirector's device as the network provider opens it. */
    HANDLE OpenDevice(ULONG fOptions = FILE_SYNCHRONOUS_IO_NONALERT)
    {
        HANDLE h = nullptr;
        EXPECT_EQ(m_pProcess->Open(u"\\\\.\\QuilMiniRdrDN", &h, fOptions), STATUS_SUCCESS);
        return h;
    }
    NTSTATUS Control(HANDLE h, ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut = nullptr, ULONG cbOut = 0,
                     ULONG *pcbInfo = nullptr)
    {
        ULONG cbInfo = 0;
        // The process's own memory, as a program's buffers are.
        void *pvUserIn = cbIn ? m_pProcess->AllocUser(cbIn) : nullptr;
        void *pvUserOut = cbOut ? m_pProcess->AllocUser(cbOut) : nullptr;
        if (cbIn)
            std::memcpy(pvUserIn, pvIn, cbIn);
        NTSTATUS rc = m_pProcess->DeviceIoControl(h, uCode, pvUserIn, cbIn, pvUserOut, cbOut, &cbInfo);
        if (cbOut)
            std::memcpy(pvOut, pvUserOut, cbOut);
        if (pvUserIn)
            m_pProcess->FreeUser(pvUserIn);
        if (pvUserOut)
            m_pProcess->FreeUser(pvUserOut);
        if (pcbInfo)
            *pcbInfo = cbInfo;
        return rc;
    }
    NTSTATUS Control(HANDLE h, ULONG uCode, const std::u16string &in)
    {
        return Control(h, uCode, in.data(), ULONG(in.size() * 2));
    }

    std::filesystem::path m_Home;
    std::unique_ptr<guestdev::ServiceConnector> m_pService;
    PDRIVER_OBJECT m_pGuestDriver = nullptr;
    PDEVICE_OBJECT m_pPdo = nullptr;
    PDRIVER_OBJECT m_pSfDriver = nullptr;
    std::unique_ptr<ntsim::Process> m_pProcess;
};

} // namespace quilsf_image

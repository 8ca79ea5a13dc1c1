// The fixture of the driver tests: a fresh simulated kernel with the driver image loaded, a
// simulated user process with the device open, and helpers that send requests as that process.
#pragma once

#include <sup/SUPDrvIOC.h>
#include <sup/SUPDrvSim.h>

#include <nt/ob.h>
#include <nt/sim.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

class SupDrv : public ::testing::Test
{
protected:
    virtual ntsim::Config Settings() { return ntsim::Config(); }
    void SetUp() override
    {
        NTSTATUS rc;
        supsim::Boot(m_Machine, QUIL_DRV_IMAGE, Settings(), &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        ASSERT_EQ(m_pProc->Open(u"\\\\.\\QuilDrv", &m_hFile), STATUS_SUCCESS);
        ntsim::TakeDbgPrint();
    }
    void TearDown() override
    {
        if (m_pProc && m_hFile)
        {
            EXPECT_EQ(m_pProc->Close(m_hFile), STATUS_SUCCESS);
        }
        for (const std::string &s : supsim::Shutdown(m_Machine))
            ADD_FAILURE() << "kernel check: " << s;
    }

    /** A request buffer of cb bytes whose header carries the session's cookies. */
    std::vector<uint8_t> Request(uint32_t cbIn, uint32_t cbOut) const
    {
        std::vector<uint8_t> buf(std::max(cbIn, cbOut));
        SUPIoctlHdrInit(*Hdr(buf), m_u32Cookie, m_u32SessionCookie, cbIn, cbOut);
        return buf;
    }
    static SUPIOCTLHDR *Hdr(std::vector<uint8_t> &buf) { return reinterpret_cast<SUPIOCTLHDR *>(buf.data()); }
    static const SUPIOCTLHDR *Hdr(const std::vector<uint8_t> &buf)
    {
        return reinterpret_cast<const SUPIOCTLHDR *>(buf.data());
    }

    /** Sends a buffered request with the buffer sizes its header names. */
    NTSTATUS Send(uint32_t uCode, std::vector<uint8_t> &buf, ULONG *pcbRet = nullptr, ntsim::Process *pProc = nullptr,
                  HANDLE hFile = nullptr)
    {
        ULONG cbRet = 0;
        SUPIOCTLHDR hdr;
        memcpy(&hdr, buf.data(), sizeof(hdr));
        NTSTATUS rc = (pProc ? pProc : m_pProc.get())
                          ->DeviceIoControl(hFile ? hFile : m_hFile, uCode, buf.data(), hdr.cbIn, buf.data(),
                                            hdr.cbOut, &cbRet);
        if (pcbRet)
            *pcbRet = cbRet;
        return rc;
    }

    /** The cookie exchange; keeps the cookies for later requests. */
    SUPCOOKIE Cookie(uint32_t uMinVersion = SUPDRV_IOCTL_INTERFACE_VERSION, ntsim::Process *pProc = nullptr,
                     HANDLE hFile = nullptr)
    {
        std::vector<uint8_t> buf(sizeof(SUPCOOKIE));
        auto *pReq = reinterpret_cast<SUPCOOKIE *>(buf.data());
        SUPIoctlHdrInit(pReq->Hdr, SUPCOOKIE_INITIAL_COOKIE, 0, SUP_IOCTL_COOKIE_SIZE_IN, SUP_IOCTL_COOKIE_SIZE_OUT);
        memcpy(pReq->u.In.szMagic, SUPCOOKIE_MAGIC, sizeof(SUPCOOKIE_MAGIC));
        pReq->u.In.u32ReqVersion = SUPDRV_IOCTL_INTERFACE_VERSION;
        pReq->u.In.u32MinVersion = uMinVersion;
        EXPECT_EQ(Send(SUP_IOCTL_COOKIE, buf, nullptr, pProc, hFile), STATUS_SUCCESS);
        SUPCOOKIE out;
        memcpy(&out, buf.data(), sizeof(out));
        if (out.Hdr.rc == 0)
        {
            m_u32Cookie = out.u.Out.u32Cookie;
            m_u32SessionCookie = out.u.Out.u32SessionCookie;
        }
        return out;
    }

    supsim::Machine m_Machine;
    PDRIVER_OBJECT &m_pDriver = m_Machine.pDriver;
    std::unique_ptr<ntsim::Process> &m_pProc = m_Machine.pProcess;
    HANDLE m_hFile = nullptr;
    uint32_t m_u32Cookie = 0;
    uint32_t m_u32SessionCookie = 0;
};

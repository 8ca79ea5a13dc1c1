// The device and its requests as a user process sees them: opening, the cookie exchange, the
// header, cookie and size checks with their debugger messages, and the requests the device
// refuses outright.
#include "supdrv-fixture.h"

#include <rt/err.h>

namespace {

constexpr uint32_t kUnknownCode = SUP_CTL_CODE(28);

} // namespace

TEST_F(SupDrv, CookieExchangeHandsOutTheCookiesAndTheTableSize)
{
    SUPCOOKIE out = Cookie();
    EXPECT_EQ(out.Hdr.rc, VINF_SUCCESS);
    EXPECT_EQ(out.u.Out.u32Cookie, SUPDRV_DEVICE_COOKIE);
    EXPECT_EQ(out.u.Out.u32SessionCookie, SUPDRV_SESSION_COOKIE);
    EXPECT_EQ(out.u.Out.u32SessionVersion, 0x190000u);
    EXPECT_EQ(out.u.Out.u32DriverVersion, 0x190000u);
    EXPECT_EQ(out.u.Out.cFunctions, 227u);
    EXPECT_NE(out.u.Out.pSession, 0u);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "");

    // The session cookie of the header is not looked at; a second exchange works the same.
    m_u32SessionCookie = 0x12345678;
    EXPECT_EQ(Cookie().Hdr.rc, VINF_SUCCESS);
}

TEST_F(SupDrv, CookieVersionAndMagicFailuresAreAnsweredInTheHeader)
{
    SUPCOOKIE out = Cookie(0x190001);
    EXPECT_EQ(out.Hdr.rc, VERR_VERSION_MISMATCH);
    EXPECT_EQ(out.u.Out.u32Cookie, 0xFFFFFFFFu);
    EXPECT_EQ(out.u.Out.u32SessionCookie, 0xFFFFFFFFu);
    EXPECT_EQ(out.u.Out.u32SessionVersion, 0xFFFFFFFFu);
    EXPECT_EQ(out.u.Out.u32DriverVersion, 0x190000u);
    EXPECT_EQ(out.u.Out.cFunctions, 0u);
    EXPECT_EQ(out.u.Out.pSession, 0u);
    EXPECT_EQ(ntsim::TakeDbgPrint(),
              "SUP_IOCTL_COOKIE: Version mismatch. Requested: 0x190000  Min: 0x190001  Current: 0x190000\n");
    EXPECT_EQ(Cookie(0x180000).Hdr.rc, VERR_VERSION_MISMATCH);
    ntsim::TakeDbgPrint();

    std::vector<uint8_t> buf(sizeof(SUPCOOKIE));
    auto *pReq = reinterpret_cast<SUPCOOKIE *>(buf.data());
    SUPIoctlHdrInit(pReq->Hdr, SUPCOOKIE_INITIAL_COOKIE, 0, 48, 56);
    memcpy(pReq->u.In.szMagic, "Not the magic!!", 16);
    pReq->u.In.u32MinVersion = SUPDRV_IOCTL_INTERFACE_VERSION;
    EXPECT_EQ(Send(SUP_IOCTL_COOKIE, buf), STATUS_SUCCESS);
    EXPECT_EQ(pReq->Hdr.rc, VERR_INVALID_MAGIC);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_COOKIE: invalid magic Not the magic!!\n");

    pReq->Hdr.u32Cookie = SUPCOOKIE_INITIAL_COOKIE + 1;
    memcpy(pReq->u.In.szMagic, SUPCOOKIE_MAGIC, 16);
    EXPECT_EQ(Send(SUP_IOCTL_COOKIE, buf), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_COOKIE: bad cookie 0x6c697552\n");
}

TEST_F(SupDrv, HeaderCookieAndSizeChecks)
{
    Cookie();
    struct Case
    {
        const char *pszWhat;
        uint32_t uCode;
        uint32_t cbIn, cbOut, fFlags;
        bool fWrongCookie;
        NTSTATUS rcNt;
        const char *pszMsg;
    };
    const Case aCases[] = {
        {"flag bits 8-23 ignored", SUP_IOCTL_COOKIE, 48, 56, 0x42AB0042, false, STATUS_SUCCESS, ""},
        {"flag magic", SUP_IOCTL_COOKIE, 48, 56, 0x42000043, false, STATUS_INVALID_PARAMETER,
         "quildrv: Bad ioctl request header; cbIn=0x30 cbOut=0x38 fFlags=0x42000043\n"},
        {"cbIn 23", SUP_IOCTL_COOKIE, 23, 56, SUPIOCTLHDR_FLAGS_MAGIC, false, STATUS_INVALID_PARAMETER, ""},
        {"cbOut 23", SUP_IOCTL_COOKIE, 48, 23, SUPIOCTLHDR_FLAGS_MAGIC, false, STATUS_INVALID_PARAMETER,
         "quildrv: Bad ioctl request header; cbIn=0x30 cbOut=0x17 fFlags=0x42000042\n"},
        {"cookie sizes", SUP_IOCTL_COOKIE, 48, 48, SUPIOCTLHDR_FLAGS_MAGIC, false, STATUS_INVALID_PARAMETER,
         "( ((0x00000022) << 16) | ((( 0x0002 )) << 14) | (((1) | 128) << 2) | (0) ): Invalid input/output sizes. "
         "cbIn=48 expected 48. cbOut=48 expected 56.\n"},
        {"device cookie", kUnknownCode, 24, 24, SUPIOCTLHDR_FLAGS_MAGIC, true, STATUS_INVALID_PARAMETER,
         "quildrv: bad cookie 0x76697245 / 0x73736553.\n"},
        {"unknown code", kUnknownCode, 24, 24, SUPIOCTLHDR_FLAGS_MAGIC, false, STATUS_INVALID_PARAMETER, ""},
        {"information page sizes", SUP_IOCTL_GIP_MAP, 24, 24, SUPIOCTLHDR_FLAGS_MAGIC, false,
         STATUS_INVALID_PARAMETER,
         "( ((0x00000022) << 16) | ((( 0x0002 )) << 14) | (((20) | 128) << 2) | (0) ): Invalid input/output sizes. "
         "cbIn=24 expected 24. cbOut=24 expected 48.\n"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        std::vector<uint8_t> buf(std::max<uint32_t>({c.cbIn, c.cbOut, sizeof(SUPCOOKIE)}));
        auto *pReq = reinterpret_cast<SUPCOOKIE *>(buf.data());
        bool const fCookie = c.uCode == SUP_IOCTL_COOKIE;
        SUPIoctlHdrInit(pReq->Hdr, fCookie ? SUPCOOKIE_INITIAL_COOKIE : m_u32Cookie + (c.fWrongCookie ? 1 : 0),
                        m_u32SessionCookie, c.cbIn, c.cbOut);
        pReq->Hdr.fFlags = c.fFlags;
        memcpy(pReq->u.In.szMagic, SUPCOOKIE_MAGIC, 16);
        pReq->u.In.u32MinVersion = SUPDRV_IOCTL_INTERFACE_VERSION;
        ULONG cbRet = 99;
        EXPECT_EQ(m_pProc->DeviceIoControl(m_hFile, c.uCode, buf.data(), c.cbIn, buf.data(), c.cbOut, &cbRet), c.rcNt);
        EXPECT_EQ(cbRet, c.rcNt == STATUS_SUCCESS ? c.cbOut : 0u);
        EXPECT_EQ(ntsim::TakeDbgPrint(), c.pszMsg);
    }
}

TEST_F(SupDrv, RefusedOpensAndTransfers)
{
    char ab[8] = {};
    ULONG cb = 99;
    EXPECT_EQ(m_pProc->Read(m_hFile, ab, sizeof(ab), &cb), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(m_pProc->Write(m_hFile, ab, sizeof(ab), &cb), STATUS_NOT_SUPPORTED);

    HANDLE hDir = nullptr;
    EXPECT_EQ(m_pProc->Open(u"\\\\.\\QuilDrv", &hDir, FILE_DIRECTORY_FILE), STATUS_NOT_A_DIRECTORY);

    // Codes with another transfer method are not served on the buffered path.
    Cookie();
    std::vector<uint8_t> buf = Request(24, 24);
    ULONG cbRet = 0;
    EXPECT_EQ(m_pProc->DeviceIoControl(m_hFile, SUP_IOCTL_COOKIE | 3, buf.data(), 24, buf.data(), 24, &cbRet),
              STATUS_NOT_SUPPORTED);

    // A 32-bit process gets a session but no buffered request.
    auto p32 = ntsim::CreateProcess(true);
    HANDLE h32 = nullptr;
    ASSERT_EQ(p32->Open(u"\\\\.\\QuilDrv", &h32), STATUS_SUCCESS);
    std::vector<uint8_t> cookie(sizeof(SUPCOOKIE));
    SUPIoctlHdrInit(*Hdr(cookie), SUPCOOKIE_INITIAL_COOKIE, 0, 48, 56);
    EXPECT_EQ(Send(SUP_IOCTL_COOKIE, cookie, nullptr, p32.get(), h32), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(p32->Close(h32), STATUS_SUCCESS);
}

TEST_F(SupDrv, FastRequestWithoutVmIsRefused)
{
    Cookie();
    for (uint32_t uCode : {SUP_IOCTL_FAST_DO_RAW_RUN, SUP_IOCTL_FAST_DO_HWACC_RUN, SUP_IOCTL_FAST_DO_NOP})
        EXPECT_EQ(m_pProc->DeviceIoControl(m_hFile, uCode, nullptr, 0, reinterpret_cast<void *>(uintptr_t(2)), 0,
                                           nullptr),
                  STATUS_INVALID_PARAMETER);
}

TEST_F(SupDrv, SessionServesOnlyTheOpeningProcess)
{
    Cookie();
    auto pOther = ntsim::CreateProcess();
    HANDLE hInherited = m_pProc->DuplicateTo(m_hFile, *pOther);
    ASSERT_NE(hInherited, nullptr);
    std::vector<uint8_t> buf(sizeof(SUPCOOKIE));
    auto *pReq = reinterpret_cast<SUPCOOKIE *>(buf.data());
    SUPIoctlHdrInit(pReq->Hdr, SUPCOOKIE_INITIAL_COOKIE, 0, 48, 56);
    memcpy(pReq->u.In.szMagic, SUPCOOKIE_MAGIC, 16);
    pReq->u.In.u32MinVersion = SUPDRV_IOCTL_INTERFACE_VERSION;
    EXPECT_EQ(Send(SUP_IOCTL_COOKIE, buf, nullptr, pOther.get(), hInherited), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pOther->DeviceIoControl(hInherited, SUP_IOCTL_FAST_DO_NOP, nullptr, 0, nullptr, 0, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pOther->Close(hInherited), STATUS_SUCCESS);
    // The opener keeps working.
    EXPECT_EQ(Cookie().Hdr.rc, VINF_SUCCESS);
}

TEST_F(SupDrv, EveryOpenIsASessionOfItsOwn)
{
    HANDLE h2 = nullptr;
    ASSERT_EQ(m_pProc->Open(u"\\DosDevices\\QuilDrv", &h2), STATUS_SUCCESS);
    SUPCOOKIE a = Cookie();
    SUPCOOKIE b = Cookie(SUPDRV_IOCTL_INTERFACE_VERSION, m_pProc.get(), h2);
    EXPECT_NE(a.u.Out.pSession, b.u.Out.pSession);
    EXPECT_EQ(m_pProc->Close(h2), STATUS_SUCCESS);
}

TEST(SupDrvEntry, PoolFailureAtEntryLeavesNoDeviceAndNoLink)
{
    ntsim::Start();
    ntsim::Knobs().cPageAllocsBeforeFailure = 0;
    NTSTATUS rc = STATUS_SUCCESS;
    PDRIVER_OBJECT pDriver = ntsim::LoadDriver(QUIL_DRV_IMAGE, u"\\Driver\\QuilDrv", &rc);
    ntsim::Knobs().cPageAllocsBeforeFailure = -1;
    EXPECT_EQ(pDriver, nullptr);
    EXPECT_EQ(rc, STATUS_UNSUCCESSFUL);   // out of memory, converted
    auto pProc = ntsim::CreateProcess();
    HANDLE h = nullptr;
    EXPECT_EQ(pProc->Open(u"\\Device\\QuilDrv", &h), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(pProc->Open(u"\\DosDevices\\QuilDrv", &h), STATUS_OBJECT_NAME_NOT_FOUND);
    pProc.reset();
    ntsim::Stop();
    for (const std::string &s : ntsim::TakeFailures())
        ADD_FAILURE() << "kernel check: " << s;
}

// The inter-driver interface from a kernel client linking the client library: the version
// rules of the connect, symbol lookup, factories, the transport's rules and the close.
#include "supdrv-fixture.h"

#include "r0-fixture.h"

#include <sup/SUPDrvIDC.h>
#include <sup/SUPR0IdcClient.h>
#include <sup/SUPR3.h>

#include <rt/err.h>

#include <nt/rtl.h>

#include <dlfcn.h>

namespace {

class SupIdc : public SupDrv
{
protected:
    static void InKernel(const std::function<void()> &fn) { R0KernelThread(fn); }
    static void R0KernelThread(const std::function<void()> &fn)
    {
        struct Runner : R0Kernel
        {
            void TestBody() override {}
            using R0Kernel::InKernel;
        };
        Runner::InKernel(fn);
    }

    /** Sends a raw request on a kernel open of the device (no connect made). */
    static NTSTATUS SendRaw(PFILE_OBJECT pFileObj, PDEVICE_OBJECT pDevObj, uint32_t uReq, void *pv, ULONG cbIn,
                            ULONG cbOut)
    {
        KEVENT ev;
        KeInitializeEvent(&ev, NotificationEvent, FALSE);
        IO_STATUS_BLOCK ios{};
        PIRP pIrp = IoBuildDeviceIoControlRequest(uReq, pDevObj, pv, cbIn, pv, cbOut, TRUE, &ev, &ios);
        IoGetNextIrpStackLocation(pIrp)->FileObject = pFileObj;
        NTSTATUS rc = IoCallDriver(pDevObj, pIrp);
        if (rc == STATUS_PENDING)
        {
            KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
            rc = ios.Status;
        }
        return rc;
    }
};

TEST_F(SupIdc, ConnectVersions)
{
    struct Case
    {
        uint32_t uReq, uMin;
        int rc;
        uint32_t uSession, uDriver, uRevision;
    };
    const Case aCases[] = {
        {0x10005, 0x10000, VINF_SUCCESS, 0x10000, 0x10000, 38065},
        {0, 0, VINF_SUCCESS, 0x10000, 0x10000, 38065},
        {0x10005, 0x10001, VERR_VERSION_MISMATCH, 0, 0, 0},        // the driver refuses; no connection left
        {0x20000, 0x10000, VERR_INVALID_PARAMETER, 0, 0, 0},   // the client's own check
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.uMin);
        InKernel([&] {
            SUPDRVIDCHANDLE h{};
            uint32_t uSession = 7, uDriver = 7, uRevision = 7;
            EXPECT_EQ(SUPR0IdcClientOpen(&h, c.uReq, c.uMin, &uSession, &uDriver, &uRevision), c.rc);
            EXPECT_EQ(uSession, c.uSession);
            EXPECT_EQ(uDriver, c.uDriver);
            EXPECT_EQ(uRevision, c.uRevision);
            if (RT_SUCCESS(c.rc))
            {
                EXPECT_NE(SUPR0IdcClientGetSession(&h), nullptr);
                EXPECT_EQ(SUPR0IdcClientFromSession(h.pSession), &h);
                EXPECT_EQ(SUPR0IdcClientClose(&h), VINF_SUCCESS);
                // Closed: no session, and the main handle is free again.
                EXPECT_EQ(SUPR0IdcClientGetSession(&h), nullptr);
                EXPECT_EQ(SUPR0IdcClientFromSession(nullptr), nullptr);
                EXPECT_EQ(SUPR0IdcClientClose(&h), VERR_INVALID_HANDLE);
            }
            else
                EXPECT_EQ(h.pFileObject, nullptr);
        });
    }
    ntsim::TakeDbgPrint();
}

TEST_F(SupIdc, DriverRulesForRawRequests)
{
    InKernel([&] {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\QuilDrv");
        PFILE_OBJECT pFileObj = nullptr;
        PDEVICE_OBJECT pDevObj = nullptr;
        ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pFileObj, &pDevObj), STATUS_SUCCESS);
        // The requested major part must match the minimum's.
        SUPDRVIDCREQCONNECT conn{};
        conn.Hdr.cb = sizeof(conn);
        conn.u.In.u32MagicCookie = SUPCOOKIE_INITIAL_COOKIE;
        conn.u.In.requestedVersion = 0x20000;
        conn.u.In.uMinVersion = 0x10000;
        EXPECT_EQ(SendRaw(pFileObj, pDevObj, SUPDRV_IDC_REQ_CONNECT, &conn, 40, 40), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "SUPDRV_IDC_REQ_CONNECT: uMinVersion=0x10000 uMaxVersion=0x20000 doesn't match!\n");
        conn.u.In.requestedVersion = 0x10000;
        conn.u.In.u32MagicCookie = 0;
        EXPECT_EQ(SendRaw(pFileObj, pDevObj, SUPDRV_IDC_REQ_CONNECT, &conn, 40, 40), STATUS_INVALID_PARAMETER);
        // A wrong size gets its message; lengths that differ from cb never reach the request.
        SUPDRVIDCREQGETSYM sym{};
        sym.Hdr.cb = 24;
        EXPECT_EQ(SendRaw(pFileObj, pDevObj, SUPDRV_IDC_REQ_GET_SYMBOL, &sym, 24, 24), STATUS_INVALID_PARAMETER);
        ntsim::TakeDbgPrint();
        sym.Hdr.cb = 32;
        EXPECT_EQ(SendRaw(pFileObj, pDevObj, SUPDRV_IDC_REQ_GET_SYMBOL, &sym, 32, 24), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(SendRaw(pFileObj, pDevObj, 0x22A7F0, &sym, 32, 32), STATUS_INVALID_PARAMETER);
        ObDereferenceObject(pFileObj);
    });
    ntsim::TakeDbgPrint();
}

TEST_F(SupIdc, SymbolsAndFactories)
{
    InKernel([&] {
        SUPDRVIDCHANDLE h{};
        ASSERT_EQ(SUPR0IdcClientOpen(&h, 0, 0, nullptr, nullptr, nullptr), VINF_SUCCESS);
        void *pvDrv = dlopen(QUIL_DRV_IMAGE, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(pvDrv, nullptr);
        auto const uExport = reinterpret_cast<uintptr_t>(dlsym(pvDrv, "QuilR0_RTMemAllocTag"));
        dlclose(pvDrv);
        struct Case
        {
            const char *pszModule;
            const char *pszSymbol;
            int rc;
            uintptr_t uValue;
        };
        const Case aCases[] = {
            {nullptr, "RTMemAllocTag", VINF_SUCCESS, uExport},
            {"SupDrv", "RTMemAllocTag", VINF_SUCCESS, uExport},
            {nullptr, "NoSuchExport", VERR_GENERAL_FAILURE, 0},
            {"NoSuchModule", "ModuleInit", VERR_MODULE_NOT_FOUND, 0},
        };
        for (const Case &c : aCases)
        {
            SUPDRVIDCREQGETSYM sym{};
            sym.Hdr.cb = sizeof(sym);
            sym.Hdr.pSession = reinterpret_cast<uintptr_t>(h.pSession);
            sym.u.In.moduleName = reinterpret_cast<uintptr_t>(c.pszModule);
            sym.u.In.symbolName = reinterpret_cast<uintptr_t>(c.pszSymbol);
            EXPECT_EQ(SendRaw(h.pFileObject, h.pDeviceObject, SUPDRV_IDC_REQ_GET_SYMBOL, &sym, 32, 32),
                      STATUS_SUCCESS);
            EXPECT_EQ(sym.Hdr.rc, c.rc) << c.pszSymbol;
            EXPECT_EQ(sym.u.Out.symbolFunction, c.uValue) << c.pszSymbol;
        }

        static SUPDRVCOMPONENTFACTORY s_factory = {
            "QuilTestFactory", [](PCSUPDRVCOMPONENTFACTORY, SUPDRVSESSION *, const char *) -> void * {
                static int s_if;
                return &s_if;
            }};
        EXPECT_EQ(SUPR0IdcClientRegisterFactory(&h, &s_factory), VINF_SUCCESS);
        EXPECT_EQ(SUPR0IdcClientRegisterFactory(&h, &s_factory), VERR_ALREADY_EXISTS);
        // A ring-0 module finds it through the driver's export.
        void *pvDrv2 = dlopen(QUIL_DRV_IMAGE, RTLD_NOW | RTLD_NOLOAD);
        auto pfnQuery = reinterpret_cast<int (*)(SUPDRVSESSION *, const char *, const char *, void **)>(
            dlsym(pvDrv2, "QuilR0_SUPR0ComponentQueryFactory"));
        dlclose(pvDrv2);
        ASSERT_NE(pfnQuery, nullptr);
        void *pvIf = nullptr;
        EXPECT_EQ(pfnQuery(h.pSession, "QuilTestFactory", "x", &pvIf), VINF_SUCCESS);
        EXPECT_NE(pvIf, nullptr);
        EXPECT_EQ(SUPR0IdcClientDeregisterFactory(&h, &s_factory), VINF_SUCCESS);
        EXPECT_EQ(SUPR0IdcClientDeregisterFactory(&h, &s_factory), VERR_NOT_FOUND);
        EXPECT_EQ(SUPR0IdcClientClose(&h), VINF_SUCCESS);
    });
}

TEST_F(SupIdc, MonitorModuleFindsTheDriversFactory)
{
    static SUPDRVCOMPONENTFACTORY s_factory = {
        "QuilTestFactory", [](PCSUPDRVCOMPONENTFACTORY, SUPDRVSESSION *, const char *) -> void * {
            static int s_if;
            return &s_if;
        }};
    SUPDRVIDCHANDLE h{};
    InKernel([&] {
        ASSERT_EQ(SUPR0IdcClientOpen(&h, 0, 0, nullptr, nullptr, nullptr), VINF_SUCCESS);
        ASSERT_EQ(SUPR0IdcClientRegisterFactory(&h, &s_factory), VINF_SUCCESS);
    });
    // A user process calls its monitor module, which looks the factory up and may not offer one.
    SUPR3SetClientProcess(m_pProc.get());
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    void *pvImage = nullptr;
    ASSERT_EQ(SUPR3LoadModule(QUIL_TST_VMMR0, "tstVMMR0", &pvImage, nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 4, 0, nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 5, 0, nullptr), VERR_ACCESS_DENIED);
    EXPECT_EQ(SUPR3FreeModule(pvImage), VINF_SUCCESS);
    SUPR3Term(false);
    SUPR3SetClientProcess(nullptr);
    // The client's close takes its factory away.
    InKernel([&] { EXPECT_EQ(SUPR0IdcClientClose(&h), VINF_SUCCESS); });
}

TEST_F(SupIdc, RequestWithoutSessionIsNotSupported)
{
    // Only a connect may come on a file object without a session.
    InKernel([&] {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\QuilDrv");
        PFILE_OBJECT pFileObj = nullptr;
        PDEVICE_OBJECT pDevObj = nullptr;
        ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pFileObj, &pDevObj), STATUS_SUCCESS);
        SUPDRVIDCHDR disc{sizeof(SUPDRVIDCHDR), 0, 0};
        // A file object whose session is gone stands for one without a session.
        void *pvSession = pFileObj->FsContext;
        pFileObj->FsContext = nullptr;
        EXPECT_EQ(SendRaw(pFileObj, pDevObj, SUPDRV_IDC_REQ_DISCONNECT, &disc, 16, 16), STATUS_NOT_SUPPORTED);
        pFileObj->FsContext = pvSession;
        EXPECT_EQ(SendRaw(pFileObj, pDevObj, SUPDRV_IDC_REQ_DISCONNECT, &disc, 16, 16), STATUS_SUCCESS);
        ObDereferenceObject(pFileObj);
    });
}

} // namespace

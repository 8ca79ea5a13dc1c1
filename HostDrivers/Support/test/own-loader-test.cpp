// The module loader's requests on the driver's own loader (the platform here cannot load
// natively), with tiny machine-code images: 31 C0 C3 returns 0, B8 FF FF FF FF C3 returns -1.
#include "SUPDrvRequests.h"
#include "supdrv-core-fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t g_abReturn0[] = {0x31, 0xC0, 0xC3};
const uint8_t g_abReturnMinus1[] = {0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3};

/** Sends one buffered request as the session would; returns the dispatcher's result. */
int Send(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, uint32_t uCode, std::vector<uint8_t> &buf, uint32_t cbIn,
         uint32_t cbOut)
{
    buf.resize(std::max({buf.size(), size_t(cbIn), size_t(cbOut)}));
    SUPIoctlHdrInit(*reinterpret_cast<SUPIOCTLHDR *>(buf.data()), SUPDRV_DEVICE_COOKIE, SUPDRV_SESSION_COOKIE, cbIn,
                    cbOut);
    return supdrvRequestDispatch(uCode, pDevExt, pSession, reinterpret_cast<SUPIOCTLHDR *>(buf.data()));
}

struct OpenResult
{
    int rcDispatch;
    int32_t rc;
    uint64_t pvImageBase;
    bool fNeedsLoading, fNative;
};

OpenResult Open(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, const char *pszName, uint32_t cbBits,
                uint32_t cbWithTabs)
{
    std::vector<uint8_t> buf(sizeof(SUPLDROPEN));
    auto *pReq = reinterpret_cast<SUPLDROPEN *>(buf.data());
    pReq->u.In.cbImageWithTabs = cbWithTabs;
    pReq->u.In.cbImageBits = cbBits;
    // Up to the whole field, unterminated when the name fills it (the buffer starts zeroed).
    memcpy(pReq->u.In.szName, pszName, std::min(strlen(pszName), sizeof(pReq->u.In.szName)));
    strcpy(pReq->u.In.szFilename, "/nowhere/module.r0");
    int rc = Send(pDevExt, pSession, SUP_IOCTL_LDR_OPEN, buf, 328, 40);
    pReq = reinterpret_cast<SUPLDROPEN *>(buf.data());
    return {rc, pReq->Hdr.rc, pReq->u.Out.pvImageBase, pReq->u.Out.fNeedsLoading != 0, pReq->u.Out.fNativeLoader != 0};
}

/** Loads bits padded to cbBits, with one symbol "init" at offset 0 and the given entries. */
int32_t Load(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, uint64_t pvImageBase, const uint8_t *pbCode,
             size_t cbCode, uint32_t cbBits, bool fInit, uint32_t eEPType = SUPIMAGE_ENTRY_NOTHING,
             const uint64_t *pauEntries = nullptr)
{
    const char szStrTab[] = "init";
    uint32_t const cbWithTabs = cbBits + 8 + sizeof(szStrTab);
    std::vector<uint8_t> buf(SUP_IOCTL_LDR_LOAD_SIZE_HDR + cbWithTabs);
    auto *pReq = reinterpret_cast<SUPLDRLOAD *>(buf.data());
    pReq->pfnModuleInit = fInit ? pvImageBase : 0;
    if (pauEntries)
        memcpy(pReq->auEntries, pauEntries, sizeof(pReq->auEntries));
    pReq->pvImageBase = pvImageBase;
    pReq->eEPType = eEPType;
    pReq->cbImageBits = cbBits;
    pReq->offSymbols = cbBits;
    pReq->cSymbols = 1;
    pReq->offStrTab = cbBits + 8;
    pReq->cbStrTab = sizeof(szStrTab);
    pReq->cbImageWithTabs = cbWithTabs;
    uint8_t *const pbImage = pReq->abImage; // the image runs past the declared array
    memcpy(pbImage, pbCode, cbCode);
    SUPLDRSYM sym{0, 0};
    memcpy(pbImage + cbBits, &sym, 8);
    memcpy(pbImage + cbBits + 8, szStrTab, sizeof(szStrTab));
    EXPECT_EQ(Send(pDevExt, pSession, SUP_IOCTL_LDR_LOAD, buf, uint32_t(buf.size()), 24), 0);
    return reinterpret_cast<SUPIOCTLHDR *>(buf.data())->rc;
}

std::pair<int32_t, uint64_t> GetSymbol(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, uint64_t pvImageBase,
                                       const char *pszSymbol)
{
    std::vector<uint8_t> buf(sizeof(SUPLDRGETSYMBOL));
    auto *pReq = reinterpret_cast<SUPLDRGETSYMBOL *>(buf.data());
    pReq->u.In.pvImageBase = pvImageBase;
    strcpy(pReq->u.In.szSymbol, pszSymbol);
    EXPECT_EQ(Send(pDevExt, pSession, SUP_IOCTL_LDR_GET_SYMBOL, buf, 96, 32), 0);
    pReq = reinterpret_cast<SUPLDRGETSYMBOL *>(buf.data());
    return {pReq->Hdr.rc, pReq->u.Out.pvSymbol};
}

int32_t Free(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, uint64_t pvImageBase)
{
    std::vector<uint8_t> buf(32);
    memcpy(&buf[24], &pvImageBase, 8);
    EXPECT_EQ(Send(pDevExt, pSession, SUP_IOCTL_LDR_FREE, buf, 32, 24), 0);
    return reinterpret_cast<SUPIOCTLHDR *>(buf.data())->rc;
}

} // namespace

TEST_F(SupCore, OpenChecksNamesAndSizes)
{
    WithSessions([&](PSUPDRVDEVICE pDevExt, PSUPDRVSESSION &pA, PSUPDRVSESSION &) {
        ntsim::TakeDbgPrint();
        EXPECT_EQ(Open(pDevExt, pA, "with space", 64, 0xFFFFFF).rc, VINF_SUCCESS);
        struct Case
        {
            const char *pszName;
            uint32_t cbBits, cbWithTabs;
            const char *pszMsg;
        } const aCases[] = {
            {"a/b", 64, 128,
             "SUP_IOCTL_LDR_OPEN: !supdrvCheckInvalidChar(pReq->u.In.szName, \";:()[]{}/\\\\|&*%#@!~`\\\"'\")\n"},
            {"big", 64, 0x1000000, "SUP_IOCTL_LDR_OPEN: pReq->u.In.cbImageWithTabs < 16*_1M\n"},
            {"zero", 64, 0, "SUP_IOCTL_LDR_OPEN: pReq->u.In.cbImageWithTabs > 0\n"},
            {"nobits", 0, 128, "SUP_IOCTL_LDR_OPEN: pReq->u.In.cbImageBits > 0\n"},
            {"notabs", 128, 128, "SUP_IOCTL_LDR_OPEN: pReq->u.In.cbImageBits < pReq->u.In.cbImageWithTabs\n"},
            {"", 64, 128, "SUP_IOCTL_LDR_OPEN: pReq->u.In.szName[0]\n"},
            {"0123456789012345678901234567890123", 64, 128,
             "SUP_IOCTL_LDR_OPEN: RTStrEnd(pReq->u.In.szName, sizeof(pReq->u.In.szName))\n"},
        };
        for (const Case &c : aCases)
        {
            EXPECT_EQ(Open(pDevExt, pA, c.pszName, c.cbBits, c.cbWithTabs).rcDispatch, VERR_INVALID_PARAMETER);
            EXPECT_EQ(ntsim::TakeDbgPrint(), c.pszMsg);
        }
    });
}

TEST_F(SupCore, OwnLoaderOpenLoadSymbolsAndFree)
{
    WithSessions([&](PSUPDRVDEVICE pDevExt, PSUPDRVSESSION &pA, PSUPDRVSESSION &pB) {
        OpenResult first = Open(pDevExt, pA, "tiny", 64, 64 + 13);
        ASSERT_EQ(first.rc, VINF_SUCCESS);
        EXPECT_TRUE(first.fNeedsLoading);
        EXPECT_FALSE(first.fNative);
        EXPECT_EQ(first.pvImageBase % 32, 0u);
        EXPECT_EQ(GetSymbol(pDevExt, pA, first.pvImageBase, "init").first, VERR_ALREADY_LOADED);

        // A failing init leaves the image opened and loadable again.
        EXPECT_EQ(Load(pDevExt, pA, first.pvImageBase, g_abReturnMinus1, sizeof(g_abReturnMinus1), 64, true), -1);
        EXPECT_EQ(pDevExt->pLdrImages->uState, SUPDRVLDRIMAGE_STATE_OPENED);
        EXPECT_EQ(Load(pDevExt, pA, first.pvImageBase, g_abReturn0, sizeof(g_abReturn0), 64, true), VINF_SUCCESS);
        EXPECT_EQ(Load(pDevExt, pA, first.pvImageBase, g_abReturn0, sizeof(g_abReturn0), 64, true),
                  VERR_ALREADY_LOADED);

        auto [rcSym, pvSym] = GetSymbol(pDevExt, pA, first.pvImageBase, "init");
        EXPECT_EQ(rcSym, VINF_SUCCESS);
        EXPECT_EQ(pvSym, first.pvImageBase);
        auto [rcNone, pvNone] = GetSymbol(pDevExt, pA, first.pvImageBase, "term");
        EXPECT_EQ(rcNone, VERR_GENERAL_FAILURE);
        EXPECT_EQ(pvNone, 0u);
        EXPECT_EQ(GetSymbol(pDevExt, pB, first.pvImageBase, "init").first, VERR_INVALID_HANDLE);

        // A second open finds it loaded; each session's use is its own.
        OpenResult second = Open(pDevExt, pB, "tiny", 64, 64 + 13);
        EXPECT_EQ(second.pvImageBase, first.pvImageBase);
        EXPECT_FALSE(second.fNeedsLoading);
        EXPECT_EQ(pDevExt->pLdrImages->cUsage, 2u);
        EXPECT_EQ(Free(pDevExt, pA, first.pvImageBase), VINF_SUCCESS);
        EXPECT_EQ(Free(pDevExt, pA, first.pvImageBase), VERR_INVALID_HANDLE);
        EXPECT_EQ(pDevExt->pLdrImages->cUsage, 1u);
        EXPECT_EQ(Free(pDevExt, pB, first.pvImageBase), VINF_SUCCESS);
        EXPECT_EQ(pDevExt->pLdrImages, nullptr);
    });
}

TEST_F(SupCore, MonitorModuleEntriesAndCallOrder)
{
    WithSessions([&](PSUPDRVDEVICE pDevExt, PSUPDRVSESSION &pA, PSUPDRVSESSION &) {
        std::vector<uint8_t> call(48);
        ASSERT_EQ(Send(pDevExt, pA, SUP_IOCTL_CALL_VMMR0, call, 48, 48), 0);
        EXPECT_EQ(reinterpret_cast<SUPIOCTLHDR *>(call.data())->rc, VERR_WRONG_ORDER);

        OpenResult vmm = Open(pDevExt, pA, "vmm", 64, 64 + 13);
        uint64_t const b = vmm.pvImageBase;
        uint64_t const auEntries[4] = {b, b, b + 8, b};   // every entry returns 0
        uint64_t const auOutside[4] = {b, b, b + 64, b};
        EXPECT_EQ(Load(pDevExt, pA, b, g_abReturn0, sizeof(g_abReturn0), 64, false, SUPIMAGE_ENTRY_VMMR0, auOutside),
                  VERR_INVALID_PARAMETER);
        EXPECT_EQ(Load(pDevExt, pA, b, g_abReturn0, sizeof(g_abReturn0), 64, false, 3, auEntries),
                  VERR_INVALID_PARAMETER);
        std::vector<uint8_t> code(64, 0xCC);
        memcpy(&code[0], g_abReturn0, 3);
        memcpy(&code[8], g_abReturn0, 3);
        ASSERT_EQ(Load(pDevExt, pA, b, code.data(), code.size(), 64, false, SUPIMAGE_ENTRY_VMMR0, auEntries),
                  VINF_SUCCESS);
        EXPECT_EQ(pDevExt->pfnVMMR0EntryEx, reinterpret_cast<void *>(uintptr_t(b)));

        ASSERT_EQ(Send(pDevExt, pA, SUP_IOCTL_CALL_VMMR0, call, 48, 48), 0);
        EXPECT_EQ(reinterpret_cast<SUPIOCTLHDR *>(call.data())->rc, VINF_SUCCESS);

        // Another module cannot become the monitor module.
        OpenResult other = Open(pDevExt, pA, "vmm2", 64, 64 + 13);
        uint64_t const o = other.pvImageBase;
        uint64_t const auOther[4] = {o, o, o, o};
        EXPECT_EQ(Load(pDevExt, pA, o, g_abReturn0, sizeof(g_abReturn0), 64, false, SUPIMAGE_ENTRY_VMMR0, auOther),
                  VERR_INVALID_PARAMETER);
        EXPECT_EQ(pDevExt->pvVMMR0, reinterpret_cast<void *>(uintptr_t(b)));

        // Freeing the monitor module clears its entries.
        EXPECT_EQ(Free(pDevExt, pA, b), VINF_SUCCESS);
        EXPECT_EQ(pDevExt->pfnVMMR0EntryEx, nullptr);
        // "vmm2" goes with the session.
    });
}

TEST_F(SupCore, LoadTableChecks)
{
    WithSessions([&](PSUPDRVDEVICE pDevExt, PSUPDRVSESSION &pA, PSUPDRVSESSION &) {
        OpenResult img = Open(pDevExt, pA, "tables", 64, 64 + 13);
        ntsim::TakeDbgPrint();
        std::vector<uint8_t> buf(SUP_IOCTL_LDR_LOAD_SIZE_HDR + 77);
        auto *pReq = reinterpret_cast<SUPLDRLOAD *>(buf.data());
        pReq->pvImageBase = img.pvImageBase;
        pReq->cbImageBits = 64;
        pReq->cbImageWithTabs = 77;
        pReq->cSymbols = 2;
        pReq->offSymbols = 70;
        EXPECT_EQ(Send(pDevExt, pA, SUP_IOCTL_LDR_LOAD, buf, uint32_t(buf.size()), 24), VERR_INVALID_PARAMETER);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_LDR_LOAD: offSymbols=0x46 cSymbols=0x2 cbImageWithTabs=0x4d\n");
        pReq = reinterpret_cast<SUPLDRLOAD *>(buf.data());
        pReq->cSymbols = 16385;
        EXPECT_EQ(Send(pDevExt, pA, SUP_IOCTL_LDR_LOAD, buf, uint32_t(buf.size()), 24), VERR_INVALID_PARAMETER);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_LDR_LOAD: pReq->u.In.cSymbols <= 16384\n");
        pReq = reinterpret_cast<SUPLDRLOAD *>(buf.data());
        pReq->cSymbols = 1;
        pReq->offSymbols = 64;
        pReq->offStrTab = 72;
        pReq->cbStrTab = 5;
        SUPLDRSYM sym{0, 0};
        uint8_t *const pbImage = pReq->abImage;
        memcpy(pbImage + 64, &sym, 8);
        memcpy(pbImage + 72, "init!", 5);   // no terminator
        EXPECT_EQ(Send(pDevExt, pA, SUP_IOCTL_LDR_LOAD, buf, uint32_t(buf.size()), 24), VERR_INVALID_PARAMETER);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_LDR_LOAD: sym #0: unterminated name! (0x0 / 0x4d)\n");
        buf.resize(111);
        EXPECT_EQ(Send(pDevExt, pA, SUP_IOCTL_LDR_LOAD, buf, 111, 24), VERR_INVALID_PARAMETER);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_LDR_LOAD: pReq->Hdr.cbIn >= sizeof(*pReq)\n");
    });
}

TEST_F(SupCore, ObjectsWithDestructorsInAnImageKeepItOrLoseTheirDestructor)
{
    WithSessions([&](PSUPDRVDEVICE pDevExt, PSUPDRVSESSION &pA, PSUPDRVSESSION &pB) {
        OpenResult img = Open(pDevExt, pA, "dtor", 64, 64 + 13);
        ASSERT_EQ(Load(pDevExt, pA, img.pvImageBase, g_abReturn0, sizeof(g_abReturn0), 64, false), VINF_SUCCESS);
        auto pfnDtor = reinterpret_cast<PFNSUPDRVDESTRUCTOR>(uintptr_t(img.pvImageBase));
        void *pvObj = SUPR0ObjRegister(pA, SUPDRVOBJTYPE_VM, pfnDtor, nullptr, nullptr);
        ASSERT_NE(pvObj, nullptr);
        ASSERT_EQ(SUPR0ObjAddRef(pvObj, pB), VINF_SUCCESS);

        // The free is put off while an object's destructor lies in the image, and still succeeds.
        EXPECT_EQ(Free(pDevExt, pA, img.pvImageBase), VINF_SUCCESS);
        ASSERT_NE(pDevExt->pLdrImages, nullptr);
        EXPECT_EQ(pDevExt->pLdrImages->uState, SUPDRVLDRIMAGE_STATE_LOADED);

        // The session's end frees the image; the object, still used by the other session, loses
        // its destructor.
        ntsim::TakeDbgPrint();
        supdrvSessionClose(pDevExt, pA);
        pA = nullptr;
        EXPECT_EQ(pDevExt->pLdrImages, nullptr);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "supdrvLdrFree: Image 'dtor' has 1 dangling objects!\n");
        EXPECT_EQ(static_cast<SUPDRVOBJECT *>(pvObj)->pfnDestructor, nullptr);
        EXPECT_EQ(SUPR0ObjRelease(pvObj, pB), VINF_OBJECT_DESTROYED);
    });
}

// The exported function table and the module loader through the device.
#include "supdrv-fixture.h"

#include <rt/err.h>

#include <dlfcn.h>

TEST_F(SupDrv, QueryFuncsAnswersTheTableInOrder)
{
    Cookie();
    std::vector<uint8_t> buf = Request(24, sizeof(SUPQUERYFUNCS));
    ULONG cbRet = 0;
    ASSERT_EQ(Send(SUP_IOCTL_QUERY_FUNCS, buf, &cbRet), STATUS_SUCCESS);
    EXPECT_EQ(cbRet, 9112u);
    SUPQUERYFUNCS funcs;
    memcpy(&funcs, buf.data(), sizeof(funcs));
    EXPECT_EQ(funcs.Hdr.rc, VINF_SUCCESS);
    EXPECT_EQ(funcs.cFunctions, 227u);
    EXPECT_STREQ(funcs.aFunctions[0].szName, "SUPR0AbsIs64bit");
    EXPECT_EQ(funcs.aFunctions[0].pfn, 1u);
    EXPECT_STREQ(funcs.aFunctions[1].szName, "SUPR0Abs64bitKernelCS");
    EXPECT_NE(funcs.aFunctions[1].pfn, 0u);
    EXPECT_STREQ(funcs.aFunctions[10].szName, "SUPR0ComponentRegisterFactory");
    EXPECT_NE(funcs.aFunctions[10].pfn, 0u);
    EXPECT_STREQ(funcs.aFunctions[51].szName, "RTMemAllocTag");
    EXPECT_STREQ(funcs.aFunctions[226].szName, "RTCrc32Start");

    // Every other value is the driver's export of that name; the information page entry is
    // the variable's address.
    void *pvDrv = dlopen(QUIL_DRV_IMAGE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(pvDrv, nullptr);
    for (unsigned i = 10; i < 227; i++)
    {
        std::string const strLink = std::string("QuilR0_") + funcs.aFunctions[i].szName;
        EXPECT_EQ(funcs.aFunctions[i].pfn, reinterpret_cast<uintptr_t>(dlsym(pvDrv, strLink.c_str())))
            << funcs.aFunctions[i].szName;
    }
    EXPECT_STREQ(funcs.aFunctions[50].szName, "g_pSUPGlobalInfoPage");
    auto *ppvGip = reinterpret_cast<void **>(uintptr_t(funcs.aFunctions[50].pfn));
    EXPECT_NE(*ppvGip, nullptr);  // the page exists from the driver's start
    // The driver exports nothing under the plain source names.
    EXPECT_EQ(dlsym(pvDrv, "RTMemAllocTag"), nullptr);
    EXPECT_EQ(dlsym(pvDrv, "SUPSemEventCreate"), nullptr);
    dlclose(pvDrv);
}

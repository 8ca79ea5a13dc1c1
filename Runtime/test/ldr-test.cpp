// The shared-library loader: loading with and without the suffix, symbols, failures and bad input.
#include <rt/err.h>
#include <rt/ldr.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/semevent.h>
#include <rt/thread.h>

#include "temp-dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Ldr, LoadsAndResolves)
{
    std::string const strPath = QUIL_LDR_TESTLIB;
    ASSERT_EQ(strPath.substr(strPath.size() - 3), ".so");
    EXPECT_STREQ(RTLdrGetSuff(), ".so");

    // Without the suffix the loader appends it.
    RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
    ASSERT_EQ(RTLdrLoad(strPath.substr(0, strPath.size() - 3).c_str(), &hMod), VINF_SUCCESS);
    void *pv = nullptr;
    ASSERT_EQ(RTLdrGetSymbol(hMod, "quilrtLdrTestAnswer", &pv), VINF_SUCCESS);
    EXPECT_EQ(reinterpret_cast<int (*)()>(pv)(), 42);
    pv = &hMod;
    EXPECT_EQ(RTLdrGetSymbol(hMod, "noSuchSymbolAnywhere", &pv), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(RTLdrGetSymbol(hMod, nullptr, &pv), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    EXPECT_TRUE(RTLdrIsLoadable(strPath.c_str()));
}

/**
 * Threads use a loaded module's thread-local data one after the other, each ending before the
 * next starts, until a thread's block lies 16 bytes past a page boundary; that thread stays while
 * the process exits. Exits 0 after such a block, 2 when none came.
 */
[[noreturn]] void exitWithAThreadLocalBlockPastAPageBoundary()
{
    RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
    void *pv = nullptr;
    if (RTLdrLoad(QUIL_LDR_TESTLIB, &hMod) != VINF_SUCCESS || RTLdrGetSymbol(hMod, "quilrtLdrTestPerThread", &pv) != VINF_SUCCESS)
        std::_Exit(3);
    struct Params
    {
        void *(*pfnPerThread)();
        RTSEMEVENT hUsed = NIL_RTSEMEVENT;
        RTSEMEVENT hNever = NIL_RTSEMEVENT;
        std::atomic<uintptr_t> uBlock{0};
    } Params;
    Params.pfnPerThread = reinterpret_cast<void *(*)()>(pv);
    if (RTSemEventCreate(&Params.hUsed) != VINF_SUCCESS || RTSemEventCreate(&Params.hNever) != VINF_SUCCESS)
        std::_Exit(3);
    for (int i = 0; i < 4096; i++)
    {
        RTTHREAD hThread = NIL_RTTHREAD;
        int const rc = RTThreadCreate(&hThread, [](RTTHREAD, void *pvUser) -> int {
            auto *pParams = static_cast<struct Params *>(pvUser);
            uintptr_t const uBlock = reinterpret_cast<uintptr_t>(pParams->pfnPerThread());
            pParams->uBlock = uBlock;
            RTSemEventSignal(pParams->hUsed);
            if (uBlock % 4096 == 16)
                RTSemEventWait(pParams->hNever, RT_INDEFINITE_WAIT);
            return 0;
        }, &Params, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "perthread");
        if (rc != VINF_SUCCESS || RTSemEventWait(Params.hUsed, 60000) != VINF_SUCCESS)
            std::_Exit(3);
        if (Params.uBlock % 4096 == 16)
            std::exit(0);
        RTThreadWait(hThread, 60000, nullptr);
    }
    std::exit(2);
}

// A loaded module's thread-local data lives in blocks that the C library allocates, one for each
// thread at its first use: wherever such a block lies, a process whose thread holds it when the
// process ends exits cleanly (the leak check at exit in the sanitized build included).
TEST(Ldr, AThreadLocalBlockOfALoadedModuleAnywhereLeavesAnExitClean)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature) && __has_feature(address_sanitizer)
    // The sanitizer's allocator hands out fresh blocks in turn: one lies past a page boundary.
    EXPECT_EXIT(exitWithAThreadLocalBlockPastAPageBoundary(), testing::ExitedWithCode(0), "");
#else
    // The C library's allocator may give each thread the block the last one left.
    EXPECT_EXIT(exitWithAThreadLocalBlockPastAPageBoundary(), [](int iStatus) {
        return WIFEXITED(iStatus) && (WEXITSTATUS(iStatus) == 0 || WEXITSTATUS(iStatus) == 2);
    }, "");
#endif
}

TEST(Ldr, FailuresLeaveNoHandle)
{
    RTERRINFOSTATIC ErrInfo;
    ErrInfo.Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
    ErrInfo.Core.rc = 0;
    ErrInfo.Core.cbMsg = sizeof(ErrInfo.szMsg);
    ErrInfo.Core.pszMsg = ErrInfo.szMsg;
    RTLDRHANDLE hMod = reinterpret_cast<RTLDRHANDLE>(&ErrInfo);
    EXPECT_EQ(RTLdrLoadEx("/nonexistent/libquil-missing.so", &hMod, 0, &ErrInfo.Core), VERR_MODULE_NOT_FOUND);
    EXPECT_EQ(hMod, NIL_RTLDRHANDLE);
    EXPECT_EQ(ErrInfo.Core.rc, VERR_MODULE_NOT_FOUND);
    EXPECT_NE(std::string(ErrInfo.szMsg).find("libquil-missing.so"), std::string::npos);
    EXPECT_FALSE(RTLdrIsLoadable("/nonexistent/libquil-missing"));

    // A file that is not a library is another failure.
    TempDir Dir;
    std::ofstream(Dir / "notalib.so") << "not an ELF file";
    EXPECT_EQ(RTLdrLoad((Dir / "notalib.so").c_str(), &hMod), VERR_LDR_GENERAL_FAILURE);
    EXPECT_EQ(hMod, NIL_RTLDRHANDLE);
    for (uint32_t fFlags : { 1u, 2u })
    {
        hMod = reinterpret_cast<RTLDRHANDLE>(&ErrInfo);
        EXPECT_EQ(RTLdrLoadEx(QUIL_LDR_TESTLIB, &hMod, fFlags, nullptr), VERR_INVALID_PARAMETER);
        EXPECT_EQ(hMod, NIL_RTLDRHANDLE);
    }

    EXPECT_EQ(RTLdrLoadAppPriv("sub/x", &hMod), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTLdrLoadAppPriv(std::string(3075, 'a').c_str(), &hMod), VERR_INVALID_PARAMETER);

    // A private library that is not there is named in the release log, not on standard error.
    std::string const strLog = Dir / "release.log";
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(RTLogCreateEx(&pLogger, 0, "all", nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames, 0, nullptr, 0, 0,
                            0, nullptr, 0, "%s", strLog.c_str()),
              VINF_SUCCESS);
    PRTLOGGER const pOldRel = RTLogRelSetDefaultInstance(pLogger);
    testing::internal::CaptureStderr();
    hMod = reinterpret_cast<RTLDRHANDLE>(&ErrInfo);
    EXPECT_EQ(RTLdrLoadAppPriv("quil-no-such-module", &hMod), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(hMod, NIL_RTLDRHANDLE);
    RTLogRelSetDefaultInstance(pOldRel);
    ASSERT_EQ(RTLogDestroy(pLogger), VINF_SUCCESS);
    char szPrivArch[4096];
    ASSERT_EQ(RTPathAppPrivateArch(szPrivArch, sizeof(szPrivArch)), VINF_SUCCESS);
    std::ostringstream Log;
    Log << std::ifstream(strLog).rdbuf();
    EXPECT_EQ(Log.str(), std::string("RTLdrLoadAppPriv: \"") + szPrivArch + "/quil-no-such-module.so\" not found\n");

    // A closed module is live memory whose magic moved on.
    uint32_t au32Closed[8] = { UINT32_C(0x19531119), 0 };
    auto hClosed = reinterpret_cast<RTLDRHANDLE>(au32Closed);
    void *pv;
    EXPECT_EQ(RTLdrGetSymbol(hClosed, "quilrtLdrTestAnswer", &pv), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTLdrClose(hClosed), VERR_INVALID_HANDLE);
}

} // namespace

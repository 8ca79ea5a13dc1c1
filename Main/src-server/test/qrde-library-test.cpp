// The remote display library probe: a library with the entry, one without it, a missing one,
// and a bare name that is only on the library search path.
#include <server/root/qrde-library.h>
#include <server/process/release-log.h>

#include <rt/err.h>

#include "file-text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(QRDELibrary, ProbeLoadsVerifiedLibrariesAndLogsFailures)
{
    char szTemplate[] = "/tmp/quil-qrde-XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    fs::path const dir(szTemplate);
    fs::copy_file(QUIL_QRDE_MODULE, dir / "QuilQRDP.so");
    fs::copy_file(QUIL_LDR_TESTLIB, dir / "NoEntry.so");
    fs::path const log = dir / "probe.log";
    ASSERT_EQ(VINF_SUCCESS, openServerReleaseLog(log.string(), 0, 0, 0));

    RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
    PFNQRDESUPPORTEDPROPERTIES pfn = nullptr;
    ASSERT_EQ(loadQRDELibrary((dir / "QuilQRDP.so").c_str(), &hMod, &pfn), VINF_SUCCESS);
    const char *const *papsz = pfn();
    ASSERT_NE(papsz, nullptr);
    EXPECT_STREQ(papsz[0], "TCP/Ports");
    EXPECT_STREQ(papsz[1], "TCP/Address");
    EXPECT_EQ(papsz[2], nullptr);
    RTLdrClose(hMod);

    hMod = NIL_RTLDRHANDLE;
    EXPECT_EQ(loadQRDELibrary((dir / "NoEntry.so").c_str(), &hMod, &pfn), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(hMod, NIL_RTLDRHANDLE);

    // On the search path only: a bare name is not looked for there.
    setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
    EXPECT_TRUE(RT_FAILURE(loadQRDELibrary("QuilQRDP", &hMod, &pfn)));
    unsetenv("LD_LIBRARY_PATH");

    // A folder others may write to fails the check.
    chmod(dir.c_str(), 0777);
    EXPECT_EQ(loadQRDELibrary((dir / "QuilQRDP.so").c_str(), &hMod, &pfn), VERR_SUPLIB_WRITE_NON_SYS_GROUP);
    chmod(dir.c_str(), 0700);
    closeServerReleaseLog();

    std::string const strLog = readText(log);
    EXPECT_EQ(strLog.find("NoEntry"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("QRDE: Error resolving"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("QRDE: Error loading the library 'QuilQRDP'"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("QRDE: Error loading the library '" + (dir / "QuilQRDP.so").string() + "': The group may write to"),
              std::string::npos)
        << strLog;
    fs::remove_all(dir);
}

} // namespace

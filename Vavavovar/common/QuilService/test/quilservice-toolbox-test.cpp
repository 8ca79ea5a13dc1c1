// The toolbox's object printer and the frame's file-version lookup in this process.
#include <QuilService/QuilService.h>
#include <QuilService/QuilServiceToolBox.h>

#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/fs.h>
#include <rt/path.h>
#include <rt/process.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuilServiceToolBoxPrinter, AnEmptyNameIsRejectedAndNothingIsPrinted)
{
    RTFSOBJINFO info = {};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QuilServiceToolBoxPrintFsInfo("x", 0, QUILSERVICETOOLBOX_OUTPUT_LONG, &info), VERR_INVALID_PARAMETER);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(QuilServiceToolBoxPrinter, LetterTables)
{
    struct
    {
        uint32_t fMode;
        const char *pszLine;
    } const aCases[] = {
        {0x8000 | 0644, "-rw-r--r-- --------------"},
        {0x4000 | 0755 | 0x100000, "drwxr-xr-x ---D----------"},
        {0xA000 | 0777, "lrwxrwxrwx --------------"},
        {0x1000, "f--------- --------------"},
        {0x2000 | 0x7FFF0000u, "c--------- RHSDAdNTPJCOIE"},
        {0x6000, "b--------- --------------"},
        {0xC000, "s--------- --------------"},
        {0xE000, "w--------- --------------"},
        {0x3000, "?--------- --------------"},
    };
    for (const auto &c : aCases)
    {
        RTFSOBJINFO info = {};
        info.Attr.fMode = c.fMode;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(QuilServiceToolBoxPrintFsInfo("n", 1, QUILSERVICETOOLBOX_OUTPUT_LONG, &info), VINF_SUCCESS);
        std::string const out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.substr(0, 25), c.pszLine) << std::hex << c.fMode;
        EXPECT_EQ(out.substr(out.size() - 6), "  1 n\n");
    }
}

TEST(QuilServiceFileVersion, FromTheVersionNote)
{
    char szExe[4096];
    ASSERT_TRUE(RTProcGetExecutablePath(szExe, sizeof(szExe)));
    std::string const exe = szExe;
    std::string const folder = exe.substr(0, exe.rfind('/')), name = exe.substr(exe.rfind('/') + 1);

    char szVersion[64];
    EXPECT_EQ(QuilServiceGetFileVersionString(folder.c_str(), name.c_str(), szVersion, 1), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(QuilServiceGetFileVersionString(folder.c_str(), name.c_str(), szVersion, sizeof(szVersion)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szVersion), std::to_string(RTBldCfgVersionMajor()) + "." + std::to_string(RTBldCfgVersionMinor())
                                          + "." + std::to_string(RTBldCfgVersionBuild()) + "r"
                                          + std::to_string(RTBldCfgRevision()));
    // The service program carries it too.
    uint32_t uMajor, uMinor, uBuild, uRevision;
    EXPECT_EQ(QuilServiceGetFileVersion(QUIL_SERVICE_PROGRAM, &uMajor, &uMinor, &uBuild, &uRevision), VINF_SUCCESS);
    EXPECT_EQ(uRevision, RTBldCfgRevision());

    // Files without the note, or that are not there: "-".
    for (const char *pszFile : {"/bin/sh", "/etc/hostname", "/nonexistent/file"})
    {
        SCOPED_TRACE(pszFile);
        std::string const path = pszFile;
        EXPECT_TRUE(RT_FAILURE(QuilServiceGetFileVersionString(path.substr(0, path.rfind('/')).c_str(),
                                                               path.substr(path.rfind('/') + 1).c_str(), szVersion,
                                                               sizeof(szVersion))));
        EXPECT_STREQ(szVersion, "-");
        EXPECT_TRUE(RT_FAILURE(QuilServiceGetFileVersion(pszFile, &uMajor, &uMinor, &uBuild, &uRevision)));
        EXPECT_EQ(uMajor + uMinor + uBuild + uRevision, 0u);
    }
}

} // namespace

// Shared pieces of the disk image library tests: a temporary folder, a container that closes
// itself, and pattern helpers.
#pragma once

#include <ddu/vd.h>
#include <rt/err.h>

#include <gtest/gtest.h>

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

class DduTempDir
{
public:
    DduTempDir()
    {
        char szTemplate[] = "/tmp/quilddu-test-XXXXXX";
        if (mkdtemp(szTemplate))
            m_strPath = szTemplate;
    }
    ~DduTempDir()
    {
        if (!m_strPath.empty())
            nftw(m_strPath.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    DduTempDir(const DduTempDir &) = delete;
    DduTempDir &operator=(const DduTempDir &) = delete;
    std::string operator/(const std::string &strName) const { return m_strPath + "/" + strName; }

private:
    static int removeOne(const char *pszPath, const struct stat *, int, struct FTW *)
    {
        std::remove(pszPath);
        return 0;
    }
    std::string m_strPath;
};

/** A container destroyed at the end of the scope. */
class Disk
{
public:
    explicit Disk(PVDINTERFACE pIfs = nullptr, VDTYPE enmType = VDTYPE_HDD)
    {
        EXPECT_EQ(VDCreate(pIfs, enmType, &m_pDisk), VINF_SUCCESS);
    }
    ~Disk() { VDDestroy(m_pDisk); }
    Disk(const Disk &) = delete;
    Disk &operator=(const Disk &) = delete;
    operator PVDISK() const { return m_pDisk; }

private:
    PVDISK m_pDisk = nullptr;
};

inline std::vector<uint8_t> pattern(size_t cb, uint8_t bSeed)
{
    std::vector<uint8_t> ab(cb);
    uint8_t *pb = ab.data(); // not through the vector: the tests fill megabytes unoptimised
    for (size_t i = 0; i < cb; i++)
        pb[i] = uint8_t(bSeed + i * 7 + (i >> 9));
    return ab;
}

inline std::string runCommand(const std::string &strCmd, int *piStatus = nullptr)
{
    std::string strOut;
    FILE *pPipe = popen((strCmd + " 2>&1").c_str(), "r");
    if (!pPipe)
        return strOut;
    char szBuf[512];
    while (fgets(szBuf, sizeof(szBuf), pPipe))
        strOut += szBuf;
    int const iStatus = pclose(pPipe);
    if (piStatus)
        *piStatus = iStatus;
    return strOut;
}

/** Whether qemu-img, which reads our images as a second opinion, is installed. */
inline bool haveQemuImg()
{
    int iStatus = -1;
    runCommand("qemu-img --version", &iStatus);
    return iStatus == 0;
}

// A temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Makes a uniquely named directory under /tmp and deletes its whole tree on destruction; if
// creation fails, the path stays empty and nothing is removed.
class TempDir
{
public:
    TempDir()
    {
        char szTemplate[] = "/tmp/quilrt-test-XXXXXX";
        if (mkdtemp(szTemplate))
            m_strPath = szTemplate;
    }
    ~TempDir()
    {
        // FTW_DEPTH visits a directory after its contents, so it is empty when removed; FTW_PHYS
        // keeps symbolic links from being followed.
        if (!m_strPath.empty())
            nftw(m_strPath.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_strPath; }
    std::string operator/(const std::string &strName) const { return m_strPath + "/" + strName; }

private:
    static int removeOne(const char *pszPath, const struct stat *, int, struct FTW *)
    {
        std::remove(pszPath);
        return 0;
    }

    std::string m_strPath;
};

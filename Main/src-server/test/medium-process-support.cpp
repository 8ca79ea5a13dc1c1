/*
 * Gives tests two views of image files from outside the server: the merged output and status of a
 * shell command, and a library container with a whole chain open in it, which the caller must
 * destroy.
 */
#include "medium-process-support.h"

#include <rt/err.h>

#include <cstdio>
#include <sys/wait.h>

std::pair<int, std::string> shell(const std::string &strCommand)
{
    std::string strOut;
    FILE *pPipe = popen((strCommand + " 2>&1").c_str(), "r");
    if (!pPipe)
        return {-1, strOut};
    char szBuf[4096];
    size_t cb;
    while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
        strOut.append(szBuf, cb);
    int const rc = pclose(pPipe);
    // A command ended by a signal has no exit status and yields -1, as a failed popen does.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, strOut};
}

PVDISK openChain(const char *pszFormat, const std::vector<std::filesystem::path> &chain, bool fWriteTop)
{
    PVDISK pDisk = nullptr;
    EXPECT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
    // Of three images, 0 and 1 open read-only and just 2 can be writable.
    for (size_t i = 0; i < chain.size(); i++)
        EXPECT_EQ(VINF_SUCCESS,
                  VDOpen(pDisk, pszFormat, chain[i].c_str(),
                         fWriteTop && i + 1 == chain.size() ? VD_OPEN_FLAGS_NORMAL : VD_OPEN_FLAGS_READONLY, nullptr))
            << chain[i];
    return pDisk;
}


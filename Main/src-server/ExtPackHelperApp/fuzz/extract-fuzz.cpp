// The install helper's extraction over arbitrary bytes taken as a pack file, into a fresh folder
// of its own each time: it aborts when anything appears beside the extraction folder, when
// anything below it is not a plain folder or file, or when a mode carries a setuid, setgid or
// sticky bit.
#include "pack-extract.h"

#include <rt/err.h>
#include <rt/file.h>
#include <rt/initterm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void extractFuzzCheck(bool fOk, const char *pszWhat)
{
    if (!fOk)
    {
        std::fprintf(stderr, "extract-fuzz: %s\n", pszWhat);
        std::abort();
    }
}

/** Checks every entry below fdDir; the number of entries in fdDir itself. */
unsigned extractFuzzWalk(int fdDir, unsigned cDepth)
{
    extractFuzzCheck(cDepth < 512, "a tree that deep");
    DIR *pDir = fdopendir(fdDir);
    extractFuzzCheck(pDir != nullptr, "fdopendir");
    unsigned cEntries = 0;
    while (dirent *pEntry = readdir(pDir))
    {
        if (!std::strcmp(pEntry->d_name, ".") || !std::strcmp(pEntry->d_name, ".."))
            continue;
        cEntries++;
        struct stat St;
        extractFuzzCheck(fstatat(dirfd(pDir), pEntry->d_name, &St, AT_SYMLINK_NOFOLLOW) == 0, "fstatat");
        extractFuzzCheck(S_ISDIR(St.st_mode) || S_ISREG(St.st_mode), "only folders and files");
        extractFuzzCheck((St.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "no setuid, setgid or sticky bit");
        if (S_ISDIR(St.st_mode))
        {
            int const fdSub = openat(dirfd(pDir), pEntry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            extractFuzzCheck(fdSub >= 0, "openat");
            extractFuzzWalk(fdSub, cDepth + 1);
        }
    }
    closedir(pDir);
    return cEntries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RTR3Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    int const fdPack = memfd_create("pack", MFD_CLOEXEC);
    extractFuzzCheck(fdPack >= 0 && write(fdPack, pb, cb) == static_cast<ssize_t>(cb), "memfd");
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    extractFuzzCheck(RT_SUCCESS(RTFileFromNative(&hFile, fdPack)), "runtime file");

    char szTop[] = "/tmp/quil-extract-fuzz-XXXXXX";
    extractFuzzCheck(mkdtemp(szTop) != nullptr, "mkdtemp");
    int const fdTop = open(szTop, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    extractFuzzCheck(fdTop >= 0 && mkdirat(fdTop, "inst", 0700) == 0, "the extraction folder");
    int const fdInst = openat(fdTop, "inst", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    extractFuzzCheck(fdInst >= 0, "open the extraction folder");

    std::string strError;
    int const vrc = extPackExtractTarball(hFile, fdInst, strError);
    extractFuzzCheck(RT_SUCCESS(vrc) || !strError.empty(), "a failure explains itself");
    close(fdInst);
    RTFileClose(hFile);

    // Beside "inst" nothing at all; below it only what the rules allow.
    extractFuzzCheck(extractFuzzWalk(dup(fdTop), 0) == 1, "only the extraction folder in the fresh one");
    extractFuzzCheck(RT_SUCCESS(extPackRemoveTree(fdTop, "inst")), "the extraction folder goes again");
    close(fdTop);
    extractFuzzCheck(rmdir(szTop) == 0, "the fresh folder goes again");
    return 0;
}

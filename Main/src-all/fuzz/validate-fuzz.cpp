// The whole check of a pack file over arbitrary bytes held in a memfd, as the server holds an
// open pack file. Success hands out the manifest and the descriptor; failure hands out nothing
// and always explains itself, but for the one failure without a text (a licence that is not
// UTF-8).
#include "fuzz-support.h"

#include <main/ext-pack-util.h>

#include <rt/err.h>
#include <rt/file.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    using extpackfuzz::check;
    int fd = memfd_create("pack", MFD_CLOEXEC);
    check(fd >= 0 && write(fd, pb, cb) == static_cast<ssize_t>(cb), "memfd");
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    check(RT_SUCCESS(RTFileFromNative(&hFile, fd)), "runtime file");

    char szError[512];
    RTMANIFEST hManifest = NIL_RTMANIFEST;
    RTVFSFILE hXmlFile = NIL_RTVFSFILE;
    int rc = validateExtPackTarball(hFile, "Good Pack", szError, sizeof(szError), &hManifest, &hXmlFile);
    check(memchr(szError, '\0', sizeof(szError)) != nullptr, "a terminated text");
    if (RT_SUCCESS(rc))
    {
        check(hManifest && hXmlFile && !szError[0], "a good pack hands out its manifest and descriptor");
        check(RTManifestEntryExists(hManifest, kszExtPackDescriptionName), "the descriptor is in the manifest");
        ExtPackDesc Desc;
        check(!loadExtPackDescriptorFromFile(hXmlFile, &Desc, nullptr), "the descriptor reads again");
        check(isValidExtPackName(Desc.name.c_str()), "a valid name");
    }
    else
    {
        check(!hManifest && !hXmlFile, "nothing handed out on failure");
        check(szError[0] || rc == VERR_INVALID_UTF8_ENCODING, "a failure explains itself");
    }
    RTManifestRelease(hManifest);
    RTVfsFileRelease(hXmlFile);
    RTFileClose(hFile);
    return 0;
}

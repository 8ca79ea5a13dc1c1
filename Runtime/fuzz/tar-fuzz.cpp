// Feeds arbitrary bytes to the tar archive reader as an archive file, and, when it accepts
// them, walks every member and reads its data forward; also checks the bytes as a manifest
// against two pairs. Nothing may crash, hang or read out of bounds.
#include <rt/err.h>
#include <rt/manifest.h>
#include <rt/tar.h>
#include <rt/string.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static const RTMANIFESTTEST s_aPairs[] = {{"a.ovf", "00"}, {"dir/a.vmdk", "0123456789abcdef0123456789abcdef01234567"}};
    size_t iFailed = 0;
    RTManifestVerifyFilesBuf(pbData, cbData, s_aPairs, 2, &iFailed);

    int fd = memfd_create("tar-fuzz", MFD_CLOEXEC);
    if (fd < 0 || write(fd, pbData, cbData) != static_cast<ssize_t>(cbData))
        return 0;
    char szPath[64];
    std::snprintf(szPath, sizeof(szPath), "/proc/self/fd/%d", fd);
    RTTAR hTar = NIL_RTTAR;
    if (RT_SUCCESS(RTTarOpen(&hTar, szPath, 0x781, true)))
    {
        std::vector<uint8_t> abBuf(4096);
        do
        {
            RTTARFILE hMember = NIL_RTTARFILE;
            char *pszName = nullptr;
            if (RT_FAILURE(RTTarFileOpenCurrentFile(hTar, &hMember, &pszName, 0x781)))
                break;
            RTStrFree(pszName);
            size_t cbRead = 0;
            for (uint64_t off = 0; RT_SUCCESS(RTTarFileReadAt(hMember, off, abBuf.data(), abBuf.size(), &cbRead)) && cbRead;
                 off += cbRead + 100)
                ;
            RTTarFileClose(hMember);
        } while (RT_SUCCESS(RTTarSeekNextFile(hTar)));
        RTTarClose(hTar);
    }
    close(fd);
    return 0;
}

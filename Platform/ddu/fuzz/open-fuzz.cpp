// Opens arbitrary bytes as each image format and reads the whole disk: a hostile file must give
// a status, never a crash or a huge allocation.
#include <ddu/vd.h>
#include <rt/err.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// Rewrites one file with the input, then tries it in six fresh containers, three formats by two
// open modes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    // Static, so the name is created once per process and later inputs reuse it.
    static std::string const s_strFile = [] {
        char szTemplate[] = "/tmp/quilddu-fuzz-XXXXXX";
        int const fd = mkstemp(szTemplate);
        if (fd >= 0)
            close(fd);
        return std::string(szTemplate);
    }();
    FILE *pFile = fopen(s_strFile.c_str(), "wb");
    if (!pFile)
        return 0;
    fwrite(pbData, 1, cbData, pFile);
    fclose(pFile);
    for (const char *pszFormat : {"QDI", "VMDK", "RAW"})
        for (unsigned fOpen : {VD_OPEN_FLAGS_READONLY, VD_OPEN_FLAGS_INFO})
        {
            PVDISK pDisk = nullptr;
            if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk)))
                return 0;
            if (RT_SUCCESS(VDOpen(pDisk, pszFormat, s_strFile.c_str(), fOpen, nullptr)))
            {
                uint64_t const cb = VDGetSize(pDisk, 0);
                std::vector<uint8_t> ab(65536);
                // The size may come from the input, so the 64 MiB cap bounds this to 1024 reads. A
                // size of 100000 gives reads of 65536 and 34464 bytes; a failed read doesn't end
                // the loop.
                for (uint64_t off = 0; off < cb && off < (UINT64_C(64) << 20); off += ab.size())
                    VDRead(pDisk, off, ab.data(), size_t(std::min<uint64_t>(ab.size(), cb - off)));
            }
            // Also reached when VDOpen failed, since the container exists by then.
            VDDestroy(pDisk);
        }
    return 0;
}

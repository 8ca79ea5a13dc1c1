// Reads arbitrary bytes as a saved-state file with both readers: the thumbnail and the PNG
// screenshot, and the sizes of the first screens. A hostile file must give a status, never a
// crash, a leak or a large allocation. The seeds are files of the saved-state writer.
#include <server/machine/saved-display.h>

#include <glue/utf8str.h>

#include <rt/err.h>

#include <string>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    // The readers take a path: one in-memory file, rewritten for every input.
    static int const s_fd = memfd_create("saved-display-fuzz", MFD_CLOEXEC);
    static com::Utf8Str const s_strPath(("/proc/self/fd/" + std::to_string(s_fd)).c_str());
    if (s_fd < 0 || ftruncate(s_fd, 0) != 0
        || (cbData && pwrite(s_fd, pbData, cbData, 0) != static_cast<ssize_t>(cbData)))
        return 0;

    for (uint32_t uType : {kSavedScreenshotThumbnail, kSavedScreenshotPNG})
    {
        uint8_t *pu8 = nullptr;
        uint32_t cb = 0, cx = 0, cy = 0;
        if (RT_SUCCESS(readSavedDisplayScreenshot(s_strPath, uType, &pu8, &cb, &cx, &cy)) && pu8
            && uType == kSavedScreenshotThumbnail)
        {
            // What the machine's members read of a thumbnail: every pixel of its size.
            volatile uint8_t uSum = 0;
            for (uint64_t i = 0; i < uint64_t(cx) * cy * 4; i++)
                uSum = uSum + pu8[i];
        }
        releaseSavedDisplayScreenshot(pu8);
    }
    for (uint32_t iScreen : {0u, 1u, 2u})
    {
        uint32_t cx = 0, cy = 0;
        readSavedGuestSize(s_strPath, iScreen, &cx, &cy);
    }
    return 0;
}

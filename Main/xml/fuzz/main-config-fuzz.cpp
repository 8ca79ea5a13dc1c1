// The global settings file reader over arbitrary input. Whatever it accepts must write out,
// read back and write out again to the same bytes.
#include <settings/main-config-file.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz-files.h"

using fuzzfiles::readAll;
using fuzzfiles::scratchDir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    // The input stays in memory; the reader opens it through the descriptor's path.
    int fd = memfd_create("settings", MFD_CLOEXEC);
    if (fd < 0 || write(fd, pb, cb) != static_cast<ssize_t>(cb))
        abort();
    com::Utf8Str strInput(("/proc/self/fd/" + std::to_string(fd)).c_str());
    try
    {
        settings::MainConfigFile File(&strInput);
        close(fd);
        fd = -1;

        const std::string strOut = scratchDir() + "/g.xml";
        com::Utf8Str strOutPath(strOut.c_str());
        File.write(strOutPath);
        const std::string strFirst = readAll(strOut);
        settings::MainConfigFile Back(&strOutPath);
        Back.write(strOutPath);
        if (readAll(strOut) != strFirst)
            abort();
    }
    catch (const RTCError &)
    {
        // Refused input, or a value the writer refuses: both are expected outcomes.
    }
    if (fd >= 0)
        close(fd);
    // Every input starts from an empty folder (no "-prev" or upgrade copies of earlier ones).
    std::filesystem::remove_all(scratchDir());
    std::filesystem::create_directory(scratchDir());
    return 0;
}

// The machine settings file reader over arbitrary input. Whatever it accepts must write out; the
// file written, read and written twice more, settles: values the format drops or rewrites are
// dropped or rewritten by the first round only.
#include <settings/machine-config-file.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz-files.h"

namespace {

using fuzzfiles::readAll;
using fuzzfiles::scratchDir;

/** Reads the file and writes it to the other path; returns what was written. */
std::string rewrite(const std::string &rFrom, const std::string &rTo)
{
    com::Utf8Str strFrom(rFrom.c_str());
    settings::MachineConfigFile File(&strFrom);
    File.write(com::Utf8Str(rTo.c_str()));
    return readAll(rTo);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    // The input stays in memory; the reader opens it through the descriptor's path.
    int fd = memfd_create("machine", MFD_CLOEXEC);
    if (fd < 0 || write(fd, pb, cb) != static_cast<ssize_t>(cb))
        abort();
    const std::string strInput = "/proc/self/fd/" + std::to_string(fd);
    try
    {
        const std::string strDir = scratchDir();
        rewrite(strInput, strDir + "/m1.quil");
        close(fd);
        fd = -1;
        const std::string strSecond = rewrite(strDir + "/m1.quil", strDir + "/m2.quil");
        if (rewrite(strDir + "/m2.quil", strDir + "/m3.quil") != strSecond)
            abort();
    }
    catch (const RTCError &)
    {
        // Refused input, or a value the writer refuses: both are expected outcomes.
    }
    if (fd >= 0)
        close(fd);
    // Every input starts from an empty folder (no copies of files of earlier inputs).
    std::filesystem::remove_all(scratchDir());
    std::filesystem::create_directory(scratchDir());
    return 0;
}

// The descriptor reader over arbitrary bytes as the pack member in memory: what it accepts obeys
// every rule of a descriptor, and what it refuses leaves the record empty.
#include "fuzz-support.h"

#include <main/ext-pack-util.h>

#include <rt/err.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    using extpackfuzz::check;
    RTVFSFILE hFile = NIL_RTVFSFILE;
    check(RT_SUCCESS(RTVfsFileFromBuffer(RTFILE_O_READ, pb, cb, &hFile)), "in-memory file");
    ExtPackDesc Desc;
    Desc.name = "Left Over";
    std::optional<RTCString> strError = loadExtPackDescriptorFromFile(hFile, &Desc, nullptr);
    RTVfsFileRelease(hFile);
    if (strError)
    {
        check(strError->isNotEmpty(), "a failure has a text");
        check(Desc.name.isEmpty(), "the record is reset first");
        return 0;
    }
    check(isValidExtPackName(Desc.name.c_str()), "a valid name");
    check(Desc.description.isNotEmpty(), "a description");
    check(isValidExtPackVersion(Desc.version.c_str()), "a valid version");
    check(isValidExtPackModuleName(Desc.mainModule.c_str()), "a valid main module");
    check(Desc.qrdeModule.isEmpty() || isValidExtPackModuleName(Desc.qrdeModule.c_str()), "a valid remote-display module");
    return 0;
}

// The 3D client driver as the switchers ask it: its attach refuses when QUIL_TEST_3D is
// "refuse" (as the real driver does without a host connection); DrvValidateVersion records the
// call and answers the number in QUIL_TEST_3D, read at each call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *answer()
{
    const char *psz = std::getenv("QUIL_TEST_3D");
    return psz ? psz : "0";
}

} // namespace

extern "C" __attribute__((visibility("default"))) int DllMain(void *, uint32_t fdwReason, void *)
{
    std::printf("QuilOGL: DllMain(%u)\n", fdwReason);
    return fdwReason == 1 && !std::strcmp(answer(), "refuse") ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int DrvValidateVersion(uint32_t uVersion)
{
    std::printf("QuilOGL: DrvValidateVersion(%u)\n", uVersion);
    return std::atoi(answer());
}

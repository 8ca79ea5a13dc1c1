// Fuzzes version comparison: the input is two strings split at the first NUL (or in the
// middle). The result is -1, 0 or 1, a string equals itself, and for ASCII text swapping the
// two strings flips the result.
#include <rt/string.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isAscii(const std::string &str)
{
    for (char ch : str)
        if (static_cast<unsigned char>(ch) >= 0x80)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    const char *pch = reinterpret_cast<const char *>(pbData);
    const void *pvNul = std::memchr(pch, '\0', cbData);
    size_t const cch1 = pvNul ? size_t(static_cast<const char *>(pvNul) - pch) : cbData / 2;
    std::string const str1(pch, cch1);
    std::string const str2Raw(pch + cch1 + (pvNul ? 1 : 0), cbData - cch1 - (pvNul ? 1 : 0));
    std::string const str2(str2Raw.c_str());

    int const iResult = RTStrVersionCompare(str1.c_str(), str2.c_str());
    if (iResult < -1 || iResult > 1)
        std::abort();
    if (RTStrVersionCompare(str1.c_str(), str1.c_str()) != 0)
        std::abort();
    std::string const str1Copy = str1;
    if (RTStrVersionCompare(str1.c_str(), str1Copy.c_str()) != 0)
        std::abort();
    if (isAscii(str1) && isAscii(str2) && RTStrVersionCompare(str2.c_str(), str1.c_str()) != -iResult)
        std::abort();
    return 0;
}

// Fuzzes UUID parsing: any text either fails cleanly or formats back to a text that parses
// to the same UUID; the UTF-16 parser agrees with the UTF-8 one on the same characters.
#include <rt/err.h>
#include <rt/uuid.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    std::string const text(reinterpret_cast<const char *>(pbData), cbData);   // stops at an embedded NUL
    RTUUIDVALUE uuid;
    int const rc = RTUuidFromStr(&uuid, text.c_str());
    if (rc != VINF_SUCCESS && rc != VERR_INVALID_UUID_FORMAT)
        std::abort();

    if (RT_SUCCESS(rc))
    {
        char sz[RTUUID_STR_LENGTH];
        RTUUIDVALUE again;
        if (   RTUuidToStr(&uuid, sz, sizeof(sz)) != VINF_SUCCESS
            || std::strlen(sz) != RTUUID_STR_LENGTH - 1
            || RTUuidFromStr(&again, sz) != VINF_SUCCESS
            || RTUuidCompare(&uuid, &again) != 0
            || std::memcmp(&uuid, &again, sizeof(uuid)) != 0
            || RTUuidCompareStr(&uuid, text.c_str()) != 0)
            std::abort();
    }

    // The same characters as UTF-16 units, and the input's byte pairs as units.
    std::u16string wide;
    for (char ch : std::string(text.c_str()))
        wide += static_cast<char16_t>(static_cast<unsigned char>(ch));
    RTUUIDVALUE uuid16;
    int const rc16 = RTUuidFromUtf16(&uuid16, wide.c_str());
    if (rc16 != rc || (RT_SUCCESS(rc) && RTUuidCompare(&uuid, &uuid16) != 0))
        std::abort();

    std::u16string pairs(cbData / 2, u'\0');
    std::memcpy(pairs.data(), pbData, pairs.size() * sizeof(char16_t));
    int const rcPairs = RTUuidFromUtf16(&uuid16, pairs.c_str());
    if (rcPairs != VINF_SUCCESS && rcPairs != VERR_INVALID_UUID_FORMAT)
        std::abort();
    return 0;
}

// The standard manifest reader over arbitrary bytes, split in two manifests, and the comparison
// of what it accepts: a manifest equals itself, and comparing two gives the same answer both ways
// with "first" and "second" swapped in the text.
#include "fuzz-support.h"

#include <rt/err.h>
#include <rt/manifest.h>

#include <cstring>
#include <string>

namespace {

/** The manifest read from the bytes, or null when the reader refuses them. */
RTMANIFEST manifestOf(const uint8_t *pb, size_t cb)
{
    RTMANIFEST hManifest = NIL_RTMANIFEST;
    extpackfuzz::check(RT_SUCCESS(RTManifestCreate(0, &hManifest)), "manifest");
    RTVFSIOSTREAM hIos = extpackfuzz::streamOf(pb, cb);
    int rc = RTManifestReadStandard(hManifest, hIos);
    RTVfsIoStrmRelease(hIos);
    extpackfuzz::check(RT_SUCCESS(rc) || rc == VERR_MANIFEST_WRONG_FILE_FORMAT
                       || rc == VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE, "a reader's status");
    if (RT_FAILURE(rc))
    {
        RTManifestRelease(hManifest);
        return NIL_RTMANIFEST;
    }
    return hManifest;
}

/** The text with its closing "first manifest" and "second manifest" swapped. */
std::string swapSides(const std::string &str)
{
    static const std::string s_strFirst = "first manifest", s_strSecond = "second manifest";
    auto endsWith = [&](const std::string &strEnd) {
        return str.size() >= strEnd.size() && str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
    };
    if (endsWith(s_strFirst))
        return str.substr(0, str.size() - s_strFirst.size()) + s_strSecond;
    if (endsWith(s_strSecond))
        return str.substr(0, str.size() - s_strSecond.size()) + s_strFirst;
    return str;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    using extpackfuzz::check;
    size_t const cbFirst = cb / 2;
    RTMANIFEST hFirst = manifestOf(pb, cbFirst);
    RTMANIFEST hSecond = manifestOf(pb + cbFirst, cb - cbFirst);
    for (uint32_t fFlags : {0u, RTMANIFEST_EQUALS_IGN_MISSING_ATTRS})
    {
        char szText1[8192], szText2[8192];
        if (hFirst)
            check(RTManifestEqualsEx(hFirst, hFirst, nullptr, fFlags, szText1, sizeof(szText1)) == VINF_SUCCESS
                  && !szText1[0], "a manifest equals itself");
        if (hFirst && hSecond)
        {
            int rc1 = RTManifestEqualsEx(hFirst, hSecond, nullptr, fFlags, szText1, sizeof(szText1));
            int rc2 = RTManifestEqualsEx(hSecond, hFirst, nullptr, fFlags, szText2, sizeof(szText2));
            check(rc1 == rc2, "the same answer both ways");
            check((rc1 == VERR_NOT_EQUAL) == (szText1[0] != '\0'), "a difference has a text");
            if (strlen(szText1) < sizeof(szText1) - 1 && strlen(szText2) < sizeof(szText2) - 1)
                check(swapSides(szText1) == szText2, "the same difference both ways");
        }
    }
    RTManifestRelease(hFirst);
    RTManifestRelease(hSecond);
    return 0;
}

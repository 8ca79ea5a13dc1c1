// Manifests: the text written for a table of files and digests, and its verification against
// the table after one byte at a time was changed.
#include <rt/err.h>
#include <rt/manifest.h>
#include <rt/mem.h>
#include <rt/test.h>

#include <cstring>

namespace {

const RTMANIFESTTEST s_aFiles[] = {
    {"test1.txt", "794a8cc644b318ae6461aeea62915e399e441e8"},
    {"test2.txt", "f17393902ee94c1e8bbd4bf417cdc70051feca00"},
};

const char s_szTestPattern[] = "SHA1 (test1.txt)= 794a8cc644b318ae6461aeea62915e399e441e8\n"
                               "SHA1 (test2.txt)= f17393902ee94c1e8bbd4bf417cdc70051feca00\n";

void testManifest()
{
    RTTestISub("Manifest creation");
    void *pvBuf = nullptr;
    size_t cbSize = 0;
    if (!RTTESTI_CHECK_RC(RTManifestWriteFilesBuf(&pvBuf, &cbSize, s_aFiles, 2), VINF_SUCCESS))
        return;
    if (RTTESTI_CHECK(cbSize == strlen(s_szTestPattern)) && RTTESTI_CHECK(memcmp(pvBuf, s_szTestPattern, cbSize) == 0))
    {
        RTTestISub("Manifest verify");
        auto *pbBuf = static_cast<char *>(pvBuf);
        RTTESTI_CHECK_RC(RTManifestVerifyFilesBuf(pvBuf, cbSize, s_aFiles, 2, 0), VINF_SUCCESS);
        /* The table names a file the manifest does not have, or the other way round. */
        RTTESTI_CHECK_RC(RTManifestVerifyFilesBuf(pvBuf, cbSize, s_aFiles, 1, 0), VERR_MANIFEST_FILE_MISMATCH);
        /* An unknown digest name, reported before any digest is compared. */
        pbBuf[0] = 'L';
        RTTESTI_CHECK_RC(RTManifestVerifyFilesBuf(pvBuf, cbSize, s_aFiles, 2, 0),
                         VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE);
        /* Another file name. */
        pbBuf[0] = 'S';
        pbBuf[8] = 'z';
        RTTESTI_CHECK_RC(RTManifestVerifyFilesBuf(pvBuf, cbSize, s_aFiles, 2, 0), VERR_MANIFEST_FILE_MISMATCH);
        /* Another digest, in the second row. */
        pbBuf[8] = 's';
        pbBuf[99] = '0';
        size_t iFailed = ~size_t(0);
        RTTESTI_CHECK_RC(RTManifestVerifyFilesBuf(pvBuf, cbSize, s_aFiles, 2, &iFailed), VERR_MANIFEST_DIGEST_MISMATCH);
        RTTESTI_CHECK(iFailed == 1);
    }
    RTMemFree(pvBuf);
}

} // namespace

int main()
{
    RTTEST hTest;
    int const rcExit = RTTestInitAndCreate("diag-manifest", &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);
    testManifest();
    return RTTestSummaryAndDestroy(hTest);
}

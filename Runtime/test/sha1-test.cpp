// SHA-1: the published digests as sha1sum prints them, fed whole and in uneven pieces.
#include <rt/err.h>
#include <rt/sha1.h>
#include <rt/string.h>

#include "temp-dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace sha1test {

std::string sha1Of(const std::string &str, size_t cbPiece)
{
    RTSHA1CONTEXT Ctx;
    EXPECT_EQ(RTSha1Init(&Ctx), VINF_SUCCESS);
    for (size_t off = 0, cb = cbPiece; off < str.size(); off += cb, cb = cb * 3 % 1021 + 1)
        RTSha1Update(&Ctx, str.data() + off, std::min(cb, str.size() - off));
    uint8_t abDigest[RTSHA1_HASH_SIZE];
    RTSha1Final(&Ctx, abDigest);
    EXPECT_EQ(Ctx.pvState, nullptr);
    char szDigest[RTSHA1_DIGEST_LEN + 1];
    EXPECT_EQ(RTSha1ToString(abDigest, szDigest, sizeof(szDigest)), VINF_SUCCESS);
    return szDigest;
}

TEST(RTSha1, PublishedDigestsInLowerCaseHex)
{
    static const struct
    {
        std::string strInput;
        const char *pszDigest;
    } s_aCases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : s_aCases)
    {
        EXPECT_EQ(sha1Of(c.strInput, c.strInput.size() + 1), c.pszDigest) << c.strInput.size();
        EXPECT_EQ(sha1Of(c.strInput, 1), c.pszDigest) << c.strInput.size() << " in pieces";
    }
}

TEST(RTSha1, ShortBufferIsRefusedUntouched)
{
    uint8_t abDigest[RTSHA1_HASH_SIZE] = {};
    char szDigest[RTSHA1_DIGEST_LEN] = "keep";
    EXPECT_EQ(RTSha1ToString(abDigest, szDigest, sizeof(szDigest)), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szDigest, "keep");
}

TEST(RTSha1, DigestOfAWholeFileWithProgressAndCancel)
{
    TempDir dir;
    /* 200,000 'a's: the published digest of a million is for five times that; this one is the
       digest of the same bytes fed to the context, spanning several 64 KiB reads. */
    std::string const strData(200000, 'a');
    std::ofstream(dir / "data") << strData;
    std::vector<unsigned> percents;
    auto const record = [](unsigned uPercent, void *pvUser) {
        static_cast<std::vector<unsigned> *>(pvUser)->push_back(uPercent);
        return VINF_SUCCESS;
    };
    char *pszDigest = nullptr;
    ASSERT_EQ(RTSha1DigestFromFile((dir / "data").c_str(), &pszDigest, record, &percents), VINF_SUCCESS);
    EXPECT_EQ(std::string(pszDigest), sha1Of(strData, strData.size()));
    RTStrFree(pszDigest);
    EXPECT_EQ(percents, (std::vector<unsigned>{32, 65, 98, 100}));

    /* Without a callback; a file of no bytes. */
    std::ofstream(dir / "empty").flush();
    ASSERT_EQ(RTSha1DigestFromFile((dir / "empty").c_str(), &pszDigest, nullptr, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(pszDigest, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    RTStrFree(pszDigest);

    /* A callback's failure ends the digest with it; a missing file. */
    auto const cancel = [](unsigned, void *) { return VERR_CANCELLED; };
    EXPECT_EQ(RTSha1DigestFromFile((dir / "data").c_str(), &pszDigest, cancel, nullptr), VERR_CANCELLED);
    EXPECT_EQ(pszDigest, nullptr);
    EXPECT_EQ(RTSha1DigestFromFile((dir / "none").c_str(), &pszDigest, nullptr, nullptr), VERR_FILE_NOT_FOUND);
}

} // namespace sha1test

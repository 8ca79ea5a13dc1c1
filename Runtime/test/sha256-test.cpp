/*
 * Checks SHA-256 against known digests, computed in one call and through a context fed in pieces,
 * with the binary hash turned into hex text for comparison. A context goes through init, updates
 * and final in that order; final leaves its state pointer null, and init may then start it again.
 * The text conversion needs room for the digest and its terminator.
 */
#include <rt/err.h>
#include <rt/sha256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

TEST(RTSha256, KnownDigestsAsText)
{
    static const struct
    {
        const char *pszInput;
        const char *pszDigest;
    } s_aCases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto &c : s_aCases)
    {
        uint8_t abHash[RTSHA256_HASH_SIZE];
        RTSha256(c.pszInput, std::strlen(c.pszInput), abHash);
        char szDigest[RTSHA256_DIGEST_LEN + 1];
        ASSERT_EQ(RTSha256ToString(abHash, szDigest, sizeof(szDigest)), VINF_SUCCESS);
        EXPECT_STREQ(szDigest, c.pszDigest) << c.pszInput;
    }
}

TEST(RTSha256, ShortBufferIsRefusedUntouched)
{
    uint8_t abHash[RTSHA256_HASH_SIZE] = {};
    // Exactly one byte too small: the digits would fit but the terminator would not. The old
    // content must survive the refusal.
    char szDigest[RTSHA256_DIGEST_LEN] = "keep";
    EXPECT_EQ(RTSha256ToString(abHash, szDigest, sizeof(szDigest)), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szDigest, "keep");
}

TEST(RTSha256, PiecesGiveTheOneShotDigestAndTheContextRestarts)
{
    // A million 'a' is the standard long message; fed in uneven pieces across block edges.
    std::string const str(1000000, 'a');
    RTSHA256CONTEXT Ctx;
    // The second round starts the same context again after its final and must give the same
    // digest.
    for (int iRound = 0; iRound < 2; iRound++)
    {
        ASSERT_EQ(RTSha256Init(&Ctx), VINF_SUCCESS);
        // An update of no bytes must not change the digest.
        RTSha256Update(&Ctx, str.data(), 0);
        // The piece sizes run 1, 4, 13, 40, 121, 364, 72 and so on. They stay within 1 to 1021, so
        // the loop always moves forward, and off grows by the old size before the next one is
        // computed.
        for (size_t off = 0, cb = 1; off < str.size(); off += cb, cb = cb * 3 % 1021 + 1)
            RTSha256Update(&Ctx, str.data() + off, std::min(cb, str.size() - off));
        uint8_t abHash[RTSHA256_HASH_SIZE];
        RTSha256Final(&Ctx, abHash);
        char szDigest[RTSHA256_DIGEST_LEN + 1];
        ASSERT_EQ(RTSha256ToString(abHash, szDigest, sizeof(szDigest)), VINF_SUCCESS);
        EXPECT_STREQ(szDigest, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
        EXPECT_EQ(Ctx.pvState, nullptr);
    }

    // Started and dropped without a final: the destructor releases the state (the leak
    // checker of the sanitizer build sees it).
    RTSHA256CONTEXT Dropped;
    ASSERT_EQ(RTSha256Init(&Dropped), VINF_SUCCESS);
    RTSha256Update(&Dropped, "abc", 3);
}

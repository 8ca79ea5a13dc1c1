#include <rt/err.h>
#include <rt/sha256.h>

#include <gtest/gtest.h>

#include <cstring>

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
    char szDigest[RTSHA256_DIGEST_LEN] = "keep";
    EXPECT_EQ(RTSha256ToString(abHash, szDigest, sizeof(szDigest)), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szDigest, "keep");
}

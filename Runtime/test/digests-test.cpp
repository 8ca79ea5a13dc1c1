// MD5, SHA-512 and Adler-32: the published values in the text form the coreutils tools print,
// fed whole and in pieces.
#include <rt/crc.h>
#include <rt/err.h>
#include <rt/md5.h>
#include <rt/sha512.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Computes digests through the init, update and final calls and compares the resulting hex text
// with known values. The two helpers feed a string in pieces of a chosen size, so the same
// expected text also proves that a context carries partial blocks correctly from one update to the
// next. Each context lives inside one helper call. Adler-32 needs no context: its whole state is
// the 32-bit value handed from call to call.
std::string md5Of(const std::string &str, size_t cbPiece)
{
    RTMD5CONTEXT ctx;
    EXPECT_EQ(RTMd5Init(&ctx), VINF_SUCCESS);
    // The piece size must not be 0, or the loop would never advance. An empty string skips the
    // loop, so final directly follows init.
    for (size_t off = 0; off < str.size(); off += cbPiece)
        RTMd5Update(&ctx, str.data() + off, std::min(cbPiece, str.size() - off));
    uint8_t abDigest[RTMD5_HASH_SIZE];
    RTMd5Final(abDigest, &ctx);
    // The digest length constant leaves out the terminator, hence the extra byte.
    char szDigest[RTMD5_DIGEST_LEN + 1];
    EXPECT_EQ(RTMd5ToString(abDigest, szDigest, sizeof(szDigest)), VINF_SUCCESS);
    return szDigest;
}

std::string sha512Of(const std::string &str, size_t cbPiece)
{
    RTSHA512CONTEXT ctx;
    EXPECT_EQ(RTSha512Init(&ctx), VINF_SUCCESS);
    for (size_t off = 0; off < str.size(); off += cbPiece)
        RTSha512Update(&ctx, str.data() + off, std::min(cbPiece, str.size() - off));
    uint8_t abDigest[RTSHA512_HASH_SIZE];
    // The context comes first here, whereas RTMd5Final takes the digest first.
    RTSha512Final(&ctx, abDigest);
    char szDigest[RTSHA512_DIGEST_LEN + 1];
    EXPECT_EQ(RTSha512ToString(abDigest, szDigest, sizeof(szDigest)), VINF_SUCCESS);
    return szDigest;
}

TEST(RTDigests, PublishedMd5AndSha512Values)
{
    static const struct
    {
        const char *pszInput, *pszMd5, *pszSha512;
    } s_aCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "07e547d9586f6a73f73fbac0435ed76951218fb7d0c8d788a309d785436bbb642e93a252a954f23912547d1e8a3b5ed6e1bfd7097821233fa0538f3db854fee6"},
    };
    // Size 7 splits the 43-character sentence into six full pieces and one of a single byte; size
    // 1000 passes each input whole.
    for (const auto &c : s_aCases)
        for (size_t cbPiece : {size_t(1), size_t(7), size_t(1000)})
        {
            EXPECT_EQ(md5Of(c.pszInput, cbPiece), c.pszMd5) << '"' << c.pszInput << "\" in pieces of " << cbPiece;
            EXPECT_EQ(sha512Of(c.pszInput, cbPiece), c.pszSha512) << '"' << c.pszInput << "\" in pieces of " << cbPiece;
        }
    /* A text buffer one byte short is refused and left as it was. */
    uint8_t abDigest[RTSHA512_HASH_SIZE] = {};
    char szShort[RTSHA512_DIGEST_LEN] = "keep";
    EXPECT_EQ(RTSha512ToString(abDigest, szShort, sizeof(szShort)), VERR_BUFFER_OVERFLOW);
    // The array is larger than MD5 text needs, so the size passed is what makes this call fail.
    EXPECT_EQ(RTMd5ToString(abDigest, szShort, RTMD5_DIGEST_LEN), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szShort, "keep");
}

TEST(RTDigests, Adler32AsZlibComputesIt)
{
    // The low half of the sum starts at 1 and the high half at 0, so no data gives 1.
    EXPECT_EQ(RTAdler32Finish(RTAdler32Start()), 1u);
    const std::string str = "Wikipedia";
    // The low half is 1 plus the sum of the bytes: 1 + 919 = 920 = 0x398.
    EXPECT_EQ(RTAdler32Finish(RTAdler32Process(RTAdler32Start(), str.data(), str.size())), 0x11E60398u);
    uint32_t uAdler = RTAdler32Start();
    for (char ch : str)
        uAdler = RTAdler32Process(uAdler, &ch, 1);
    EXPECT_EQ(RTAdler32Finish(uAdler), 0x11E60398u);
}

} // namespace

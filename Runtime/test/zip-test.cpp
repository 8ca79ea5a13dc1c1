// Compression streams and blocks: round trips over the supported types and awkward sizes, input
// handed out a byte at a time, and the failures a reader of damaged data sees.
#include <rt/err.h>
#include <rt/zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/** Half compressible text, half pseudo-random bytes, so LZF sees blocks of both kinds. */
Bytes sample(size_t cb)
{
    Bytes ab(cb);
    uint32_t u = 12345;
    for (size_t i = 0; i < cb; i++)
    {
        u = u * 1103515245 + 12345;
        ab[i] = (i / 40000) % 2 ? static_cast<uint8_t>(u >> 16) : static_cast<uint8_t>("quillstone "[i % 11]);
    }
    return ab;
}

int outToVector(void *pvUser, const void *pv, size_t cb)
{
    auto *p = static_cast<Bytes *>(pvUser);
    p->insert(p->end(), static_cast<const uint8_t *>(pv), static_cast<const uint8_t *>(pv) + cb);
    return VINF_SUCCESS;
}

Bytes compress(RTZIPTYPE enmType, const Bytes &abIn, size_t cbChunk = 1000)
{
    Bytes abOut;
    PRTZIPCOMP pZip;
    EXPECT_EQ(RTZipCompCreate(&pZip, &abOut, outToVector, enmType, RTZIPLEVEL_DEFAULT), VINF_SUCCESS);
    for (size_t off = 0; off < abIn.size(); off += cbChunk)
        EXPECT_EQ(RTZipCompress(pZip, &abIn[off], std::min(cbChunk, abIn.size() - off)), VINF_SUCCESS);
    EXPECT_EQ(RTZipCompFinish(pZip), VINF_SUCCESS);
    RTZipCompDestroy(pZip);
    return abOut;
}

/** Hands out its bytes at most cbMax at a time. */
struct Source
{
    const Bytes &ab;
    size_t cbMax;
    size_t off = 0;

    static int read(void *pvUser, void *pv, size_t cb, size_t *pcb)
    {
        auto *p = static_cast<Source *>(pvUser);
        size_t cbNow = std::min({cb, p->cbMax, p->ab.size() - p->off});
        memcpy(pv, p->ab.data() + p->off, cbNow);
        p->off += cbNow;
        *pcb = cbNow;
        return VINF_SUCCESS;
    }
};

TEST(RTZipStream, RoundTripsEveryTypeAndSize)
{
    for (RTZIPTYPE enmType : {RTZIPTYPE_STORE, RTZIPTYPE_ZLIB, RTZIPTYPE_LZF})
        for (size_t cb : {size_t(0), size_t(1), size_t(32767), size_t(32768), size_t(32769), size_t(200000)})
            for (size_t cbFeed : {size_t(1), size_t(65536)})
            {
                if (cbFeed == 1 && cb > 40000)
                    continue;
                SCOPED_TRACE(testing::Message() << "type " << int(enmType) << " size " << cb << " feed " << cbFeed);
                Bytes abIn = sample(cb);
                Bytes abZ = compress(enmType, abIn, 7777);
                ASSERT_FALSE(abZ.empty());
                EXPECT_EQ(abZ[0], enmType);

                Source src{abZ, cbFeed};
                PRTZIPDECOMP pZip;
                ASSERT_EQ(RTZipDecompCreate(&pZip, &src, Source::read), VINF_SUCCESS);
                Bytes abOut(cb);
                // in two uneven pieces, exactly
                size_t cbFirst = cb / 3;
                EXPECT_EQ(RTZipDecompress(pZip, abOut.data(), cbFirst, nullptr), VINF_SUCCESS);
                EXPECT_EQ(RTZipDecompress(pZip, abOut.data() + cbFirst, cb - cbFirst, nullptr), VINF_SUCCESS);
                EXPECT_EQ(abOut, abIn);
                // nothing is left: an exact read fails, a counted one comes back short
                uint8_t b;
                size_t cbGot = 99;
                EXPECT_EQ(RTZipDecompress(pZip, &b, 1, &cbGot), VINF_SUCCESS);
                EXPECT_EQ(cbGot, 0u);
                EXPECT_EQ(RTZipDecompress(pZip, &b, 1, nullptr), VERR_NO_DATA);
                RTZipDecompDestroy(pZip);
            }
}

TEST(RTZipStream, LzfStoresBlocksThatDoNotShrink)
{
    Bytes abRandom = sample(120000);
    Bytes abRand2(abRandom.begin() + 40000, abRandom.begin() + 72768);   // one random 32 KiB block
    Bytes abZ = compress(RTZIPTYPE_LZF, abRand2);
    EXPECT_EQ(abZ.size(), 1 + 4 + abRand2.size());
}

TEST(RTZipStream, DamagedStreams)
{
    Bytes abIn = sample(50000);
    struct Case
    {
        const char *pszWhat;
        RTZIPTYPE enmType;
        void (*pfnDamage)(Bytes &);
        int rcExpected;
    };
    const Case aCases[] = {
        {"unknown type byte", RTZIPTYPE_STORE, [](Bytes &ab) { ab[0] = 0x42; }, VERR_ZIP_BAD_HEADER},
        {"type byte of an unsupported method", RTZIPTYPE_STORE, [](Bytes &ab) { ab[0] = RTZIPTYPE_LZO; },
         VERR_ZIP_UNSUPPORTED_METHOD},
        {"zlib cut short", RTZIPTYPE_ZLIB, [](Bytes &ab) { ab.resize(ab.size() / 2); }, VERR_ZIP_CORRUPTED},
        {"zlib garbage", RTZIPTYPE_ZLIB, [](Bytes &ab) { memset(&ab[1], 0xFF, 8); }, VERR_ZIP_CORRUPTED},
        {"LZF cut inside a block", RTZIPTYPE_LZF, [](Bytes &ab) { ab.resize(10); }, VERR_ZIP_CORRUPTED},
        {"LZF plain size over 32 KiB", RTZIPTYPE_LZF, [](Bytes &ab) { ab[3] = 0xFF; ab[4] = 0xFF; }, VERR_ZIP_CORRUPTED},
        {"LZF stored size 0", RTZIPTYPE_LZF, [](Bytes &ab) { ab[1] = 0; ab[2] = 0; }, VERR_ZIP_CORRUPTED},
        {"LZF body damaged", RTZIPTYPE_LZF, [](Bytes &ab) { memset(&ab[5], 0xFF, 64); }, VERR_ZIP_CORRUPTED},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        Bytes abZ = compress(c.enmType, abIn);
        c.pfnDamage(abZ);
        Source src{abZ, 4096};
        PRTZIPDECOMP pZip;
        ASSERT_EQ(RTZipDecompCreate(&pZip, &src, Source::read), VINF_SUCCESS);
        Bytes abOut(abIn.size());
        EXPECT_EQ(RTZipDecompress(pZip, abOut.data(), abOut.size(), nullptr), c.rcExpected);
        // the failure sticks
        EXPECT_EQ(RTZipDecompress(pZip, abOut.data(), 1, nullptr), c.rcExpected);
        RTZipDecompDestroy(pZip);
    }
}

TEST(RTZipStream, CallbackFailuresEndTheStream)
{
    // output refused: the compressor reports it from then on
    int cCalls = 0;
    auto pfnFull = [](void *pvUser, const void *, size_t) -> int {
        return ++*static_cast<int *>(pvUser) > 1 ? VERR_DISK_FULL : VINF_SUCCESS;
    };
    PRTZIPCOMP pComp;
    ASSERT_EQ(RTZipCompCreate(&pComp, &cCalls, pfnFull, RTZIPTYPE_STORE, RTZIPLEVEL_DEFAULT), VINF_SUCCESS);
    EXPECT_EQ(RTZipCompress(pComp, "abc", 3), VERR_DISK_FULL);
    EXPECT_EQ(RTZipCompFinish(pComp), VERR_DISK_FULL);
    RTZipCompDestroy(pComp);

    // input failing: the decompressor hands the input's status on
    auto pfnBroken = [](void *, void *, size_t, size_t *pcb) -> int {
        *pcb = 0;
        return VERR_READ_ERROR;
    };
    PRTZIPDECOMP pDecomp;
    ASSERT_EQ(RTZipDecompCreate(&pDecomp, nullptr, pfnBroken), VINF_SUCCESS);
    uint8_t b;
    EXPECT_EQ(RTZipDecompress(pDecomp, &b, 1, nullptr), VERR_READ_ERROR);
    RTZipDecompDestroy(pDecomp);

    EXPECT_EQ(RTZipCompCreate(&pComp, nullptr, pfnFull, RTZIPTYPE_LZJB, RTZIPLEVEL_DEFAULT), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTZipCompCreate(&pComp, nullptr, pfnFull, RTZIPTYPE_INVALID, RTZIPLEVEL_DEFAULT), VERR_INVALID_PARAMETER);
}

TEST(RTZipBlock, RoundTripsAndLimits)
{
    Bytes abIn = sample(4096);
    for (RTZIPTYPE enmType : {RTZIPTYPE_STORE, RTZIPTYPE_ZLIB, RTZIPTYPE_LZF})
    {
        SCOPED_TRACE(int(enmType));
        Bytes abZ(8192);
        size_t cbZ = 0;
        ASSERT_EQ(RTZipBlockCompress(enmType, RTZIPLEVEL_DEFAULT, 0, abIn.data(), abIn.size(), abZ.data(),
                                     abZ.size(), &cbZ), VINF_SUCCESS);
        Bytes abOut(abIn.size());
        size_t cbSrc = 0, cbOut = 0;
        ASSERT_EQ(RTZipBlockDecompress(enmType, 0, abZ.data(), cbZ, &cbSrc, abOut.data(), abOut.size(), &cbOut),
                  VINF_SUCCESS);
        EXPECT_EQ(cbSrc, cbZ);
        EXPECT_EQ(cbOut, abIn.size());
        EXPECT_EQ(abOut, abIn);

        // one byte too little room either way
        EXPECT_EQ(RTZipBlockCompress(enmType, RTZIPLEVEL_DEFAULT, 0, abIn.data(), abIn.size(), abZ.data(),
                                     enmType == RTZIPTYPE_STORE ? abIn.size() - 1 : 8, &cbZ), VERR_BUFFER_OVERFLOW);
        ASSERT_EQ(RTZipBlockCompress(enmType, RTZIPLEVEL_DEFAULT, 0, abIn.data(), abIn.size(), abZ.data(),
                                     abZ.size(), &cbZ), VINF_SUCCESS);
        EXPECT_EQ(RTZipBlockDecompress(enmType, 0, abZ.data(), cbZ, nullptr, abOut.data(), abOut.size() - 1, &cbOut),
                  VERR_BUFFER_OVERFLOW);
    }

    Bytes abJunk(64, 0xFF);
    Bytes abOut(4096);
    size_t cbOut;
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_LZF, 0, abJunk.data(), abJunk.size(), nullptr, abOut.data(),
                                   abOut.size(), &cbOut), VERR_ZIP_CORRUPTED);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_ZLIB, 0, abJunk.data(), abJunk.size(), nullptr, abOut.data(),
                                   abOut.size(), &cbOut), VERR_ZIP_CORRUPTED);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_BZLIB, 0, abJunk.data(), abJunk.size(), nullptr, abOut.data(),
                                   abOut.size(), &cbOut), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_LZF, 1, abJunk.data(), abJunk.size(), nullptr, abOut.data(),
                                   abOut.size(), &cbOut), VERR_INVALID_PARAMETER);
}

/** Pseudo-random bytes that no coder shrinks. */
Bytes noise(size_t cb)
{
    Bytes ab(cb);
    uint64_t u = 0x9e3779b97f4a7c15ull;
    for (auto &b : ab)
    {
        u ^= u << 13, u ^= u >> 7, u ^= u << 17;
        b = static_cast<uint8_t>(u >> 24);
    }
    return ab;
}

TEST(RTZipBlock, LzjbAndLzoRoundTripEveryKindOfInput)
{
    struct Input
    {
        const char *pszWhat;
        Bytes ab;
    };
    const Input aInputs[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"incompressible", noise(70000)},
        {"1 MiB of text and noise", sample(1024 * 1024)},
        {"one byte repeated (overlapping matches)", Bytes(5000, 'x')},
    };
    for (RTZIPTYPE enmType : {RTZIPTYPE_LZJB, RTZIPTYPE_LZO})
        for (const Input &input : aInputs)
        {
            SCOPED_TRACE(std::string(enmType == RTZIPTYPE_LZJB ? "LZJB: " : "LZO: ") + input.pszWhat);
            Bytes abZ(input.ab.size() + input.ab.size() / 8 + 64);
            size_t cbZ = 0;
            ASSERT_EQ(RTZipBlockCompress(enmType, RTZIPLEVEL_DEFAULT, 0, input.ab.data(), input.ab.size(), abZ.data(),
                                         abZ.size(), &cbZ), VINF_SUCCESS);
            Bytes abOut(input.ab.size() + 16, 0xCC);
            size_t cbSrc = 0, cbOut = 0;
            ASSERT_EQ(RTZipBlockDecompress(enmType, 0, abZ.data(), cbZ, &cbSrc, abOut.data(), abOut.size(), &cbOut),
                      VINF_SUCCESS);
            EXPECT_EQ(cbSrc, cbZ);
            ASSERT_EQ(cbOut, input.ab.size());
            EXPECT_TRUE(std::equal(input.ab.begin(), input.ab.end(), abOut.begin()));
            EXPECT_EQ(abOut[cbOut], 0xCC) << "written past the data";
            if (input.ab.size() > 1)
            {
                /* Too little room to decompress: refused, and nothing written past the room. */
                Bytes abShort(input.ab.size() - 1 + 8, 0xCC);
                EXPECT_EQ(RTZipBlockDecompress(enmType, 0, abZ.data(), cbZ, nullptr, abShort.data(),
                                               input.ab.size() - 1, &cbOut), VERR_BUFFER_OVERFLOW);
                EXPECT_EQ(abShort[input.ab.size() - 1], 0xCC);
                /* Too little room to compress (the compressed size less one): refused, with
                   nothing written past the room even by a coder whose worst case is larger. */
                Bytes abSmall(cbZ - 1 + 8, 0xCC);
                EXPECT_EQ(RTZipBlockCompress(enmType, RTZIPLEVEL_DEFAULT, 0, input.ab.data(), input.ab.size(),
                                             abSmall.data(), cbZ - 1, &cbOut), VERR_BUFFER_OVERFLOW);
                EXPECT_EQ(abSmall[cbZ - 1], 0xCC);
            }
        }
}

TEST(RTZipBlock, DamagedLzjbAndLzoBlocksAreRefused)
{
    const Bytes abIn = sample(20000);
    for (RTZIPTYPE enmType : {RTZIPTYPE_LZJB, RTZIPTYPE_LZO})
    {
        SCOPED_TRACE(int(enmType));
        Bytes abZ(40000);
        size_t cbZ = 0;
        ASSERT_EQ(RTZipBlockCompress(enmType, RTZIPLEVEL_DEFAULT, 0, abIn.data(), abIn.size(), abZ.data(), abZ.size(),
                                     &cbZ), VINF_SUCCESS);
        Bytes abOut(abIn.size());
        size_t cbOut = 0;
        /* A truncated block: LZO misses its end marker; LZJB a match's second byte, or its
           output falls short of what was compressed. */
        int const rcTruncated = RTZipBlockDecompress(enmType, 0, abZ.data(), cbZ / 2, nullptr, abOut.data(),
                                                     abOut.size(), &cbOut);
        if (enmType == RTZIPTYPE_LZO)
            EXPECT_EQ(rcTruncated, VERR_ZIP_CORRUPTED);
        else
            EXPECT_TRUE(rcTruncated == VERR_ZIP_CORRUPTED || (RT_SUCCESS(rcTruncated) && cbOut < abIn.size()));
        /* A match reaching back before the start. */
        const Bytes abBack = {0x01, 0x00, 0x05};
        EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_LZJB, 0, abBack.data(), abBack.size(), nullptr, abOut.data(),
                                       abOut.size(), &cbOut), VERR_ZIP_CORRUPTED);
        /* Garbage. */
        const Bytes abJunk(64, 0xFF);
        EXPECT_EQ(RTZipBlockDecompress(enmType, 0, abJunk.data(), abJunk.size(), nullptr, abOut.data(), abOut.size(),
                                       &cbOut), VERR_ZIP_CORRUPTED);
    }
}

} // namespace

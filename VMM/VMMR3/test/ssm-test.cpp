// Saved-state files written by the writer and read back, plus damaged and hand-made record
// streams that each reader check must turn into its status.
#include "../ssm-lzf.h"

#include <vmm/ssm.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test its own fresh directory and one state-file path in it. The helpers write or
// patch the file at that path and run the reader on it. The ASSERT_ macros inside the helpers
// return from the helper alone, so a test carries on after a failed helper.
class SsmTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char szTmpl[] = "/tmp/quil-ssm-XXXXXX";
        ASSERT_NE(mkdtemp(szTmpl), nullptr);
        m_strDir = szTmpl;
        m_strPath = m_strDir + "/state.sav";
    }
    void TearDown() override
    {
        // The file goes first because rmdir removes empty directories only. A test that puts a
        // second file in the directory has to delete it itself. A missing file is fine here, as
        // after an abort.
        unlink(m_strPath.c_str());
        rmdir(m_strDir.c_str());
    }

    /** One file with one unit "unit" (instance 0) whose records are given verbatim. */
    void writeEncoded(const Bytes &records)
    {
        // The writer still makes the unit header, terminator, directory, footer and their CRCs, so
        // the record bytes are the one part of the file that can be wrong. Whatever status the
        // reader gives then comes from its record checks.
        PSSMHANDLE pSSM = nullptr;
        ASSERT_EQ(SSMR3CreateFile(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3BeginUnit(pSSM, "unit", 0, 1, 0), VINF_SUCCESS);
        ASSERT_EQ(SSMR3PutEncodedRecords(pSSM, records.data(), records.size()), VINF_SUCCESS);
        ASSERT_EQ(SSMR3EndUnit(pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3FinishFile(pSSM), VINF_SUCCESS);
    }

    /** The small fixture for damage: one unit "unit" with a 100-byte raw record. */
    void writeSmall()
    {
        PSSMHANDLE pSSM = nullptr;
        ASSERT_EQ(SSMR3CreateFile(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3BeginUnit(pSSM, "unit", 0, 7, 0), VINF_SUCCESS);
        // The 100 bytes are stored raw behind a two-byte record header, since a size below 0x80
        // fits in one byte. That makes the record 102 bytes long, and the fixed offsets of the
        // damage tests rest on it.
        Bytes ab(100);
        for (size_t i = 0; i < ab.size(); i++)
            ab[i] = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(SSMR3PutMem(pSSM, ab.data(), ab.size()), VINF_SUCCESS);
        ASSERT_EQ(SSMR3EndUnit(pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3FinishFile(pSSM), VINF_SUCCESS);
    }

    Bytes load() const
    {
        // A file that is missing or cannot be opened gives an empty vector, which the callers
        // notice through the size or content they compare.
        std::ifstream f(m_strPath, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    void store(const Bytes &ab) const
    {
        // Truncation matters: the cut-file cases store images shorter than the file already there,
        // and old bytes left at the end would hide the cut.
        std::ofstream f(m_strPath, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(ab.data()), static_cast<std::streamsize>(ab.size()));
    }
    /** Recomputes the CRC field at offCrc of the structure [off, off + cb). */
    static void fixCrc(Bytes &ab, size_t off, size_t cb, size_t offCrc)
    {
        // The stored CRC is calculated with its own field counted as zero, so the field is cleared
        // before the sum is taken. offCrc is an offset in the whole image, not in the structure:
        // the header's field is passed as 60, the footer's as 291.
        memset(&ab[offCrc], 0, 4);
        uint32_t u = static_cast<uint32_t>(crc32(0, &ab[off], static_cast<uInt>(cb)));
        memcpy(&ab[offCrc], &u, 4);
    }

    /** Opens, seeks "unit" and reads cb bytes; returns the first failure or success. */
    int openSeekRead(size_t cb, Bytes *pOut = nullptr)
    {
        // Stops at the first step that fails. When the open fails, nothing is closed and *pOut
        // keeps its old value. After that point the handle is closed and *pOut is set even when
        // the seek or read failed, so its content means something only with a success status.
        PSSMHANDLE pSSM = nullptr;
        int rc = SSMR3Open(m_strPath.c_str(), 0, &pSSM);
        if (RT_FAILURE(rc))
            return rc;
        rc = SSMR3Seek(pSSM, "unit", 0, nullptr);
        Bytes ab(cb);
        if (RT_SUCCESS(rc))
            rc = SSMR3GetMem(pSSM, ab.data(), cb);
        // Closing is expected to succeed even after a failed read: the failure belongs to the
        // reads and must not turn up again here.
        EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);
        if (pOut)
            *pOut = ab;
        return rc;
    }

    std::string m_strDir;
    std::string m_strPath;
};

// Writes three units of different shapes and reads them by name in another order, with small,
// skipping and large reads. It also pins down how a failed read stays in force until the next
// seek.
TEST_F(SsmTest, RoundTripOfTypedValuesAndMixedBlocks)
{
    // Zero pages, compressible text and incompressible bytes, so every record type is written.
    Bytes abBig(3 * 4096 + 1000);
    // A linear congruential generator with a fixed seed gives the same noise on each run. Bits 16
    // to 23 are used because the low bits of such a generator repeat after short periods.
    uint32_t uSeed = 12345;
    // The literal has 12 characters, so i % 12 stays short of its terminating zero.
    for (size_t i = 4096; i < 8192; i++)
        abBig[i] = static_cast<uint8_t>("saved state "[i % 12]);
    for (size_t i = 8192; i < abBig.size(); i++)
        abBig[i] = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 16);

    PSSMHANDLE pSSM = nullptr;
    // The live flag has no part in the reads below; it is there for the check of header byte 52 at
    // the end.
    ASSERT_EQ(SSMR3CreateFile(m_strPath.c_str(), SSM_CREATE_F_LIVE, &pSSM), VINF_SUCCESS);
    ASSERT_EQ(SSMR3BeginUnit(pSSM, "pgm", 0, 3, 0), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutU32(pSSM, 0xdeadbeef), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutMem(pSSM, abBig.data(), abBig.size()), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutU64(pSSM, UINT64_C(0x0123456789abcdef)), VINF_SUCCESS);
    ASSERT_EQ(SSMR3EndUnit(pSSM), VINF_SUCCESS);
    ASSERT_EQ(SSMR3BeginUnit(pSSM, "ConsoleData", 1, 9, 0), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutStrZ(pSSM, "hello"), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutS32(pSSM, -5), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutBool(pSSM, true), VINF_SUCCESS);
    ASSERT_EQ(SSMR3EndUnit(pSSM), VINF_SUCCESS);
    // A unit without any records still needs its header and terminator, and must be found and
    // skipped to its end like the others.
    ASSERT_EQ(SSMR3BeginUnit(pSSM, "empty", 0, 1, 0), VINF_SUCCESS);
    ASSERT_EQ(SSMR3EndUnit(pSSM), VINF_SUCCESS);
    ASSERT_EQ(SSMR3FinishFile(pSSM), VINF_SUCCESS);

    EXPECT_EQ(SSMR3ValidateFile(m_strPath.c_str(), true), VINF_SUCCESS);
    ASSERT_EQ(SSMR3Open(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);

    // Units in another order than written, and the same unit twice.
    uint32_t uVersion = 0;
    ASSERT_EQ(SSMR3Seek(pSSM, "ConsoleData", 1, &uVersion), VINF_SUCCESS);
    EXPECT_EQ(uVersion, 9u);
    // "hello" needs six bytes with its terminator. Five is the largest buffer that must be
    // refused, and six the smallest that must do.
    char sz5[5], sz6[6];
    EXPECT_EQ(SSMR3GetStrZ(pSSM, sz5, sizeof(sz5)), VERR_TOO_MUCH_DATA);
    // The refused string read has left the unit part way through, so the test seeks again to start
    // from the unit's first byte.
    ASSERT_EQ(SSMR3Seek(pSSM, "ConsoleData", 1, nullptr), VINF_SUCCESS);
    ASSERT_EQ(SSMR3GetStrZ(pSSM, sz6, sizeof(sz6)), VINF_SUCCESS);
    EXPECT_STREQ(sz6, "hello");
    int32_t i32 = 0;
    bool f = false;
    ASSERT_EQ(SSMR3GetS32(pSSM, &i32), VINF_SUCCESS);
    ASSERT_EQ(SSMR3GetBool(pSSM, &f), VINF_SUCCESS);
    EXPECT_EQ(i32, -5);
    EXPECT_TRUE(f);
    // The unit is used up: one more byte is too much, and the failure sticks.
    uint8_t u8;
    EXPECT_EQ(SSMR3GetU8(pSSM, &u8), VERR_SSM_LOADED_TOO_MUCH);
    // Skipping nothing succeeds although a failure is stored, and it does not clear that failure:
    // the next read returns the same status again.
    EXPECT_EQ(SSMR3Skip(pSSM, 0), VINF_SUCCESS);
    EXPECT_EQ(SSMR3GetU8(pSSM, &u8), VERR_SSM_LOADED_TOO_MUCH);

    // The second pass seeks back to a unit that was just read to its end, so a seek must reset the
    // position and any data still buffered.
    for (int iPass = 0; iPass < 2; iPass++)
    {
        ASSERT_EQ(SSMR3Seek(pSSM, "pgm", 0, &uVersion), VINF_SUCCESS);
        EXPECT_EQ(uVersion, 3u);
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        Bytes abRead(abBig.size());
        ASSERT_EQ(SSMR3GetU32(pSSM, &u32), VINF_SUCCESS);
        // Small pieces first (served from the data buffer), then one large read.
        ASSERT_EQ(SSMR3GetMem(pSSM, abRead.data(), 10), VINF_SUCCESS);
        // The first read took 10 bytes, so the skip ends at offset 5010 of abBig. It passes the
        // rest of the 4096 zero bytes and stops inside the text part. Bytes 10 to 5009 of abRead
        // are left unread, which is why the comparisons below leave them out.
        ASSERT_EQ(SSMR3Skip(pSSM, 5000), VINF_SUCCESS);
        ASSERT_EQ(SSMR3GetMem(pSSM, &abRead[5010], abRead.size() - 5010), VINF_SUCCESS);
        ASSERT_EQ(SSMR3GetU64(pSSM, &u64), VINF_SUCCESS);
        EXPECT_EQ(u32, 0xdeadbeefu);
        EXPECT_EQ(u64, UINT64_C(0x0123456789abcdef));
        EXPECT_TRUE(std::equal(abRead.begin(), abRead.begin() + 10, abBig.begin()));
        EXPECT_TRUE(std::equal(abRead.begin() + 5010, abRead.end(), abBig.begin() + 5010));
        // The U64 was the last value, so this finds no data left over and goes on to the
        // terminator, where the unit's length and CRC are checked.
        EXPECT_EQ(SSMR3SkipToEndOfUnit(pSSM), VINF_SUCCESS);
    }
    ASSERT_EQ(SSMR3Seek(pSSM, "empty", 0, nullptr), VINF_SUCCESS);
    EXPECT_EQ(SSMR3SkipToEndOfUnit(pSSM), VINF_SUCCESS);

    // Wrong instance or name: not found, and later reads repeat it.
    EXPECT_EQ(SSMR3Seek(pSSM, "ConsoleData", 0, nullptr), VERR_SSM_UNIT_NOT_FOUND);
    EXPECT_EQ(SSMR3GetU8(pSSM, &u8), VERR_SSM_UNIT_NOT_FOUND);
    EXPECT_EQ(SSMR3Seek(pSSM, "nosuchunit", 0, nullptr), VERR_SSM_UNIT_NOT_FOUND);
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);

    // The live flag is bit 1 of the header flags, next to the stream-CRC bit 0.
    Bytes ab = load();
    EXPECT_EQ(ab[52], 0x3);
}

// A saved state holds guest memory, so the file must end up with mode 0600 whatever the umask is
// and whatever mode an older file at the path had.
TEST_F(SsmTest, WrittenFilesAreTheOwnersAlone)
{
    // A new file under a permissive umask, and one that replaces a world-readable older file.
    mode_t const fOldMask = ::umask(022);
    std::ofstream(m_strPath) << "older";
    // Sets the mode explicitly, so the older file is world-readable no matter how the stream
    // created it.
    ASSERT_EQ(::chmod(m_strPath.c_str(), 0644), 0);
    std::string const strNew = m_strDir + "/new.sav";
    for (std::string const &strPath : {strNew, m_strPath})
    {
        PSSMHANDLE pSSM = nullptr;
        ASSERT_EQ(SSMR3CreateFile(strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3BeginUnit(pSSM, "u", 0, 1, 0), VINF_SUCCESS);
        ASSERT_EQ(SSMR3PutU32(pSSM, 7), VINF_SUCCESS);
        ASSERT_EQ(SSMR3EndUnit(pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3FinishFile(pSSM), VINF_SUCCESS);
        struct stat st{};
        ASSERT_EQ(::stat(strPath.c_str(), &st), 0);
        // The mask drops the file type but keeps the set-id and sticky bits, so those must be
        // clear as well.
        EXPECT_EQ(st.st_mode & 07777u, 0600u) << strPath;
    }
    ::umask(fOldMask);
    // TearDown deletes m_strPath alone. If this file stayed, the directory could not be removed.
    std::remove(strNew.c_str());
}

// Checks the order of calls the writer insists on: create, begin a unit, put, end the unit,
// finish. It also shows which errors leave the handle usable and which end it.
TEST_F(SsmTest, WriterRejectsMisuseAndAbortDeletesTheFile)
{
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(SSMR3CreateFile(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
    EXPECT_EQ(SSMR3PutU32(pSSM, 1), VERR_SSM_INVALID_STATE);
    // A name of 52 characters is refused without harm to the handle, since a unit with a shorter
    // name can be begun right after.
    EXPECT_EQ(SSMR3BeginUnit(pSSM, std::string(52, 'x').c_str(), 0, 1, 0), VERR_OUT_OF_RANGE);
    ASSERT_EQ(SSMR3BeginUnit(pSSM, "u", 0, 1, 0), VINF_SUCCESS);
    // The failed finish has ended the handle as well as deleted the file. The variable is
    // therefore reused for a new handle with no abort or close in between.
    EXPECT_EQ(SSMR3FinishFile(pSSM), VERR_SSM_INVALID_STATE);   // a unit is open: aborted
    EXPECT_NE(access(m_strPath.c_str(), F_OK), 0);

    ASSERT_EQ(SSMR3CreateFile(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
    uint8_t u8;
    EXPECT_EQ(SSMR3GetU8(pSSM, &u8), VERR_SSM_INVALID_STATE);   // reads need a read handle
    SSMR3AbortFile(pSSM);
    EXPECT_NE(access(m_strPath.c_str(), F_OK), 0);
}

/** LZF data of exactly 4,096 bytes that expands to exactly 4,096 bytes. */
Bytes lzfExact4096(Bytes *pExpanded)
{
    // 118 pairs of (literal run, 3-byte copy of the previous byte): each run costs one control
    // byte and each copy saves one, so input and output sizes come out equal.
    Bytes abIn, abOut;
    // The sums: 116 runs of 32 and two of 15 make 3742 literals. The input adds 118 control bytes
    // and 236 copy bytes, 4096 in all. The output adds 118 times 3 copied bytes, 354, and also
    // comes to 4096.
    for (int i = 0; i < 118; i++)
    {
        size_t cLit = i < 116 ? 32 : 15;
        // A control byte below 32 starts a run of one more literal than its value, so 31 stands
        // for the longest run, 32.
        abIn.push_back(static_cast<uint8_t>(cLit - 1));
        for (size_t j = 0; j < cLit; j++)
        {
            uint8_t b = static_cast<uint8_t>(i + j);
            abIn.push_back(b);
            abOut.push_back(b);
        }
        // The top three bits hold the length minus 2, so 1 means three bytes. The low five bits
        // and the next byte hold the distance minus 1, so zeros mean the byte just written.
        abIn.push_back(1 << 5);   // length 3, distance 1
        abIn.push_back(0);
        for (int j = 0; j < 3; j++)
            abOut.push_back(abOut.back());
    }
    *pExpanded = abOut;
    return abIn;
}

// Feeds the reader streams that the writer would not produce by itself. They cover the forms of
// the size field, the type byte, and the limits on compressed and zero records.
TEST_F(SsmTest, HandMadeRecordStreams)
{
    Bytes abExpanded;
    Bytes abLzf = lzfExact4096(&abExpanded);
    ASSERT_EQ(abLzf.size(), 4096u);
    ASSERT_EQ(abExpanded.size(), 4096u);
    // Builds an LZF record with a three-byte size. For 4097 (0x1001) the size bytes are 0xe1, 0x80
    // and 0x81. The 4 after them is the first body byte and gives the expanded size in KiB. With
    // the 4096 bytes of LZF data the body is then 4097 bytes.
    auto lzfRecord = [&](size_t cbBody) {
        Bytes ab = {0x93, uint8_t(0xe0 | (cbBody >> 12)), uint8_t(0x80 | ((cbBody >> 6) & 0x3f)),
                    uint8_t(0x80 | (cbBody & 0x3f)), 4};
        ab.insert(ab.end(), abLzf.begin(), abLzf.end());
        // For the 4098 case one more byte is added, so the body really is as long as its header
        // says and its size alone is at fault.
        if (cbBody > 4097)
            ab.push_back(0);
        return ab;
    };
    // Takes the header by value and appends cbBody filler bytes, so the caller's list is not
    // changed.
    auto raw = [](Bytes hdr, size_t cbBody) {
        hdr.resize(hdr.size() + cbBody, 0x5a);
        return hdr;
    };

    struct Case
    {
        const char *pszWhat;
        Bytes records;
        // How much openSeekRead asks for. It decides how far into the records the reader goes, and
        // so whether a fault there is met at all.
        size_t cbRead;
        int rcExpected;
    };
    // A size below 0x80 is one byte. Otherwise the lead byte's low bits are followed by bytes
    // carrying six bits each: 0x90 0x81 gives 0x10 * 64 + 1 = 0x401, even though bit 6 of the lead
    // byte is clear. Two- and three-byte forms of a size as small as 5 are accepted, but a
    // four-byte form below 0x10000 is refused. The last case declares 0x10ffff bytes, far more
    // than the file holds.
    const std::vector<Case> aCases = {
        {"raw 3 bytes, read 4", raw({0x92, 3}, 3), 4, VERR_SSM_LOADED_TOO_MUCH},
        {"raw 3 bytes, read 3", raw({0x92, 3}, 3), 3, VINF_SUCCESS},
        {"size byte 0xFE", {0x92, 0xfe, 0x80, 0x80, 0x80, 0x80, 0x80}, 1, VERR_SSM_INTEGRITY_REC_HDR},
        {"size byte 0xBE", {0x92, 0xbe, 0x80, 0x80, 0x80, 0x80, 0x80}, 1, VERR_SSM_INTEGRITY_REC_HDR},
        {"size 0x90 0x81 is 0x401", raw({0x92, 0x90, 0x81}, 0x401), 0x401, VINF_SUCCESS},
        {"size trailer not 10xxxxxx", {0x92, 0xc1, 0x41}, 1, VERR_SSM_INTEGRITY_REC_HDR},
        {"4-byte size below 0x10000", raw({0x92, 0xf0, 0x80, 0x80, 0x85}, 5), 5, VERR_SSM_INTEGRITY_REC_HDR},
        {"3-byte size of 5", raw({0x92, 0xe0, 0x80, 0x85}, 5), 5, VINF_SUCCESS},
        {"2-byte size of 5", raw({0x92, 0xc0, 0x85}, 5), 5, VINF_SUCCESS},
        {"type byte without bit 7", raw({0x12, 1}, 1), 1, VERR_SSM_INTEGRITY_REC_HDR},
        {"type 0", raw({0x90, 1}, 1), 1, VERR_SSM_INTEGRITY_REC_HDR},
        {"type 6", raw({0x96, 1}, 1), 1, VERR_SSM_INTEGRITY_REC_HDR},
        {"type 5", raw({0x95, 1}, 1), 1, VERR_INTERNAL_ERROR_5},
        {"LZF body 4,097", lzfRecord(4097), 4096, VINF_SUCCESS},
        {"LZF body 4,098", lzfRecord(4098), 1, VERR_SSM_INTEGRITY_DECOMPRESSION},
        {"LZF size byte too small", {0x93, 3, 1, 0x00, 0x41}, 1, VERR_SSM_INTEGRITY_DECOMPRESSION},
        {"LZF size byte 5", {0x93, 3, 5, 0x00, 0x41}, 1, VERR_SSM_INTEGRITY_DECOMPRESSION},
        {"LZF garbage", {0x93, 3, 1, 0xff, 0xff}, 1, VERR_SSM_INTEGRITY_DECOMPRESSION},
        {"zero record body 2", {0x94, 2, 1, 1}, 1, VERR_SSM_INTEGRITY_DECOMPRESSION},
        {"zero record of 5 KiB", {0x94, 1, 5}, 1, VERR_SSM_INTEGRITY_DECOMPRESSION},
        {"record past the end of the file", {0x92, 0xf4, 0x8f, 0xbf, 0xbf}, 4096, VERR_SSM_LOADED_TOO_MUCH},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        writeEncoded(c.records);
        Bytes abOut;
        EXPECT_EQ(openSeekRead(c.cbRead, &abOut), c.rcExpected);
        // Picks out the one compressed case that succeeds. There the expanded bytes are compared
        // as well, since a success status alone would not show that the copies were expanded
        // correctly.
        if (c.records == lzfRecord(4097))
        {
            EXPECT_EQ(abOut, abExpanded);
        }
    }
}

// Shows that the reader decodes a record only when a read needs it, and that single-byte reads and
// a block read draw on the same buffered data.
TEST_F(SsmTest, ZeroRecordIsServedFromTheDataBuffer)
{
    // A 4 KiB zero record, then a record header that is invalid: only a read that goes past
    // the 4 KiB reaches it.
    writeEncoded({0x94, 1, 4, 0xff, 0});
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(SSMR3Open(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
    ASSERT_EQ(SSMR3Seek(pSSM, "unit", 0, nullptr), VINF_SUCCESS);
    // Starts as 1, so a read that succeeds without storing anything is noticed.
    uint8_t u8 = 1;
    for (int i = 0; i < 1000; i++)
    {
        ASSERT_EQ(SSMR3GetU8(pSSM, &u8), VINF_SUCCESS);
        ASSERT_EQ(u8, 0);
    }
    // 1000 single bytes and these 3096 make exactly 4096, the whole zero record. The filler of
    // ones shows that the read really writes zeros.
    Bytes ab(3096, 1);
    ASSERT_EQ(SSMR3GetMem(pSSM, ab.data(), ab.size()), VINF_SUCCESS);
    EXPECT_EQ(ab, Bytes(3096, 0));
    // The first byte past the record makes the reader parse 0xff as a type byte. The failure is
    // then kept, and the later read and the skip to the end return it unchanged.
    EXPECT_EQ(SSMR3GetU8(pSSM, &u8), VERR_SSM_INTEGRITY_REC_HDR);
    EXPECT_EQ(SSMR3GetU8(pSSM, &u8), VERR_SSM_INTEGRITY_REC_HDR);
    EXPECT_EQ(SSMR3SkipToEndOfUnit(pSSM), VERR_SSM_INTEGRITY_REC_HDR);
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);
}

// Layout of the small fixture: header [0,64), unit header [64,113), raw record [113,215),
// terminator [215,231), directory [231,263), footer [263,295).
TEST_F(SsmTest, DamagedFilesGiveTheirStatus)
{
    writeSmall();
    const Bytes abGood = load();
    // The parts add up as 64 + 49 + 102 + 16 + 32 + 32 = 295. The offsets in the tables below are
    // fixed numbers, so this stops the test if the writer's layout changes, before the wrong bytes
    // are damaged.
    ASSERT_EQ(abGood.size(), 295u);

    // The call that must notice the damage. The steps before it have to succeed, so the table also
    // fixes how early each fault is found.
    enum class Step { Open, Seek, Read, Validate };
    struct Case
    {
        const char *pszWhat;
        size_t off;      // byte to change
        uint8_t bXor;
        long offCrcFix;  // header CRC refreshed afterwards when >= 0 (the header range)
        Step step;
        int rcExpected;
    };
    // The XOR values follow from what the writer stores: major version 4 becomes 0, host bits 64
    // become 65, and a guest-physical size of 8 becomes 9. The same reserved byte gives a CRC
    // error when the header CRC is left alone and a general integrity error when it is refreshed,
    // because the CRC is checked before the fields.
    const std::vector<Case> aCases = {
        {"magic prefix", 3, 0x01, -1, Step::Open, VERR_SSM_INTEGRITY_MAGIC},
        {"version text", 25, 0x01, -1, Step::Open, VERR_SSM_INTEGRITY_VERSION},
        {"reserved header byte", 47, 0x01, -1, Step::Open, VERR_SSM_INTEGRITY_CRC},
        {"reserved header byte, CRC fixed", 47, 0x01, 60, Step::Open, VERR_SSM_INTEGRITY},
        {"unknown header flag", 52, 0x04, 60, Step::Open, VERR_SSM_INTEGRITY},
        {"no stream CRC but footer has one", 52, 0x01, 60, Step::Open, VERR_SSM_INTEGRITY_FOOTER},
        {"writer major version 0", 32, 0x04, 60, Step::Open, VERR_SSM_INTEGRITY_QUIL_VERSION},
        {"host bits 65", 44, 0x01, 60, Step::Open, VERR_SSM_INTEGRITY_HEADER},
        {"guest-physical size 9", 45, 0x01, 60, Step::Open, VERR_SSM_INTEGRITY_HEADER},
        {"footer magic", 264, 0x01, -1, Step::Open, VERR_SSM_INTEGRITY_FOOTER},
        {"footer entry count", 283, 0x01, -1, Step::Open, VERR_SSM_INTEGRITY_CRC},
        {"directory magic", 232, 0x01, -1, Step::Seek, VERR_SSM_INTEGRITY_DIR_MAGIC},
        {"directory entry", 248, 0x01, -1, Step::Seek, VERR_SSM_INTEGRITY_CRC},
        {"unit magic", 65, 0x01, -1, Step::Seek, VERR_SSM_INTEGRITY_UNIT},
        {"unit name", 108, 0x01, -1, Step::Seek, VERR_SSM_INTEGRITY_CRC},
        {"unit data", 150, 0x01, -1, Step::Read, VERR_SSM_INTEGRITY_REC_TERM_CRC},
        {"terminator cbUnit", 223, 0x01, -1, Step::Read, VERR_SSM_INTEGRITY_REC_TERM},
        {"terminator flags", 217, 0x02, -1, Step::Read, VERR_SSM_INTEGRITY_REC_TERM},
        {"unit data, whole-file check", 150, 0x01, -1, Step::Validate, VERR_SSM_INTEGRITY_CRC},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // Each case starts from the undamaged image, so one fault at a time is present.
        Bytes ab = abGood;
        ab[c.off] ^= c.bXor;
        if (c.offCrcFix >= 0)
            fixCrc(ab, 0, 64, static_cast<size_t>(c.offCrcFix));
        store(ab);
        PSSMHANDLE pSSM = nullptr;
        int rcOpen = SSMR3Open(m_strPath.c_str(), 0, &pSSM);
        // These cases expect the open to fail, so there is no handle to close.
        if (c.step == Step::Open)
        {
            EXPECT_EQ(rcOpen, c.rcExpected);
            continue;
        }
        if (c.step == Step::Validate)
        {
            // The check without the stream CRC does not look at the unit's data and passes. The
            // full check reads the whole file and finds the changed byte.
            EXPECT_EQ(SSMR3ValidateFile(m_strPath.c_str(), false), VINF_SUCCESS);
            EXPECT_EQ(SSMR3ValidateFile(m_strPath.c_str(), true), c.rcExpected);
            // The damage lies in the unit's data, which the open does not check, so there may be
            // an open handle to give back.
            if (RT_SUCCESS(rcOpen))
                SSMR3Close(pSSM);
            continue;
        }
        ASSERT_EQ(rcOpen, VINF_SUCCESS);
        int rc = SSMR3Seek(pSSM, "unit", 0, nullptr);
        if (c.step == Step::Read)
        {
            ASSERT_EQ(rc, VINF_SUCCESS);
            // The read returns the changed byte with a success status, because the CRC can be
            // compared only at the terminator. A caller that has to know its data is intact must
            // go to the end of the unit first.
            Bytes abData(100);
            // Reading the data alone never reaches the terminator; skipping to the end does.
            EXPECT_EQ(SSMR3GetMem(pSSM, abData.data(), abData.size()), VINF_SUCCESS);
            rc = SSMR3SkipToEndOfUnit(pSSM);
        }
        EXPECT_EQ(rc, c.rcExpected);
        EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);
    }
}

// The header states the largest block a reader has to expand. Accepted values run from 0x400 to
// 0x1000 in steps of 0x100, and others are refused even with a matching CRC.
TEST_F(SsmTest, HeaderDecompressionLimit)
{
    writeSmall();
    const Bytes abGood = load();
    // 0x3ff and 0x1001 lie just outside the limits. 0x1100 is a proper multiple but too large, so
    // the upper limit has to be tested separately from the step.
    for (uint32_t cb : {0x400u, 0x500u, 0x1000u, 0x3ffu, 0x1001u, 0x1100u, 0u, 0xffffffffu})
    {
        SCOPED_TRACE(cb);
        Bytes ab = abGood;
        memcpy(&ab[56], &cb, 4);
        // Without a fresh CRC each changed header would fail on the CRC, and the range check would
        // not be reached.
        fixCrc(ab, 0, 64, 60);
        store(ab);
        bool fValid = cb >= 0x400 && cb <= 0x1000 && cb % 0x100 == 0;
        EXPECT_EQ(SSMR3ValidateFile(m_strPath.c_str(), false), fValid ? VINF_SUCCESS : VERR_SSM_INTEGRITY);
    }
}

// Puts false sizes and offsets under correct CRCs, so the reader has to compare them with the file
// before it allocates or reads by them.
TEST_F(SsmTest, HostileSizesAreRefusedWithoutLargeAllocations)
{
    writeSmall();
    const Bytes abGood = load();
    struct Case
    {
        const char *pszWhat;
        size_t off;
        uint32_t uValue;
        // Absolute offsets in the image. The CRC is refreshed over the structure's true size, also
        // in the cases where the changed field is the structure's own length.
        size_t offStruct, cbStruct, offCrc;   // structure whose CRC is refreshed
        // Set where the open must succeed and the seek must fail: the directory and the unit
        // headers are not read before a unit is looked for.
        bool fSeek;
        int rcExpected;
    };
    // Offsets are sums of a structure's start and a field's place in it. The entry count is at 263
    // + 20, a directory entry's offset at 231 + 16, and the name size at 64 + 40. An offset of 300
    // lies past the 295-byte file, and an offset of 10 lies inside the 64-byte header.
    const std::vector<Case> aCases = {
        {"directory larger than the file", 283, 65535, 263, 32, 291, true, VERR_SSM_INTEGRITY_DIR},
        {"entry count of 2^16", 283, 65536, 263, 32, 291, false, VERR_SSM_INTEGRITY_FOOTER},
        {"footer offset wrong", 271, 1, 263, 32, 291, false, VERR_SSM_INTEGRITY_FOOTER},
        {"entry points past the directory", 247, 300, 231, 32, 239, true, VERR_SSM_INTEGRITY_DIR},
        {"entry points into the header", 247, 10, 231, 32, 239, true, VERR_SSM_INTEGRITY_DIR},
        {"unit name size 0", 104, 0, 64, 49, 84, true, VERR_SSM_INTEGRITY_UNIT},
        {"unit name size 96", 104, 96, 64, 49, 84, true, VERR_SSM_INTEGRITY_UNIT},
        {"unit name size past the directory", 104, 95, 64, 49, 84, true, VERR_SSM_INTEGRITY_UNIT},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        Bytes ab = abGood;
        memcpy(&ab[c.off], &c.uValue, 4);
        if (c.pszWhat == std::string("footer offset wrong"))
            ab[c.off] = 0x11;
        fixCrc(ab, c.offStruct, c.cbStruct, c.offCrc);
        store(ab);
        PSSMHANDLE pSSM = nullptr;
        int rc = SSMR3Open(m_strPath.c_str(), 0, &pSSM);
        if (c.fSeek)
        {
            ASSERT_EQ(rc, VINF_SUCCESS);
            rc = SSMR3Seek(pSSM, "unit", 0, nullptr);
            SSMR3Close(pSSM);
        }
        EXPECT_EQ(rc, c.rcExpected);
    }

    // Cut files: every length short of the whole fails cleanly.
    for (size_t cb : {0u, 10u, 40u, 64u, 100u, 200u, 294u})
    {
        SCOPED_TRACE(cb);
        // The lengths stop inside the magic text, inside and right after the header, inside the
        // unit header, inside the record, and one byte short of the full file. All of them lose
        // the end of the footer, so the open itself has to fail.
        store(Bytes(abGood.begin(), abGood.begin() + static_cast<long>(cb)));
        PSSMHANDLE pSSM = nullptr;
        int rc = SSMR3Open(m_strPath.c_str(), 0, &pSSM);
        EXPECT_TRUE(RT_FAILURE(rc)) << rc;
    }
}

/** A connection-like stream in memory: strictly sequential, no size, an is-ok switch. */
struct MemStream
{
    // Everything written so far. A test can open the same object for reading afterwards, or change
    // bytes in it first.
    Bytes ab;
    int cWritesOk = INT32_MAX;   // is-ok fails once this many writes went through
    int cWrites = 0;
    // Tests expect exactly one close per save, whether it is finished, cancelled or aborted.
    int cCloses = 0;
    bool fClosedCancelled = false;

    static MemStream *of(void *pv) { return static_cast<MemStream *>(pv); }
    static int write(void *pv, uint64_t off, const void *pvBuf, size_t cb)
    {
        MemStream *p = of(pv);
        // A write must begin where the last one ended. A writer that went back to fill in a size
        // or CRC would get an error here, as it could not do so on a connection.
        if (off != p->ab.size())
            return VERR_WRONG_ORDER;
        p->ab.insert(p->ab.end(), static_cast<const uint8_t *>(pvBuf), static_cast<const uint8_t *>(pvBuf) + cb);
        p->cWrites++;
        return VINF_SUCCESS;
    }
    static int read(void *pv, uint64_t off, void *pvBuf, size_t cb, size_t *pcbRead)
    {
        MemStream *p = of(pv);
        // At or past the end this is zero, and the read then succeeds with no bytes, which is how
        // the end of the stream is reported.
        size_t cbAvail = off < p->ab.size() ? p->ab.size() - static_cast<size_t>(off) : 0;
        // A connection hands out what has arrived: at most 1000 bytes at a time here.
        *pcbRead = std::min({cb, cbAvail, size_t(1000)});
        if (*pcbRead)
            memcpy(pvBuf, p->ab.data() + off, *pcbRead);
        return VINF_SUCCESS;
    }
    // Seeking and asking for the size both fail, so the reader must manage from front to back
    // without a directory or footer at hand.
    static int seek(void *, int64_t, unsigned, uint64_t *) { return VERR_NOT_SUPPORTED; }
    static uint64_t tell(void *pv) { return of(pv)->ab.size(); }
    static int size(void *, uint64_t *) { return VERR_NOT_SUPPORTED; }
    // The comparison is strict, so a limit of 0 fails before the first write and a limit of 3
    // fails once three writes have gone through.
    static int isOk(void *pv) { return of(pv)->cWrites < of(pv)->cWritesOk ? VINF_SUCCESS : VERR_BROKEN_PIPE; }
    static int close(void *pv, bool fCancelled)
    {
        of(pv)->cCloses++;
        of(pv)->fClosedCancelled = fCancelled;
        return VINF_SUCCESS;
    }
};
// The version is given at both ends of the table, so a table built with other members would not
// match at the end.
const SSMSTRMOPS g_MemOps = {SSMSTRMOPS_VERSION, MemStream::write, MemStream::read, MemStream::seek, MemStream::tell,
                             MemStream::size, MemStream::isOk, MemStream::close, SSMSTRMOPS_VERSION};

// Writes cbRam bytes as pages, with a new "pgm" unit for each 64 KiB and the instance counting up.
// 0x30000 gives three units of 16 pages. cbRam has to be above zero, since the EndUnit after the
// loop closes the unit begun inside it.
int writeUnits(MemStream &strm, size_t cbRam)
{
    PSSMHANDLE pSSM = nullptr;
    int rc = SSMR3CreateStream(&g_MemOps, &strm, SSM_CREATE_F_LIVE, &pSSM);
    if (RT_FAILURE(rc))
        return rc;
    Bytes abPage(4096);
    for (size_t off = 0; off < cbRam && RT_SUCCESS(rc); off += abPage.size())
    {
        if (off % 0x10000 == 0)
        {
            // At offset 0 no unit is open yet. At each later boundary the previous one must be
            // ended before the next is begun.
            if (off)
                rc = SSMR3EndUnit(pSSM);
            if (RT_SUCCESS(rc))
                rc = SSMR3BeginUnit(pSSM, "pgm", static_cast<uint32_t>(off / 0x10000), 2, 0);
        }
        // off is a multiple of 4096, so this marks byte 7 of each page with the page number. The
        // first page of instance 1 starts at 0x10000 and carries 0x10, the value a reader can look
        // for.
        abPage[off % 4096 + 7] = static_cast<uint8_t>(off >> 12);
        if (RT_SUCCESS(rc))
            rc = SSMR3PutMem(pSSM, abPage.data(), abPage.size());
    }
    if (RT_SUCCESS(rc))
        rc = SSMR3EndUnit(pSSM);
    if (RT_FAILURE(rc))
    {
        // Either the abort or the finish ends the handle and closes the stream, so each path makes
        // just one of these calls.
        SSMR3AbortFile(pSSM);
        return rc;
    }
    return SSMR3FinishFile(pSSM);
}

// Saves to a stream that cannot seek and walks the units in the order they were written. Then it
// damages one byte and walks them again.
TEST(SsmStreamTest, UnitsInFileOrderOverAConnection)
{
    MemStream strm;
    ASSERT_EQ(writeUnits(strm, 0x30000), VINF_SUCCESS);
    EXPECT_EQ(strm.cCloses, 1);
    EXPECT_FALSE(strm.fClosedCancelled);

    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(SSMR3OpenStream(&g_MemOps, &strm, &pSSM), VINF_SUCCESS);
    // Finding a unit by name needs the directory at the end of the file, which a connection cannot
    // give. The refusal does not spoil the handle, and the walk below starts normally.
    EXPECT_EQ(SSMR3Seek(pSSM, "pgm", 0, nullptr), VERR_NOT_SUPPORTED);
    char szName[32];
    // 99 is not a valid answer in this test, so the first unit's instance 0 must really have been
    // stored.
    uint32_t iInstance = 99, uVersion = 0;
    for (uint32_t i = 0; i < 3; i++)
    {
        ASSERT_EQ(SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion), VINF_SUCCESS);
        EXPECT_STREQ(szName, "pgm");
        EXPECT_EQ(iInstance, i);
        EXPECT_EQ(uVersion, 2u);
        if (i == 1)   // read a little of one unit; the next call skips the rest
        {
            // Eight bytes reach just as far as the mark at byte 7. The rest of the unit stays
            // unread, and the next NextUnit call has to skip and check it.
            Bytes ab(8);
            ASSERT_EQ(SSMR3GetMem(pSSM, ab.data(), ab.size()), VINF_SUCCESS);
            EXPECT_EQ(ab[7], 0x10);
        }
    }
    EXPECT_EQ(SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion), VINF_EOF);
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);

    // A changed data byte breaks the stream CRC at that unit's terminator.
    strm.ab[strm.ab.size() / 2] ^= 0x40;
    ASSERT_EQ(SSMR3OpenStream(&g_MemOps, &strm, &pSSM), VINF_SUCCESS);
    int rc;
    // The end of the stream is VINF_EOF, which is also a success status. The loop therefore
    // compares with VINF_SUCCESS, as RT_SUCCESS would keep it going past the end.
    while ((rc = SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion)) == VINF_SUCCESS)
        ;
    // How the pages were encoded decides what the middle byte belongs to: a record header,
    // compressed data or plain data. Each gives its own status, so the test accepts these and
    // refuses a clean end.
    EXPECT_TRUE(rc == VERR_SSM_INTEGRITY_REC_TERM_CRC || rc == VERR_SSM_INTEGRITY_DECOMPRESSION
                || rc == VERR_SSM_INTEGRITY_REC_HDR || rc == VERR_SSM_INTEGRITY_CRC) << rc;
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);
}

// The stream reports a failure from the start. The save must ask before it writes, so nothing
// reaches the stream and the close says the save was cancelled.
TEST(SsmStreamTest, FailingIsOkCancelsAndClosesAsCancelled)
{
    MemStream strm;
    strm.cWritesOk = 0;
    EXPECT_EQ(writeUnits(strm, 0x100000), VERR_SSM_CANCELLED);
    EXPECT_EQ(strm.cCloses, 1);
    EXPECT_TRUE(strm.fClosedCancelled);
    EXPECT_EQ(strm.cWrites, 0);
}

/** Guest-page shapes: noise, text and zeros in every page, each page a little different. */
Bytes pageShapes(size_t cPages, uint32_t uSeed)
{
    // The result depends on the page count and seed alone. The test of the stored earlier file
    // rebuilds its expected data with this function, so a change to the pattern would break that
    // comparison.
    Bytes ab(cPages * 4096);
    for (size_t off = 0; off < ab.size(); off += 4096)
    {
        // The seed runs on from page to page, so no page starts its noise over again.
        for (size_t i = 0; i < 512; i++)
            ab[off + i] = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 16);
        for (size_t i = 512; i < 2048; i++)
            ab[off + i] = static_cast<uint8_t>("the guest's page "[i % 17]);
        // A single byte among zeros keeps that part of the page from being all zero. It holds the
        // low eight bits of the page number, so it repeats after 256 pages, and page 0 has none.
        ab[off + 4000] = static_cast<uint8_t>(off >> 12);
    }
    return ab;
}

/** Lets the calling thread (and the threads it starts) run on one processor while it lives. */
class OneProcessor
{
public:
    OneProcessor()
    {
        // Saves the calling thread's processor set for the destructor to put back.
        sched_getaffinity(0, sizeof(m_set), &m_set);
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the first processor the thread may already use. Processor 0 may lie outside the
        // set, for example in a container, and asking for it would then fail.
        for (int i = 0; i < CPU_SETSIZE; i++)
            if (CPU_ISSET(i, &m_set))
            {
                CPU_SET(i, &one);
                break;
            }
        sched_setaffinity(0, sizeof(one), &one);
    }
    // Restores the calling thread alone. Threads started while the object lived took over the
    // single processor and keep it.
    ~OneProcessor() { sched_setaffinity(0, sizeof(m_set), &m_set); }

private:
    cpu_set_t m_set;
};

/**
 * Units large enough for the record threads (many batches, puts that cross their ends, some
 * that may not wait, a short last block), with small units between them. cUnits big ones of
 * the given data.
 */
int writeLargeUnits(MemStream &strm, const Bytes &abData, unsigned cUnits = 2)
{
    PSSMHANDLE pSSM = nullptr;
    int rc = SSMR3CreateStream(&g_MemOps, &strm, SSM_CREATE_F_LIVE, &pSSM);
    if (RT_FAILURE(rc))
        return rc;
    for (unsigned iUnit = 0; iUnit < cUnits && RT_SUCCESS(rc); iUnit++)
    {
        rc = SSMR3BeginUnit(pSSM, "pgm", iUnit, 1, 0);
        // The put sizes grow as 1, 10, 37, 118, 361 and so on, so the pieces end at changing
        // places within the blocks. Odd and even sizes take turns, which makes the waiting and the
        // non-waiting put alternate.
        for (size_t off = 0, cbPut = 1; off < abData.size() && RT_SUCCESS(rc); off += cbPut, cbPut = cbPut * 3 + 7)
        {
            // Cuts the last piece to what is left, so off ends exactly at the size of the data.
            cbPut = std::min(cbPut, abData.size() - off);
            // Each piece is preceded by its offset, so a reader finds lost or misplaced data at
            // the piece where it happens.
            rc = SSMR3PutU32(pSSM, static_cast<uint32_t>(off));
            if (RT_SUCCESS(rc))
                rc = cbPut % 2 ? SSMR3PutMemNoWait(pSSM, &abData[off], cbPut) : SSMR3PutMem(pSSM, &abData[off], cbPut);
        }
        if (RT_SUCCESS(rc))
            rc = SSMR3EndUnit(pSSM);
        // The small unit follows a large one directly, so its bytes must stay behind all the
        // records still being worked on.
        if (RT_SUCCESS(rc))
            rc = SSMR3BeginUnit(pSSM, "between", iUnit, 1, 0);
        if (RT_SUCCESS(rc))
            rc = SSMR3PutStrZ(pSSM, "a small unit");
        if (RT_SUCCESS(rc))
            rc = SSMR3EndUnit(pSSM);
    }
    if (RT_FAILURE(rc))
    {
        SSMR3AbortFile(pSSM);
        return rc;
    }
    return SSMR3FinishFile(pSSM);
}

// Work shared between threads must not show in the file. The same units are saved on several
// processors and on one, and the two streams have to be equal byte for byte.
TEST(SsmRecordThreads, LargeUnitsGiveTheSameBytesOnOneProcessorAsOnSeveral)
{
    Bytes abData = pageShapes(700, 3);
    abData.resize(abData.size() + 5000);   // zeros, and a short last block
    MemStream strmSeveral, strmOne;
    ASSERT_EQ(writeLargeUnits(strmSeveral, abData), VINF_SUCCESS);
    {
        // The restriction ends with this block, so the reading below runs with the thread's usual
        // processors again.
        OneProcessor one;
        ASSERT_EQ(writeLargeUnits(strmOne, abData), VINF_SUCCESS);
    }
    EXPECT_EQ(strmSeveral.cCloses, 1);
    EXPECT_FALSE(strmSeveral.fClosedCancelled);
    ASSERT_EQ(strmSeveral.ab.size(), strmOne.ab.size());
    EXPECT_TRUE(strmSeveral.ab == strmOne.ab);
    EXPECT_LT(strmSeveral.ab.size(), abData.size());   // the pages were compressed

    // Read back through to each terminator (unit lengths and stream CRCs checked).
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(SSMR3OpenStream(&g_MemOps, &strmSeveral, &pSSM), VINF_SUCCESS);
    char szName[32];
    uint32_t iInstance = 0, uVersion = 0;
    for (uint32_t iUnit = 0; iUnit < 2; iUnit++)
    {
        ASSERT_EQ(SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion), VINF_SUCCESS);
        EXPECT_STREQ(szName, "pgm");
        EXPECT_EQ(iInstance, iUnit);
        Bytes abBack(abData.size());
        // Repeats the sequence of sizes in writeLargeUnits, so the two loops have to be changed
        // together. Otherwise the offsets would be read from the wrong places.
        for (size_t off = 0, cbPut = 1; off < abData.size(); off += cbPut, cbPut = cbPut * 3 + 7)
        {
            cbPut = std::min(cbPut, abData.size() - off);
            uint32_t u32 = 0;
            ASSERT_EQ(SSMR3GetU32(pSSM, &u32), VINF_SUCCESS);
            ASSERT_EQ(u32, off);
            ASSERT_EQ(SSMR3GetMem(pSSM, &abBack[off], cbPut), VINF_SUCCESS);
        }
        EXPECT_TRUE(abBack == abData);
        // Checks that the unit holds no data beyond what the loop consumed.
        EXPECT_EQ(SSMR3CheckUnitFullyRead(pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion), VINF_SUCCESS);
        EXPECT_STREQ(szName, "between");
        char szText[32];
        ASSERT_EQ(SSMR3GetStrZ(pSSM, szText, sizeof(szText)), VINF_SUCCESS);
        EXPECT_STREQ(szText, "a small unit");
    }
    EXPECT_EQ(SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion), VINF_EOF);
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);
}

// A failure that a writing thread meets has to reach the thread that makes the puts, and it must
// arrive as the original status.
TEST(SsmRecordThreads, AStreamThatFailsWhileBatchesAreInFlightEndsTheSave)
{
    const Bytes abData = pageShapes(1500, 4);
    // Is-ok going bad after the first writes of the large unit; and a write failing there.
    for (bool fWriteFails : {false, true})
    {
        MemStream strm;
        strm.cWritesOk = 3;
        struct FailingWrites
        {
            // Lets three writes through and fails the following ones. A failed write does not
            // reach MemStream::write and is not counted, so cWrites stays at 3.
            static int write(void *pv, uint64_t off, const void *pvBuf, size_t cb)
            {
                return MemStream::of(pv)->cWrites >= 3 ? VERR_DISK_FULL : MemStream::write(pv, off, pvBuf, cb);
            }
            // Has to report success here: the is-ok limit of three would otherwise trip as well,
            // and the save could end as cancelled instead of with the write's own status.
            static int isOk(void *) { return VINF_SUCCESS; }
        };
        SSMSTRMOPS ops = g_MemOps;
        if (fWriteFails)
        {
            ops.pfnWrite = FailingWrites::write;
            ops.pfnIsOk = FailingWrites::isOk;
        }
        PSSMHANDLE pSSM = nullptr;
        ASSERT_EQ(SSMR3CreateStream(&ops, &strm, 0, &pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3BeginUnit(pSSM, "pgm", 0, 1, 0), VINF_SUCCESS);
        /* A put after the failure reached it returns it, as does the unit's end. */
        int rcPut = VINF_SUCCESS;
        // Stops at the first failed put. The loop may also run to its end without one, as the
        // failure can arrive after the last put has returned.
        for (size_t off = 0; off < abData.size() && RT_SUCCESS(rcPut); off += 4096)
            rcPut = SSMR3PutMem(pSSM, &abData[off], 4096);
        // Ending the unit has to wait for all the work in progress, so the failure is certain to
        // be known here, even if no put returned it.
        const int rcEnd = SSMR3EndUnit(pSSM);
        EXPECT_EQ(rcEnd, fWriteFails ? VERR_DISK_FULL : VERR_SSM_CANCELLED);
        if (RT_FAILURE(rcPut))
            EXPECT_EQ(rcPut, rcEnd);
        // The finish fails too, but it still ends the handle and closes the stream, so no abort
        // follows it.
        EXPECT_NE(SSMR3FinishFile(pSSM), VINF_SUCCESS);
        EXPECT_EQ(strm.cCloses, 1);
        EXPECT_TRUE(strm.fClosedCancelled);
        EXPECT_EQ(strm.cWrites, 3);
    }
}

// A put made without waiting must return even when nothing can be written. Blocking the stream's
// writes makes a put that waits show up as a timeout.
TEST(SsmRecordThreads, PutsThatMayNotWaitReturnWhileTheStreamIsStuck)
{
    /* A stream whose writes wait for the test; on one processor and on several. */
    struct StuckStream : MemStream
    {
        std::mutex lock;
        std::condition_variable cv;
        bool fOpen = false;
        static int write(void *pv, uint64_t off, const void *pvBuf, size_t cb)
        {
            // The pointer arrives as void and is first read as the MemStream base, which lies at
            // the start of the derived object, before it is cast down.
            auto *p = static_cast<StuckStream *>(of(pv));
            std::unique_lock<std::mutex> guard(p->lock);
            // The condition is tested under the lock before and after each sleep. A write that
            // comes after the opening passes at once, and a stray wake-up does not let one through
            // early.
            p->cv.wait(guard, [p] { return p->fOpen; });
            return MemStream::write(pv, off, pvBuf, cb);
        }
        void open()
        {
            // The flag changes under the same lock, so a writer that has just tested it but is not
            // yet asleep cannot miss the notification.
            std::lock_guard<std::mutex> guard(lock);
            fOpen = true;
            cv.notify_all();
        }
    };
    const Bytes abData = pageShapes(6000, 6);   // more than the batches a save keeps on their way
    Bytes abOne;
    for (bool fOneProcessor : {false, true})
    {
        // Empty in the first pass, so the thread keeps all its processors. In the second pass the
        // limit covers the whole save, including any threads it starts.
        std::unique_ptr<OneProcessor> pOne(fOneProcessor ? new OneProcessor : nullptr);
        StuckStream strm;
        SSMSTRMOPS ops = g_MemOps;
        ops.pfnWrite = StuckStream::write;
        PSSMHANDLE pSSM = nullptr;
        ASSERT_EQ(SSMR3CreateStream(&ops, &strm, 0, &pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3BeginUnit(pSSM, "pgm", 0, 1, 0), VINF_SUCCESS);
        // The puts run in a thread of their own, so the test can time them and open the stream
        // even if one of them hangs.
        auto puts = std::async(std::launch::async, [&] {
            int rc = VINF_SUCCESS;
            // Each put carries 64 pages, 256 KiB. 6000 pages make 93 full puts and a last one of
            // 48 pages.
            for (size_t off = 0; off < abData.size() && RT_SUCCESS(rc); off += 64 * 4096)
                rc = SSMR3PutMemNoWait(pSSM, &abData[off], std::min<size_t>(64 * 4096, abData.size() - off));
            return rc;
        });
        const bool fReturned = puts.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // Opens the stream whether or not the puts came back in time. If one is blocked, it can
        // then finish, and the get() below does not hang.
        strm.open();
        EXPECT_TRUE(fReturned) << "a put that may not wait waited for the stream";
        EXPECT_EQ(puts.get(), VINF_SUCCESS);
        EXPECT_EQ(SSMR3EndUnit(pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3FinishFile(pSSM), VINF_SUCCESS);
        // The first pass, on several processors, has no earlier result to compare with. The second
        // compares its bytes with that one.
        if (fOneProcessor)
            EXPECT_TRUE(strm.ab == abOne);
        abOne = strm.ab;
    }
    /* And the data is all there. */
    MemStream strm;
    strm.ab = abOne;
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(SSMR3OpenStream(&g_MemOps, &strm, &pSSM), VINF_SUCCESS);
    char szName[32];
    uint32_t iInstance = 0, uVersion = 0;
    ASSERT_EQ(SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion), VINF_SUCCESS);
    Bytes abBack(abData.size());
    ASSERT_EQ(SSMR3GetMem(pSSM, abBack.data(), abBack.size()), VINF_SUCCESS);
    EXPECT_TRUE(abBack == abData);
    EXPECT_EQ(SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion), VINF_EOF);
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);
}

// Ends a save in two ways while the record threads may still be busy: by a cancel from another
// thread and by an abort in the middle of a unit. Both must close the stream once, as cancelled.
TEST(SsmRecordThreads, CancelAndAbortWhileBatchesAreInFlight)
{
    const Bytes abData = pageShapes(600, 5);
    // Cancelled from another thread: the puts fail, the stream is closed as cancelled.
    {
        MemStream strm;
        PSSMHANDLE pSSM = nullptr;
        ASSERT_EQ(SSMR3CreateStream(&g_MemOps, &strm, 0, &pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3BeginUnit(pSSM, "pgm", 0, 1, 0), VINF_SUCCESS);
        ASSERT_EQ(SSMR3PutMem(pSSM, abData.data(), abData.size() / 2), VINF_SUCCESS);
        // The thread is joined before the next put, so the cancel is certain to be in place and
        // the expected status does not depend on timing.
        std::thread([pSSM] { SSMR3CancelHandle(pSSM); }).join();
        EXPECT_EQ(SSMR3PutMem(pSSM, abData.data() + abData.size() / 2, abData.size() / 2), VERR_SSM_CANCELLED);
        EXPECT_EQ(SSMR3EndUnit(pSSM), VERR_SSM_CANCELLED);
        // A cancelled save still needs this call: it returns the same status, ends the handle and
        // closes the stream.
        EXPECT_EQ(SSMR3FinishFile(pSSM), VERR_SSM_CANCELLED);
        EXPECT_EQ(strm.cCloses, 1);
        EXPECT_TRUE(strm.fClosedCancelled);
    }
    // Given up in the middle of a unit: the threads stop before the stream is closed.
    {
        MemStream strm;
        PSSMHANDLE pSSM = nullptr;
        ASSERT_EQ(SSMR3CreateStream(&g_MemOps, &strm, 0, &pSSM), VINF_SUCCESS);
        ASSERT_EQ(SSMR3BeginUnit(pSSM, "pgm", 0, 1, 0), VINF_SUCCESS);
        ASSERT_EQ(SSMR3PutMem(pSSM, abData.data(), abData.size()), VINF_SUCCESS);
        // The unit is still open. Besides ending the handle, this has to finish with strm before
        // it returns, since strm is destroyed at the end of the block.
        SSMR3AbortFile(pSSM);
        EXPECT_EQ(strm.cCloses, 1);
        EXPECT_TRUE(strm.fClosedCancelled);
    }
}

TEST_F(SsmTest, AFileOfTheEarlierWriterLoads)
{
    // Written by the writer that encoded each block in turn, before batches and threads.
    std::string const strPath = std::string(QUILVMMR3_TEST_DATA) + "/earlier-writer.sav";
    // Goes over the whole stored file, stream CRC included, before any unit is looked up.
    EXPECT_EQ(SSMR3ValidateFile(strPath.c_str(), true), VINF_SUCCESS);
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(SSMR3Open(strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
    uint32_t uVersion = 0;
    ASSERT_EQ(SSMR3Seek(pSSM, "note", 3, &uVersion), VINF_SUCCESS);
    EXPECT_EQ(uVersion, 2u);
    char szText[64];
    ASSERT_EQ(SSMR3GetStrZ(pSSM, szText, sizeof(szText)), VINF_SUCCESS);
    EXPECT_STREQ(szText, "written by the earlier writer");
    ASSERT_EQ(SSMR3Seek(pSSM, "pgm", 0, &uVersion), VINF_SUCCESS);
    uint64_t u64 = 0;
    ASSERT_EQ(SSMR3GetU64(pSSM, &u64), VINF_SUCCESS);
    EXPECT_EQ(u64, UINT64_C(0x1122334455667788));
    // Must match what the stored file holds: 24 pages from seed 5 and 1000 zero bytes after them.
    Bytes abExpected = pageShapes(24, 5);
    abExpected.resize(abExpected.size() + 1000);
    Bytes ab(abExpected.size());
    ASSERT_EQ(SSMR3GetMem(pSSM, ab.data(), ab.size()), VINF_SUCCESS);
    EXPECT_TRUE(ab == abExpected);
    EXPECT_EQ(SSMR3SkipToEndOfUnit(pSSM), VINF_SUCCESS);
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);

    // The same data written now reads back the same through the same calls.
    PSSMHANDLE pOut = nullptr;
    // Writes both units again with the names, instances, versions and values that were read above,
    // so the two files can be compared in size.
    ASSERT_EQ(SSMR3CreateFile(m_strPath.c_str(), 0, &pOut), VINF_SUCCESS);
    ASSERT_EQ(SSMR3BeginUnit(pOut, "pgm", 0, 1, 0), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutU64(pOut, UINT64_C(0x1122334455667788)), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutMem(pOut, abExpected.data(), abExpected.size()), VINF_SUCCESS);
    ASSERT_EQ(SSMR3EndUnit(pOut), VINF_SUCCESS);
    ASSERT_EQ(SSMR3BeginUnit(pOut, "note", 3, 2, 0), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutStrZ(pOut, "written by the earlier writer"), VINF_SUCCESS);
    ASSERT_EQ(SSMR3EndUnit(pOut), VINF_SUCCESS);
    ASSERT_EQ(SSMR3FinishFile(pOut), VINF_SUCCESS);
    EXPECT_EQ(SSMR3ValidateFile(m_strPath.c_str(), true), VINF_SUCCESS);
    Bytes abEarlier;
    {
        std::ifstream f(strPath, std::ios::binary);
        abEarlier.assign(std::istreambuf_iterator<char>(f), {});
    }
    // Header, unit headers, directory and footer keep their places: the records differ at most
    // in how the blocks were compressed.
    EXPECT_EQ(load().size(), abEarlier.size());
}

TEST_F(SsmTest, NextUnitRefusesASmallNameBuffer)
{
    writeSmall();
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(SSMR3Open(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
    // "unit" fills four bytes without its terminator, so this buffer is one byte short. The call
    // has to report that and not return a cut name.
    char szName[4];
    uint32_t iInstance, uVersion;
    EXPECT_EQ(SSMR3NextUnit(pSSM, szName, sizeof(szName), &iInstance, &uVersion), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);
}

/** A file read through positioned reads, counting the bytes handed to the reader. */
struct CountingFile
{
    // Opened by the test. Once a handle has been opened on the stream, closing that handle closes
    // the descriptor.
    int fd = -1;
    uint64_t cbRead = 0;

    static CountingFile *of(void *pv) { return static_cast<CountingFile *>(pv); }
    static int read(void *pv, uint64_t off, void *pvBuf, size_t cb, size_t *pcbRead)
    {
        // A positioned read leaves the descriptor's own offset alone, so the lseek in size() and
        // the reads do not affect each other. At the end of the file it returns 0, which is passed
        // on as a success with no bytes.
        ssize_t cbDone = pread(of(pv)->fd, pvBuf, cb, static_cast<off_t>(off));
        if (cbDone < 0)
            return VERR_READ_ERROR;
        *pcbRead = static_cast<size_t>(cbDone);
        of(pv)->cbRead += *pcbRead;
        return VINF_SUCCESS;
    }
    static int size(void *pv, uint64_t *pcb)
    {
        off_t off = lseek(of(pv)->fd, 0, SEEK_END);
        *pcb = static_cast<uint64_t>(off);
        return off < 0 ? VERR_SEEK : VINF_SUCCESS;
    }
    static int close(void *pv, bool)
    {
        ::close(of(pv)->fd);
        return VINF_SUCCESS;
    }
};

// Counts the bytes a reader asks for while it loads a small unit that lies behind a large one. A
// reader that walked through the memory unit would go far over the limit.
TEST_F(SsmTest, SeekReadsOnlyHeaderFooterDirectoryAndTheUnit)
{
    // 2 MiB of guest memory that does not compress in front of a small unit: a memory unit
    // many times the size of the first read window.
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(SSMR3CreateFile(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
    ASSERT_EQ(SSMR3BeginUnit(pSSM, "pgm", 0, 1, 0), VINF_SUCCESS);
    Bytes abPage(4096);
    // A xorshift generator must not start at zero, because it would then return zero for ever.
    uint32_t uRandom = 0x2545F491;
    // 2 MiB make 512 pages. The noise keeps them from shrinking, so the file stays far larger than
    // the first read window, which the check of cbFile confirms.
    for (size_t i = 0; i < (size_t(2) << 20) / abPage.size(); i++)
    {
        for (uint8_t &b : abPage)
        {
            uRandom ^= uRandom << 13;
            uRandom ^= uRandom >> 17;
            uRandom ^= uRandom << 5;
            b = uint8_t(uRandom >> 24);
        }
        ASSERT_EQ(SSMR3PutMem(pSSM, abPage.data(), abPage.size()), VINF_SUCCESS);
    }
    ASSERT_EQ(SSMR3EndUnit(pSSM), VINF_SUCCESS);
    ASSERT_EQ(SSMR3BeginUnit(pSSM, "ConsoleData", 0, 1, 0), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutU32(pSSM, 42), VINF_SUCCESS);
    ASSERT_EQ(SSMR3EndUnit(pSSM), VINF_SUCCESS);
    ASSERT_EQ(SSMR3FinishFile(pSSM), VINF_SUCCESS);

    CountingFile file;
    file.fd = open(m_strPath.c_str(), O_RDONLY);
    ASSERT_GE(file.fd, 0);
    uint64_t cbFile = 0;
    ASSERT_EQ(CountingFile::size(&file, &cbFile), VINF_SUCCESS);
    ASSERT_GT(cbFile, 512u * 1024);
    // This reader path gets by with read, size and close; the entries for writing, seeking,
    // telling and is-ok stay null.
    const SSMSTRMOPS ops = {SSMSTRMOPS_VERSION, nullptr, CountingFile::read, nullptr, nullptr,
                            CountingFile::size, nullptr, CountingFile::close, SSMSTRMOPS_VERSION};
    ASSERT_EQ(SSMR3OpenStream(&ops, &file, &pSSM), VINF_SUCCESS);
    // The directory gives the unit's place in the file, so the reader can go there directly past
    // the memory unit.
    ASSERT_EQ(SSMR3Seek(pSSM, "ConsoleData", 0, nullptr), VINF_SUCCESS);
    uint32_t u32 = 0;
    ASSERT_EQ(SSMR3GetU32(pSSM, &u32), VINF_SUCCESS);
    EXPECT_EQ(u32, 42u);
    EXPECT_EQ(SSMR3SkipToEndOfUnit(pSSM), VINF_SUCCESS);
    // The 64 KiB window that brought the header, the footer twice, the directory, the unit
    // header and the unit's own records (to the end of the file): none of the records of
    // the memory unit past that first window.
    EXPECT_LT(file.cbRead, 64u * 1024 + 2 * 32 + 48 + 96 + 300) << "of " << cbFile;
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);
}

/** A version 1.1 or 1.2 file built by hand: units of compressed streams, an end marker. */
struct V1Unit
{
    std::string strName;
    uint32_t iInstance;
    // The unit's content before compression. buildV1 compresses it as one stream.
    Bytes data;
};
// Puts together the header, the units and the end marker, and fills in the size and CRC last. The
// guest widths are stored in the 1.2 form alone; a 1.1 header has no place for them.
Bytes buildV1(bool fV12, const std::vector<V1Unit> &aUnits, uint8_t cbGCPhys = 8, uint8_t cbGCPtr = 8)
{
    // The header is 80 bytes in the 1.2 form and 64 in the 1.1 form. It starts as zeros, so the
    // fields not set below read as zero.
    Bytes ab(fV12 ? 80 : 64, 0);
    std::string strMagic = fV12 ? "\x7fQuillstone SavedState V1.2\n" : "\x7fQuillstone SavedState V1.1\n";
    memcpy(ab.data(), strMagic.data(), strMagic.size());
    if (fV12)
    {
        uint16_t u16Major = 4;
        uint32_t uRev = 38065;
        memcpy(&ab[64], &u16Major, 2);
        memcpy(&ab[72], &uRev, 4);
        ab[76] = 64;
        ab[77] = cbGCPhys;
        ab[78] = cbGCPtr;
    }
    auto put = [&](const void *pv, size_t cb) {
        ab.insert(ab.end(), static_cast<const uint8_t *>(pv), static_cast<const uint8_t *>(pv) + cb);
    };
    for (const V1Unit &u : aUnits)
    {
        Bytes abCompr;
        PRTZIPCOMP pZip;
        auto pfnOut = [](void *pvUser, const void *pv, size_t cb) -> int {
            auto *p = static_cast<Bytes *>(pvUser);
            p->insert(p->end(), static_cast<const uint8_t *>(pv), static_cast<const uint8_t *>(pv) + cb);
            return VINF_SUCCESS;
        };
        EXPECT_EQ(RTZipCompCreate(&pZip, &abCompr, pfnOut, RTZIPTYPE_ZLIB, RTZIPLEVEL_DEFAULT), VINF_SUCCESS);
        EXPECT_EQ(RTZipCompress(pZip, u.data.data(), u.data.size()), VINF_SUCCESS);
        // Finishing sends out the compressor's remaining output through the callback. The size of
        // abCompr is final only after this, and the unit size below depends on it.
        EXPECT_EQ(RTZipCompFinish(pZip), VINF_SUCCESS);
        RTZipCompDestroy(pZip);
        // The name's length counts its terminating zero, and the same number of bytes is written
        // after the header.
        uint32_t cchName = static_cast<uint32_t>(u.strName.size() + 1);
        // The fixed part is 8 + 8 + 4 + 4 + 4 = 28 bytes, and the size covers this header, the
        // name and the compressed data. A reader adds it to the unit's start to find the next one.
        uint64_t cbUnit = 28 + cchName + abCompr.size();
        uint32_t uVersion = 5;
        put("\nUnit\n\0\0", 8);
        put(&cbUnit, 8);
        put(&uVersion, 4);
        put(&u.iInstance, 4);
        put(&cchName, 4);
        put(u.strName.c_str(), cchName);
        put(abCompr.data(), abCompr.size());
    }
    put("\nTheEnd\0", 8);
    // With the 8-byte marker these zeros make 28 bytes, the same length as the fixed part of a
    // unit header.
    ab.resize(ab.size() + 20, 0);
    // The size can be taken only now that everything is in place. Its field at 32 lies before the
    // CRC's range, which starts at 44.
    uint64_t cbFile = ab.size();
    memcpy(&ab[32], &cbFile, 8);
    // The length is the file size less the header size, although the sum starts at 44. It
    // therefore stops before the end of the file, 20 bytes short in the 1.1 form and 36 short in
    // the 1.2 form. Code that refreshes the CRC has to use the same range.
    uint32_t uCrc = static_cast<uint32_t>(crc32(0, &ab[44], static_cast<uInt>(cbFile - (fV12 ? 80 : 64))));
    memcpy(&ab[40], &uCrc, 4);
    return ab;
}

// Runs the reader's calls on both older forms, then damages one field at a time. The older files
// have no directory, so a seek has to walk from unit to unit.
TEST_F(SsmTest, VersionOneFiles)
{
    Bytes abData(10000);
    for (size_t i = 0; i < abData.size(); i++)
        abData[i] = static_cast<uint8_t>(i % 251);
    // Gives the U32 0x04030201 and then the bytes 'h', 'i', 0, 0. Read as a string length they are
    // 0x6968, or 26728, which is too long for the buffer used below.
    Bytes abSmall = {1, 2, 3, 4, 'h', 'i', 0, 0, 0, 0};
    for (bool fV12 : {false, true})
    {
        SCOPED_TRACE(fV12 ? "1.2" : "1.1");
        // Two units share a name and differ in their instance, so a seek has to compare both.
        // Instance 0 of "unit" comes last, which makes a seek for it pass over all the others.
        const Bytes abGood = buildV1(fV12, {{"first", 0, abSmall}, {"unit", 2, abData}, {"unit", 0, abSmall}});
        store(abGood);
        EXPECT_EQ(SSMR3ValidateFile(m_strPath.c_str(), false), VINF_SUCCESS);
        PSSMHANDLE pSSM = nullptr;
        ASSERT_EQ(SSMR3Open(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
        uint32_t uVersion = 0;
        ASSERT_EQ(SSMR3Seek(pSSM, "unit", 2, &uVersion), VINF_SUCCESS);
        EXPECT_EQ(uVersion, 5u);
        Bytes ab(abData.size());
        ASSERT_EQ(SSMR3GetMem(pSSM, ab.data(), 3), VINF_SUCCESS);
        ASSERT_EQ(SSMR3Skip(pSSM, 1000), VINF_SUCCESS);
        // 3 bytes read and 1000 skipped put the position at 1003. The skip has to expand those
        // bytes, as the unit is one compressed stream.
        ASSERT_EQ(SSMR3GetMem(pSSM, &ab[1003], ab.size() - 1003), VINF_SUCCESS);
        EXPECT_TRUE(std::equal(ab.begin(), ab.begin() + 3, abData.begin()));
        EXPECT_TRUE(std::equal(ab.begin() + 1003, ab.end(), abData.begin() + 1003));
        uint8_t u8;
        EXPECT_EQ(SSMR3GetU8(pSSM, &u8), VERR_SSM_LOADED_TOO_MUCH);
        EXPECT_EQ(SSMR3SkipToEndOfUnit(pSSM), VERR_SSM_LOADED_TOO_MUCH);   // the failure sticks
        ASSERT_EQ(SSMR3Seek(pSSM, "unit", 0, nullptr), VINF_SUCCESS);
        uint32_t u32;
        char sz[8];
        ASSERT_EQ(SSMR3GetU32(pSSM, &u32), VINF_SUCCESS);
        EXPECT_EQ(u32, 0x04030201u);
        EXPECT_EQ(SSMR3GetStrZ(pSSM, sz, sizeof(sz)), VERR_TOO_MUCH_DATA);   // length 0x6968
        EXPECT_EQ(SSMR3Seek(pSSM, "unit", 1, nullptr), VERR_SSM_UNIT_NOT_FOUND);
        EXPECT_EQ(SSMR3Seek(pSSM, std::string(48, 'u').c_str(), 0, nullptr), VERR_SSM_UNIT_NOT_FOUND);
        EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);

        struct Case
        {
            const char *pszWhat;
            size_t off;
            uint8_t bXor;
            // Set where a later check is meant to find the damage; the CRC would otherwise catch
            // it first.
            bool fFixCrc;
            bool fSeek;
            int rcExpected;
        };
        // The first unit starts at 80 or 64, its size field 8 bytes further on. Changing bit 4 of
        // that field's sixth byte adds 2^44, far past the end. The data byte lies 40 before the
        // end, still within the CRC in both forms, as the longer gap is 36.
        const std::vector<Case> aCases = {
            {"data byte", abGood.size() - 40, 0x01, false, false, VERR_SSM_INTEGRITY_CRC},
            {"machine UUID", 50, 0x01, true, false, VERR_SMM_INTEGRITY_MACHINE},
            {"file size", 32, 0x01, false, false, VERR_SSM_INTEGRITY_SIZE},
            {"unit magic", size_t(fV12 ? 81 : 65), 0x01, true, true, VERR_SSM_INTEGRITY_UNIT_MAGIC},
            {"unit size wrong", size_t(fV12 ? 88 : 72), 0x01, true, true, VERR_SSM_INTEGRITY_UNIT_MAGIC},
            // The first unit is small, so clearing its low size byte leaves a size of 0.
            {"unit size 0", size_t(fV12 ? 88 : 72), abGood[fV12 ? 88 : 72], true, true, VERR_SSM_INTEGRITY_UNIT},
            {"unit size past the end", size_t(fV12 ? 93 : 77), 0x10, true, true, VERR_SSM_INTEGRITY_UNIT},
        };
        for (const Case &c : aCases)
        {
            SCOPED_TRACE(c.pszWhat);
            Bytes abBad = abGood;
            abBad[c.off] ^= c.bXor;
            if (c.fFixCrc)
            {
                // Uses the same start and length as buildV1. Any other range would not match what
                // the reader checks.
                uint32_t uCrc = static_cast<uint32_t>(crc32(0, &abBad[44], static_cast<uInt>(abBad.size() - (fV12 ? 80 : 64))));
                memcpy(&abBad[40], &uCrc, 4);
            }
            store(abBad);
            int rc = SSMR3Open(m_strPath.c_str(), 0, &pSSM);
            if (c.fSeek && RT_SUCCESS(rc))
            {
                // The wanted unit is the last one, so the walk has to go through the damaged first
                // unit.
                rc = SSMR3Seek(pSSM, "unit", 0, nullptr);
                SSMR3Close(pSSM);
            }
            EXPECT_EQ(rc, c.rcExpected);
        }
    }
}

}  // namespace

// Loads a structure from a file with 4-byte guest-physical addresses, then tries faulty field
// descriptions and markers. At the end it checks that a new file stores such addresses in 8 bytes.
TEST_F(SsmTest, StructuresAndGuestWidths)
{
    // A 1.2 file from a guest with 4-byte physical addresses and 8-byte pointers.
    struct Rec
    {
        uint32_t u32;
        uint64_t GCPhys;
        uint64_t GCPtr;
        uint32_t au32[2];
        uint8_t ab[3];
    };
    // Appends the lowest byte first, independent of the host's byte order.
    auto le32 = [](Bytes &ab, uint32_t u) {
        for (int i = 0; i < 4; i++)
            ab.push_back(static_cast<uint8_t>(u >> (8 * i)));
    };
    Bytes abData;
    le32(abData, 0x19200102);
    le32(abData, 0x11223344);                             // u32
    le32(abData, 0xFEDCBA98);                             // GCPhys, 4 bytes
    // An 8-byte value is stored with its low half first, so these two words read back as
    // 0x0102030455667788.
    le32(abData, 0x55667788), le32(abData, 0x01020304);   // GCPtr, 8 bytes
    le32(abData, 7), le32(abData, 9);                     // au32
    abData.insert(abData.end(), {'a', 'b', 'c'});
    le32(abData, 0x19920406);
    store(buildV1(true, {{"rec", 0, abData}}, 4, 8));

    // The order of the entries is the order of the values in the file. The sizes are those of the
    // members in memory: GCPhys is given as 8 even though this file holds 4 bytes for it.
    const SSMFIELD aFields[] = {
        {SSMFIELDTRANS::U32, offsetof(Rec, u32), 4},
        {SSMFIELDTRANS::GCPhys, offsetof(Rec, GCPhys), 8},
        {SSMFIELDTRANS::GCPtr, offsetof(Rec, GCPtr), 8},
        {SSMFIELDTRANS::U32Array, offsetof(Rec, au32), 8},
        {SSMFIELDTRANS::NoTransformation, offsetof(Rec, ab), 3},
        SSMFIELD_ENTRY_TERM,
    };
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(SSMR3Open(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
    ASSERT_EQ(SSMR3Seek(pSSM, "rec", 0, nullptr), VINF_SUCCESS);
    Rec rec;
    // With this filler, the upper half of GCPhys is zero only if the reader clears it.
    memset(&rec, 0xEE, sizeof(rec));
    ASSERT_EQ(SSMR3GetStruct(pSSM, &rec, aFields), VINF_SUCCESS);
    EXPECT_EQ(rec.u32, 0x11223344u);
    EXPECT_EQ(rec.GCPhys, 0xFEDCBA98u);   // widened with zeros
    EXPECT_EQ(rec.GCPtr, 0x0102030455667788u);
    EXPECT_EQ(rec.au32[1], 9u);
    EXPECT_EQ(memcmp(rec.ab, "abc", 3), 0);

    // Descriptor and marker faults, each on a fresh seek.
    struct Case
    {
        const char *pszWhat;
        SSMFIELD field;
        uint32_t offData;   ///< where the struct starts in the unit (4 skips the begin marker)
        int rcExpected;
    };
    // The size and type faults are found after a correct begin marker. For the wrong begin marker
    // the skip makes the reader take 0x11223344 as the marker. For the wrong end marker a single
    // U32 is read, so 0xFEDCBA98 stands where the end marker should be.
    const Case aCases[] = {
        {"U32 of 2 bytes", {SSMFIELDTRANS::U32, 0, 2}, 0, VERR_SSM_FIELD_INVALID_SIZE},
        {"GCPhys of 4 bytes", {SSMFIELDTRANS::GCPhys, 0, 4}, 0, VERR_SSM_FIELD_INVALID_SIZE},
        {"U32 array of 6 bytes", {SSMFIELDTRANS::U32Array, 0, 6}, 0, VERR_SSM_FIELD_INVALID_SIZE},
        {"U32 array of 0 bytes", {SSMFIELDTRANS::U32Array, 0, 0}, 0, VERR_SSM_FIELD_INVALID_SIZE},
        {"unknown transformation", {static_cast<SSMFIELDTRANS>(9), 0, 4}, 0, VERR_SSM_FIELD_COMPLEX},
        {"wrong begin marker", {SSMFIELDTRANS::U32, 0, 4}, 4, VERR_SSM_STRUCTURE_MAGIC},
        {"wrong end marker", {SSMFIELDTRANS::U32, 0, 4}, 0, VERR_SSM_STRUCTURE_MAGIC},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // A failure stays with the handle, so each case seeks again to clear it and return to the
        // start of the unit.
        ASSERT_EQ(SSMR3Seek(pSSM, "rec", 0, nullptr), VINF_SUCCESS);
        if (c.offData)
        {
            ASSERT_EQ(SSMR3Skip(pSSM, c.offData), VINF_SUCCESS);
        }
        const SSMFIELD aOne[] = {c.field, SSMFIELD_ENTRY_TERM};
        EXPECT_EQ(SSMR3GetStruct(pSSM, &rec, aOne), c.rcExpected);
    }
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);

    // A writer-made file records 8-byte widths.
    PSSMHANDLE pW = nullptr;
    ASSERT_EQ(SSMR3CreateFile(m_strPath.c_str(), 0, &pW), VINF_SUCCESS);
    ASSERT_EQ(SSMR3BeginUnit(pW, "w", 0, 1, 0), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutU64(pW, 0x8877665544332211ull), VINF_SUCCESS);
    ASSERT_EQ(SSMR3PutU16(pW, 0xFFFE), VINF_SUCCESS);
    ASSERT_EQ(SSMR3EndUnit(pW), VINF_SUCCESS);
    ASSERT_EQ(SSMR3FinishFile(pW), VINF_SUCCESS);
    ASSERT_EQ(SSMR3Open(m_strPath.c_str(), 0, &pSSM), VINF_SUCCESS);
    ASSERT_EQ(SSMR3Seek(pSSM, "w", 0, nullptr), VINF_SUCCESS);
    uint64_t GCPhys = 0;
    int16_t i16 = 0;
    // All eight bytes must be consumed here. If four were, the value would be cut and the S16
    // after it would be read from the wrong place.
    EXPECT_EQ(SSMR3GetGCPhys(pSSM, &GCPhys), VINF_SUCCESS);
    EXPECT_EQ(GCPhys, 0x8877665544332211ull);
    EXPECT_EQ(SSMR3GetS16(pSSM, &i16), VINF_SUCCESS);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(SSMR3Close(pSSM), VINF_SUCCESS);
}

namespace {

/** Blocks the records carry: guest-page shapes, repeats at every short distance, noise, edges. */
std::vector<std::vector<uint8_t>> lzfSamples()
{
    std::vector<std::vector<uint8_t>> samples;
    uint32_t uSeed = 7;
    // The seed is captured by reference and runs on, so each call gives different noise.
    auto noise = [&uSeed](size_t cb) {
        std::vector<uint8_t> ab(cb);
        for (auto &b : ab)
            b = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 16);
        return ab;
    };
    std::vector<uint8_t> page = noise(4096);
    for (size_t i = 512; i < 2048; i++)
        page[i] = static_cast<uint8_t>("the guest's page "[i % 17]);
    std::fill(page.begin() + 2048, page.end(), 0);
    // One value among zeros breaks a long run of equal bytes, so the encoder has to stop a copy
    // and start another.
    page[4000] = 9;
    samples.push_back(page);
    samples.push_back(std::vector<uint8_t>(4096, 0xaa));
    // A repeat with a period shorter than the copy makes source and target overlap, so the copy
    // must behave as if made byte by byte. The periods lie on both sides of 8, and 300 needs a
    // distance that does not fit in one byte.
    for (size_t cPeriod : {2, 3, 7, 8, 9, 31, 300})
    {
        std::vector<uint8_t> ab = noise(cPeriod);
        ab.resize(4096);
        for (size_t i = cPeriod; i < ab.size(); i++)
            ab[i] = ab[i - cPeriod];
        samples.push_back(ab);
    }
    samples.push_back(noise(4096));
    // The shortest copy is three bytes, so the smallest blocks are around or below the length at
    // which a copy is possible. 33 is one more than a literal run can hold.
    for (size_t cb : {1, 2, 3, 4, 33, 100})
        samples.push_back(std::vector<uint8_t>(cb, 'x'));
    // A repeat 9000 bytes back is out of reach: literals there.
    std::vector<uint8_t> far = noise(9000);
    far.insert(far.end(), far.begin(), far.begin() + 3000);
    samples.push_back(far);
    return samples;
}

} // namespace

// Each sample goes from the encoder to the library's decoder and the local one, then from the
// library's encoder to the local decoder. An error made alike by the local encoder and decoder
// would therefore still show.
TEST(SsmLzf, BlocksRoundTripWithTheLibraryCodecBothWays)
{
    // The same table serves all the blocks and is not cleared here, so what an earlier block left
    // in it must not affect a later one.
    ssm::LzfTable table;
    for (const auto &ab : lzfSamples())
    {
        SCOPED_TRACE(ab.size());
        // Room for the worst case: all literals, one control byte per 32 (and the library's slack).
        std::vector<uint8_t> abEnc(ab.size() + ab.size() / 32 + 16), abDec(ab.size());
        size_t const cbEnc = ssm::lzfEncode(table, ab.data(), ab.size(), abEnc.data(), abEnc.size());
        ASSERT_GT(cbEnc, 0u);
        size_t cbLib = 0;
        ASSERT_EQ(RTZipBlockDecompress(RTZIPTYPE_LZF, 0, abEnc.data(), cbEnc, nullptr, abDec.data(), abDec.size(), &cbLib),
                  VINF_SUCCESS);
        EXPECT_EQ(cbLib, ab.size());
        EXPECT_EQ(abDec, ab) << "the library reads what the encoder writes";
        // Cleared so that the library's result, still in the buffer, cannot be taken for the local
        // decoder's.
        std::fill(abDec.begin(), abDec.end(), 0);
        EXPECT_EQ(ssm::lzfDecode(abEnc.data(), cbEnc, abDec.data(), abDec.size()), ab.size());
        EXPECT_EQ(abDec, ab);

        // Exactly enough room, one byte less.
        EXPECT_EQ(ssm::lzfEncode(table, ab.data(), ab.size(), abEnc.data(), cbEnc), cbEnc);
        EXPECT_EQ(ssm::lzfEncode(table, ab.data(), ab.size(), abEnc.data(), cbEnc - 1), 0u);

        size_t cbLibEnc = 0;
        ASSERT_EQ(RTZipBlockCompress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, 0, ab.data(), ab.size(), abEnc.data(),
                                     abEnc.size(), &cbLibEnc),
                  VINF_SUCCESS);
        std::fill(abDec.begin(), abDec.end(), 0);
        EXPECT_EQ(ssm::lzfDecode(abEnc.data(), cbLibEnc, abDec.data(), abDec.size()), ab.size());
        EXPECT_EQ(abDec, ab) << "the decoder reads what the library writes";
    }
}

TEST(SsmLzf, BrokenInputIsRefused)
{
    std::vector<uint8_t> abOut(64);
    struct
    {
        // A control byte is followed by its literals or by a distance. The first case has one byte
        // of output and a copy from distance 2, before the start. The control byte 0xe0 has the
        // largest length value, so an extra length byte must come before the distance, and the
        // cases with it end too soon.
        std::vector<uint8_t> abIn;
        size_t cbOut;
        const char *pszWhat;
    } const aCases[] = {
        {{0x00, 'a', 0x20, 0x01}, 64, "reference before the start"},
        {{0x02, 'a', 'b'}, 64, "literal run past the input"},
        {{0x00, 'a', 0xe0}, 64, "reference cut after its control byte"},
        {{0x00, 'a', 0xe0, 0x05}, 64, "long reference cut before its offset"},
        {{0x03, 'a', 'b', 'c', 'd'}, 3, "literals past the output"},
        {{0x00, 'a', 0x20, 0x00}, 3, "reference past the output"},
    };
    // SIZE_MAX marks a failure, so it cannot be mistaken for a decoded length. The buffer has 64
    // bytes, but the decoder is told cbOut, which is 3 in the last two cases although both would
    // expand to 4.
    for (const auto &c : aCases)
        EXPECT_EQ(ssm::lzfDecode(c.abIn.data(), c.abIn.size(), abOut.data(), c.cbOut), SIZE_MAX) << c.pszWhat;
    // The input that was refused for three bytes of room is accepted for four: one literal and a
    // copy of three from distance 1, where source and target overlap.
    std::vector<uint8_t> const abGood = {0x00, 'a', 0x20, 0x00};
    EXPECT_EQ(ssm::lzfDecode(abGood.data(), abGood.size(), abOut.data(), 4), 4u);
    EXPECT_EQ(std::string(abOut.begin(), abOut.begin() + 4), "aaaa");
}

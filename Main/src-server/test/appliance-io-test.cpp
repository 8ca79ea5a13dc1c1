// The appliance's callback sets: the SHA-1 set over plain files and tar members (gaps, forward
// only, sizes, digests as sha1sum gives them), the tar set's forward search, whole-file reads
// and writes, and failures of the lower set reaching the client instead of stalling it.
#include <server/appliance/appliance-io.h>

#include <ddu/vd-ifs.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/mem.h>
#include <rt/tar.h>

#include "temp-dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace applianceiotest {

// The two open modes the tests use. A handle opened with kfRead refuses writes and one opened with
// kfWrite refuses reads, both with VERR_ACCESS_DENIED; kfWrite also refuses a path that already
// exists.
constexpr uint32_t kfRead = 0x781;
constexpr uint32_t kfWrite = 0x232;

// Reads in binary so that zero bytes and line ends come back as stored. A file that can't be
// opened gives an empty string, just as an empty file does.
std::string fileBytes(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

/** The digest sha1sum prints for the file. */
std::string sha1sumOf(const std::string &strPath)
{
    std::string strOut;
    // The path stands in single quotes for the shell, so it may hold spaces but no single quote.
    if (FILE *pPipe = popen(("sha1sum '" + strPath + "'").c_str(), "r"))
    {
        char ach[256];
        while (fgets(ach, sizeof(ach), pPipe))
            strOut += ach;
        EXPECT_EQ(pclose(pPipe), 0);
    }
    // sha1sum prints the digest, then a space and the file name, so the cut is at the first space.
    // With no output find() gives npos and the result is an empty string.
    return strOut.substr(0, strOut.find(' '));
}

/** A SHA-1 set over a lower set, registered as the appliance registers it. */
struct Sha1Chain
{
    // Links Record into the list at Storage.lowerInterfaces, where the SHA-1 set looks for its
    // lower set. The list refers to the member itself, so Record, pLowerIo and pvLowerUser have to
    // stay in place as long as the chain is used.
    Sha1Chain(VDINTERFACEIO *pLowerIo, void *pvLowerUser, const char *pszName)
    {
        EXPECT_EQ(VDInterfaceAdd(&Record, pszName, VDINTERFACETYPE_IO, pLowerIo, pvLowerUser, &Storage.lowerInterfaces),
                  VINF_SUCCESS);
        Storage.createDigest = true;
    }
    ~Sha1Chain() { RTMemFree(pIo); }
    // A copy would hold a list that still points at the first object's Record, and both
    // destructors would free the same pIo.
    Sha1Chain(const Sha1Chain &) = delete;
    Sha1Chain &operator=(const Sha1Chain &) = delete;

    int open(const std::string &strPath, uint32_t fOpen, void **ppStorage)
    {
        return pIo->pfnOpen(&Storage, strPath.c_str(), fOpen, nullptr, ppStorage);
    }
    int write(void *pStorage, uint64_t off, const std::string &str)
    {
        // Starts at 0 so that a failing call which leaves the count alone passes the check below.
        // A write that succeeds must take the whole string; a short count with a good status
        // counts as a test failure.
        size_t cb = 0;
        int rc = pIo->pfnWriteSync(&Storage, pStorage, off, str.data(), str.size(), &cb);
        EXPECT_EQ(cb, RT_SUCCESS(rc) ? str.size() : 0);
        return rc;
    }
    std::string read(void *pStorage, uint64_t off, size_t cb, int *prc)
    {
        // The buffer has the size asked for and is then cut to what was delivered: 100 bytes asked
        // for at offset 17 of the 25-byte file come back as 8. A failed read is expected to leave
        // the count at 0 and so gives an empty string.
        std::string str(cb, '\0');
        size_t cbRead = 0;
        *prc = pIo->pfnReadSync(&Storage, pStorage, off, str.data(), cb, &cbRead);
        str.resize(cbRead);
        return str;
    }
    uint64_t size(void *pStorage)
    {
        uint64_t cb = 0;
        EXPECT_EQ(pIo->pfnGetSize(&Storage, pStorage, &cb), VINF_SUCCESS);
        return cb;
    }
    int close(void *pStorage) { return pIo->pfnClose(&Storage, pStorage); }

    // The user pointer of each call into the SHA-1 set. The digest is left in it, so it can still
    // be read after the storage is closed.
    Sha1Storage Storage;
    VDINTERFACE Record{};
    VDINTERFACEIO *pIo = createSha1IoCallbacks();
};

/** A lower set over plain files: the real one, so the data reaches real files. */
class LowerFiles
{
public:
    LowerFiles() = default;
    ~LowerFiles() { RTMemFree(m_pIo); }
    LowerFiles(const LowerFiles &) = delete;
    LowerFiles &operator=(const LowerFiles &) = delete;
    VDINTERFACEIO *io() const { return m_pIo; }

private:
    VDINTERFACEIO *m_pIo = createFileIoCallbacks();
};

// The tables for files and tar members belong to the fixture, so they outlast the chains that the
// test bodies build over them.
class ApplianceIoTest : public ::testing::Test
{
protected:
    TempDir m_Tmp;
    LowerFiles m_Files;
    VDINTERFACEIO *m_pTarIo = createTarIoCallbacks();
    ~ApplianceIoTest() override { RTMemFree(m_pTarIo); }

    // 10 digits, 10 zero bytes and 5 letters, 25 bytes in all. The zeros need the counted
    // constructor, since a string made from a literal ends at the first zero byte.
    std::string const m_strExpected = std::string("0123456789") + std::string(10, '\0') + "abcde";

    /** Writes the 25-byte file through the chain: 10 bytes, a gap, 5 bytes; returns the digest. */
    std::string writeWithGap(Sha1Chain &rChain, const std::string &strPath)
    {
        void *pStorage = nullptr;
        EXPECT_EQ(rChain.open(strPath, kfWrite, &pStorage), VINF_SUCCESS);
        // The ASSERT macros return without a value and can't be used in a function that returns a
        // string, so the helper leaves by hand before it would use a null handle.
        if (!pStorage)
            return "";
        EXPECT_EQ(rChain.write(pStorage, 0, "0123456789"), VINF_SUCCESS);
        EXPECT_EQ(rChain.size(pStorage), 10u);      // accepted, though nothing reached the lower file yet
        // The position is 10 and the write starts at 20, so bytes 10 to 19 become zeros. They
        // count towards the size, which is 25 and not 15.
        EXPECT_EQ(rChain.write(pStorage, 20, "abcde"), VINF_SUCCESS);
        EXPECT_EQ(rChain.size(pStorage), 25u);
        // Offset 24 lies one byte behind the position 25, and data already passed can't be written
        // again.
        EXPECT_EQ(rChain.write(pStorage, 24, "x"), VERR_INVALID_PARAMETER);
        int rc;
        // 25 is the current position, so the offset is in order and the refusal comes from the
        // open mode alone.
        EXPECT_EQ(rChain.read(pStorage, 25, 1, &rc), "");
        EXPECT_EQ(rc, VERR_ACCESS_DENIED);
        EXPECT_EQ(rChain.close(pStorage), VINF_SUCCESS);
        // Taken after the close, which finishes the digest.
        return rChain.Storage.digest.c_str();
    }

    /** Reads it back: a gap skipped, a read backwards refused, a short read at the end. */
    std::string readBack(Sha1Chain &rChain, const std::string &strPath)
    {
        void *pStorage = nullptr;
        EXPECT_EQ(rChain.open(strPath, kfRead, &pStorage), VINF_SUCCESS);
        if (!pStorage)
            return "";
        int rc;
        EXPECT_EQ(rChain.read(pStorage, 0, 5, &rc), "01234");
        EXPECT_EQ(rc, VINF_SUCCESS);
        // The first read left the position at 5, so offset 2 lies behind it. The refusal doesn't
        // end the pass: the reads below go on from 5.
        EXPECT_EQ(rChain.read(pStorage, 2, 1, &rc), "");
        EXPECT_EQ(rc, VERR_INVALID_PARAMETER);
        // Skips bytes 5 to 11, then reads 12 to 16, which lie within the zeros at 10 to 19. The
        // skipped bytes must still enter the digest, or it would differ from the one taken when
        // writing.
        EXPECT_EQ(rChain.read(pStorage, 12, 5, &rc), std::string(5, '\0'));
        // From 17 on there are 3 zeros and 5 letters left, so 8 of the 100 bytes arrive. A short
        // read at the end is a success, not an error.
        EXPECT_EQ(rChain.read(pStorage, 17, 100, &rc), std::string(3, '\0') + "abcde");
        EXPECT_EQ(rc, VINF_SUCCESS);
        EXPECT_EQ(rChain.write(pStorage, 25, "x"), VERR_ACCESS_DENIED);
        // A stale value, so that the digest returned below can't be one left over from the writing
        // pass on the same chain.
        rChain.Storage.digest = "earlier";
        EXPECT_EQ(rChain.close(pStorage), VINF_SUCCESS);
        return rChain.Storage.digest.c_str();
    }
};

TEST_F(ApplianceIoTest, Sha1OverPlainFiles)
{
    Sha1Chain Chain(m_Files.io(), nullptr, kszApplianceIoFileName);
    std::string const strPath = m_Tmp / "a-disk1.vmdk";
    std::string const strDigest = writeWithGap(Chain, strPath);
    // Three views have to agree: the bytes on disk, the digest taken while writing against the one
    // of sha1sum, and the digest taken while reading back.
    EXPECT_EQ(fileBytes(strPath), m_strExpected);
    EXPECT_EQ(strDigest, sha1sumOf(strPath));
    EXPECT_EQ(readBack(Chain, strPath), strDigest);

    // Creating never replaces a file; the location calls reach the lower set.
    void *pStorage = nullptr;
    EXPECT_EQ(Chain.open(strPath, kfWrite, &pStorage), VERR_ALREADY_EXISTS);
    EXPECT_EQ(Chain.open(strPath, kfRead | RTFILE_O_WRITE, &pStorage), VERR_INVALID_PARAMETER);
    int64_t cbFree = 0;
    EXPECT_EQ(Chain.pIo->pfnGetFreeSpace(&Chain.Storage, strPath.c_str(), &cbFree), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Chain.pIo->pfnDelete(&Chain.Storage, strPath.c_str()), VINF_SUCCESS);
    EXPECT_FALSE(RTFileExists(strPath.c_str()));
}

/**
 * A file many times the ring's size, written in pieces of uneven sizes (the digest is taken
 * beside the lower writes): the file holds every byte in order and the digest is the file's,
 * when written and when read back.
 */
TEST_F(ApplianceIoTest, Sha1OfAFileManyRingsLongIsTheFiles)
{
    Sha1Chain Chain(m_Files.io(), nullptr, kszApplianceIoFileName);
    std::string const strPath = m_Tmp / "big-disk1.vmdk";
    // 9 MiB and 4099 bytes, so the data doesn't end on a round block and the last, partly filled
    // stretch is tested too.
    std::string strData(9 * 1024 * 1024 + 4099, '\0');
    // A fixed start value gives the same bytes on each run. The unsigned arithmetic wraps by
    // definition, and the top 8 bits of each step become the byte.
    uint32_t u = 7;
    for (char &ch : strData)
        ch = char((u = u * 1664525u + 1013904223u) >> 24);
    void *pStorage = nullptr;
    ASSERT_EQ(Chain.open(strPath, kfWrite, &pStorage), VINF_SUCCESS);
    // The piece sizes run 1, 4, 13, 40, 121 and so on. The remainder plus 1 keeps them between 1
    // and 700001, so the loop moves forward each time; substr() shortens the last piece to what is
    // left.
    for (size_t off = 0, cbPiece = 1; off < strData.size(); off += cbPiece, cbPiece = cbPiece * 3 % 700001 + 1)
        ASSERT_EQ(Chain.write(pStorage, off, strData.substr(off, cbPiece)), VINF_SUCCESS) << off;
    ASSERT_EQ(Chain.close(pStorage), VINF_SUCCESS);
    // Copied, because the reading pass below stores its own digest in the same place.
    std::string const strDigest = Chain.Storage.digest.c_str();
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of data on a mismatch.
    EXPECT_TRUE(fileBytes(strPath) == strData);
    EXPECT_EQ(strDigest, sha1sumOf(strPath));

    ASSERT_EQ(Chain.open(strPath, kfRead, &pStorage), VINF_SUCCESS);
    int rc;
    EXPECT_TRUE(Chain.read(pStorage, 0, strData.size(), &rc) == strData);
    EXPECT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(Chain.close(pStorage), VINF_SUCCESS);
    EXPECT_EQ(Chain.Storage.digest.c_str(), strDigest);
}

TEST_F(ApplianceIoTest, Sha1OverTarMembers)
{
    std::string const strOva = m_Tmp / "a.ova";
    RTTAR hTar = NIL_RTTAR;
    ASSERT_EQ(RTTarOpen(&hTar, strOva.c_str(), kfWrite, false), VINF_SUCCESS);
    std::string strDigest;
    {
        // The tar handle is the lower set's user pointer. The inner scope ends the chain before
        // the archive is closed.
        Sha1Chain Chain(m_pTarIo, hTar, kszApplianceIoTarName);
        // Only the location's last component names the member.
        writeBufferToFile("/exports/a.ovf", "<Envelope/>", 11, Chain.pIo, &Chain.Storage);
        strDigest = writeWithGap(Chain, "/exports/a-disk1.vmdk");
        // The SHA-1 set passes the delete down, and the tar set has none to offer.
        EXPECT_EQ(Chain.pIo->pfnDelete(&Chain.Storage, "a.ovf"), VERR_NOT_IMPLEMENTED);
    }
    ASSERT_EQ(RTTarClose(hTar), VINF_SUCCESS);
    std::string const strOut = m_Tmp / "out";
    // The tar program unpacks the archive, so the members are checked by a reader other than the
    // code that wrote them.
    ASSERT_EQ(std::system(("mkdir '" + strOut + "' && tar -xf '" + strOva + "' -C '" + strOut + "'").c_str()), 0);
    EXPECT_EQ(fileBytes(strOut + "/a-disk1.vmdk"), m_strExpected);
    EXPECT_EQ(strDigest, sha1sumOf(strOut + "/a-disk1.vmdk"));

    // Read back in archive order; a member behind the current one is not found.
    ASSERT_EQ(RTTarOpen(&hTar, strOva.c_str(), kfRead, true), VINF_SUCCESS);
    {
        Sha1Chain Chain(m_pTarIo, hTar, kszApplianceIoTarName);
        // The member is the second in the archive, so opening it passes over a.ovf. That is why
        // the open of a.ovf below reaches the end of the archive without finding it.
        EXPECT_EQ(readBack(Chain, "a-disk1.vmdk"), strDigest);
        void *pStorage = nullptr;
        EXPECT_EQ(Chain.open("a.ovf", kfRead, &pStorage), VERR_TAR_END_OF_FILE);
    }
    ASSERT_EQ(RTTarClose(hTar), VINF_SUCCESS);
}

TEST_F(ApplianceIoTest, TarSetSearchesForwardAndOffersNoLocationCalls)
{
    std::string const strOva = m_Tmp / "a.ova";
    RTTAR hTar = NIL_RTTAR;
    ASSERT_EQ(RTTarOpen(&hTar, strOva.c_str(), kfWrite, false), VINF_SUCCESS);
    for (const char *pszName : {"a.ovf", "a.mf"})
        EXPECT_EQ(writeBufferToFile(pszName, pszName, std::strlen(pszName), m_pTarIo, hTar), VINF_SUCCESS) << pszName;
    ASSERT_EQ(RTTarClose(hTar), VINF_SUCCESS);

    ASSERT_EQ(RTTarOpen(&hTar, strOva.c_str(), kfRead, true), VINF_SUCCESS);
    void *pvBuf = nullptr;
    size_t cbBuf = 0;
    // The search compares the last component, a.mf, and steps over a.ovf to reach it.
    EXPECT_EQ(readFileIntoMemory("dir/a.mf", &pvBuf, &cbBuf, m_pTarIo, hTar), VINF_SUCCESS);
    // Built with the explicit length, as the buffer holds the file's bytes and needn't end in a
    // zero.
    EXPECT_EQ(std::string(static_cast<char *>(pvBuf), cbBuf), "a.mf");
    RTMemFree(pvBuf);
    // pvBuf still holds the freed address here, so the null check below shows that a failing call
    // resets it.
    EXPECT_EQ(readFileIntoMemory("a.ovf", &pvBuf, &cbBuf, m_pTarIo, hTar), VERR_TAR_END_OF_FILE);
    EXPECT_EQ(pvBuf, nullptr);

    EXPECT_EQ(m_pTarIo->pfnDelete(hTar, "a.ovf"), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_pTarIo->pfnMove(hTar, "a.ovf", "b.ovf", 0), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_pTarIo->pfnFlushSync(hTar, &cbBuf), VERR_NOT_IMPLEMENTED);
    ASSERT_EQ(RTTarClose(hTar), VINF_SUCCESS);
    // The size matters to other code: the SHA-1 set refuses a lower table whose cbSize differs
    // from the one it expects.
    EXPECT_EQ(m_pTarIo->cbSize, 120u);
    EXPECT_EQ(m_pTarIo->pfnReadAsync, nullptr);
}

/** Wraps the SHA-1 set to count the reads that reach it. */
struct CountingSet
{
    Sha1Chain *pChain = nullptr;
    std::atomic<unsigned> cReads{0};
    VDINTERFACEIO Io{};

    // Keeps a pointer to the chain, which therefore has to outlive this object.
    explicit CountingSet(Sha1Chain *pTheChain) : pChain(pTheChain)
    {
        // Open, close, size and synchronous read are replaced below. The other entries remain the
        // SHA-1 set's own, which take a Sha1Storage as user pointer, so Io with a CountingSet
        // behind it serves for reading whole files and not for writing.
        Io = *pTheChain->pIo;
        // A lambda without captures converts to a plain function pointer, so the object has to
        // come in through pvUser. Each replacement then passes on the chain's Storage in its
        // place.
        Io.pfnOpen = [](void *pvUser, const char *psz, uint32_t f, PFNVDCOMPLETED pfn, void **pp) {
            auto *pThis = static_cast<CountingSet *>(pvUser);
            return pThis->pChain->pIo->pfnOpen(&pThis->pChain->Storage, psz, f, pfn, pp);
        };
        Io.pfnClose = [](void *pvUser, void *pStorage) {
            auto *pThis = static_cast<CountingSet *>(pvUser);
            return pThis->pChain->pIo->pfnClose(&pThis->pChain->Storage, pStorage);
        };
        Io.pfnGetSize = [](void *pvUser, void *pStorage, uint64_t *pcb) {
            auto *pThis = static_cast<CountingSet *>(pvUser);
            return pThis->pChain->pIo->pfnGetSize(&pThis->pChain->Storage, pStorage, pcb);
        };
        Io.pfnReadSync = [](void *pvUser, void *pStorage, uint64_t off, void *pv, size_t cb, size_t *pcb) {
            auto *pThis = static_cast<CountingSet *>(pvUser);
            pThis->cReads++;
            return pThis->pChain->pIo->pfnReadSync(&pThis->pChain->Storage, pStorage, off, pv, cb, pcb);
        };
    }
};

TEST_F(ApplianceIoTest, WholeFilesInAndOut)
{
    Sha1Chain Chain(m_Files.io(), nullptr, kszApplianceIoFileName);
    std::string strData(2 * 1024 * 1024, '\0');
    // The bytes run 0, 2, 4, 7, 9, 11 and repeat after 768. As 768 doesn't divide 1 MiB, the two
    // halves of the file differ, and a block read twice or out of order would show.
    for (size_t i = 0; i < strData.size(); i++)
        strData[i] = static_cast<char>(i * 7 / 3);
    std::string const strPath = m_Tmp / "two-mib";
    ASSERT_EQ(writeBufferToFile(strPath.c_str(), strData.data(), strData.size(), Chain.pIo, &Chain.Storage), VINF_SUCCESS);
    EXPECT_EQ(Chain.Storage.digest.c_str(), sha1sumOf(strPath));
    EXPECT_EQ(writeBufferToFile(strPath.c_str(), strData.data(), strData.size(), Chain.pIo, &Chain.Storage),
              VERR_ALREADY_EXISTS);
    EXPECT_EQ(writeBufferToFile((m_Tmp / "empty").c_str(), "", 0, Chain.pIo, &Chain.Storage), VERR_INVALID_PARAMETER);

    // Two full reads of 1 MiB and the empty one that ends it; reading to the end digests all.
    CountingSet Counting(&Chain);
    // Cleared so that the digest compared at the end must come from the read and not from the
    // write before it.
    Chain.Storage.digest = "";
    void *pvBuf = nullptr;
    size_t cbBuf = 0;
    ASSERT_EQ(readFileIntoMemory(strPath.c_str(), &pvBuf, &cbBuf, &Counting.Io, &Counting), VINF_SUCCESS);
    EXPECT_EQ(Counting.cReads.load(), 3u);
    // Has to hold before the comparison below, which uses cbBuf as the length of both buffers.
    ASSERT_EQ(cbBuf, strData.size());
    EXPECT_EQ(std::memcmp(pvBuf, strData.data(), cbBuf), 0);
    RTMemFree(pvBuf);
    EXPECT_EQ(Chain.Storage.digest.c_str(), sha1sumOf(strPath));

    // An empty file gives no buffer; a missing one its status; one above 64 MiB is refused.
    std::ofstream(m_Tmp / "empty").flush();
    EXPECT_EQ(readFileIntoMemory((m_Tmp / "empty").c_str(), &pvBuf, &cbBuf, Chain.pIo, &Chain.Storage), VINF_SUCCESS);
    EXPECT_EQ(pvBuf, nullptr);
    EXPECT_EQ(cbBuf, 0u);
    EXPECT_EQ(readFileIntoMemory((m_Tmp / "missing").c_str(), &pvBuf, &cbBuf, Chain.pIo, &Chain.Storage),
              VERR_FILE_NOT_FOUND);
    std::string const strHuge = m_Tmp / "huge.ovf";
    // The temporary stream creates the file, and the comma operator then yields its path for
    // truncate(), which needs an existing file. The file grows to 67108865 bytes, one more than
    // the limit, without any data being written.
    ASSERT_EQ(truncate((std::ofstream(strHuge), strHuge.c_str()), 64 * 1024 * 1024 + 1), 0);
    EXPECT_EQ(readFileIntoMemory(strHuge.c_str(), &pvBuf, &cbBuf, Chain.pIo, &Chain.Storage), VERR_FILE_TOO_BIG);
    EXPECT_EQ(pvBuf, nullptr);
}

/** A lower set over plain files that fails where a test says. */
struct FaultyLower
{
    enum class Fault
    {
        // WriteFails returns an error, while WriteTakesNothing reports success with a count of 0,
        // which a caller that simply retries would repeat for ever.
        WriteFails,
        WriteTakesNothing,
        ReadFails,
        CloseFails
    };
    Fault enmFault;
    // CloseFails doesn't look at this number: each close reports the error.
    unsigned iCall;                 ///< the failing write or read, counted from 1
    // Atomic because the SHA-1 set may make its lower calls on a worker thread.
    std::atomic<unsigned> cWrites{0};
    std::atomic<unsigned> cReads{0};
    VDINTERFACEIO *pFiles = createFileIoCallbacks();
    VDINTERFACEIO Io{};

    FaultyLower(Fault enmTheFault, unsigned iTheCall) : enmFault(enmTheFault), iCall(iTheCall)
    {
        Io = *pFiles;
        Io.pfnWriteSync = [](void *pvUser, void *pStorage, uint64_t off, const void *pv, size_t cb, size_t *pcb) {
            auto *pThis = static_cast<FaultyLower *>(pvUser);
            // The count goes up here, left of the &&, so once per write whatever the fault; the
            // second condition relies on that. The test is for equality: later writes succeed
            // again, so the layer above must remember the failure for it to reach the client.
            if (++pThis->cWrites == pThis->iCall && pThis->enmFault == Fault::WriteFails)
                return VERR_DISK_FULL;
            if (pThis->cWrites == pThis->iCall && pThis->enmFault == Fault::WriteTakesNothing)
            {
                *pcb = 0;
                return VINF_SUCCESS;
            }
            return pThis->pFiles->pfnWriteSync(nullptr, pStorage, off, pv, cb, pcb);
        };
        Io.pfnReadSync = [](void *pvUser, void *pStorage, uint64_t off, void *pv, size_t cb, size_t *pcb) {
            auto *pThis = static_cast<FaultyLower *>(pvUser);
            if (++pThis->cReads == pThis->iCall && pThis->enmFault == Fault::ReadFails)
                return VERR_READ_ERROR;
            return pThis->pFiles->pfnReadSync(nullptr, pStorage, off, pv, cb, pcb);
        };
        Io.pfnClose = [](void *pvUser, void *pStorage) {
            auto *pThis = static_cast<FaultyLower *>(pvUser);
            // The real close comes first, so the file handle is released even when an error is
            // reported in place of its status.
            int rc = pThis->pFiles->pfnClose(nullptr, pStorage);
            return pThis->enmFault == Fault::CloseFails ? VERR_DISK_FULL : rc;
        };
    }
    ~FaultyLower() { RTMemFree(pFiles); }
};

TEST_F(ApplianceIoTest, LowerFailuresReachTheClient)
{
    std::string const strBlock(1024 * 1024, 'b');
    const struct
    {
        const char *pszWhat;
        FaultyLower::Fault enmFault;
        int rc;
    } aCases[] = {
        {"the third write fails", FaultyLower::Fault::WriteFails, VERR_DISK_FULL},
        {"the third write takes nothing", FaultyLower::Fault::WriteTakesNothing, VERR_WRITE_ERROR},
    };
    for (const auto &c : aCases)
    {
        // Declared before the chain, so it is destroyed after it and its table stays valid for as
        // long as the chain needs it.
        FaultyLower Lower(c.enmFault, 3);
        Sha1Chain Chain(&Lower.Io, &Lower, kszApplianceIoFileName);
        Chain.Storage.digest = "earlier";
        void *pStorage = nullptr;
        // The description of the case is the file name too, which gives each case a file of its
        // own.
        ASSERT_EQ(Chain.open(m_Tmp / c.pszWhat, kfWrite, &pStorage), VINF_SUCCESS);
        // Writes are taken into the ring until the worker has met the failure; the next one
        // reports it, and so does the close.
        int rc = VINF_SUCCESS;
        // Which write reports the failure depends on how far the worker has got, so the loop
        // writes until one fails. The limit of 64 blocks, 64 MiB in all, ends the test even if no
        // failure comes back.
        for (unsigned i = 0; i < 64 && RT_SUCCESS(rc); i++)
            rc = Chain.write(pStorage, i * strBlock.size(), strBlock);
        EXPECT_EQ(rc, c.rc) << c.pszWhat;
        EXPECT_EQ(Chain.close(pStorage), c.rc) << c.pszWhat;
        // A failed close leaves the digest as it was, so no digest of an incomplete file is handed
        // out.
        EXPECT_STREQ(Chain.Storage.digest.c_str(), "earlier") << c.pszWhat;
    }

    // The whole-file calls: a failing write inside the buffer, a failing close after it.
    std::string const strBig(8 * 1024 * 1024, 'w');
    for (auto [enmFault, pszName] : {std::pair{FaultyLower::Fault::WriteFails, "write.ovf"},
                                     std::pair{FaultyLower::Fault::CloseFails, "close.ovf"}})
    {
        // The 3 picks the failing write in the first case and has no effect in the second, where
        // all data is written and just the close fails. Both must come back as the result of the
        // one call.
        FaultyLower Lower(enmFault, 3);
        Sha1Chain Chain(&Lower.Io, &Lower, kszApplianceIoFileName);
        EXPECT_EQ(writeBufferToFile((m_Tmp / pszName).c_str(), strBig.data(), strBig.size(), Chain.pIo, &Chain.Storage),
                  VERR_DISK_FULL)
            << pszName;
    }

    // A read that fails ahead of the client.
    std::ofstream(m_Tmp / "read.ovf") << std::string(3 * 1024 * 1024, 'r');
    // The second lower read fails, so some data has already been read by then. The caller still
    // gets the error and a null buffer, not the part that was read.
    FaultyLower Lower(FaultyLower::Fault::ReadFails, 2);
    Sha1Chain Chain(&Lower.Io, &Lower, kszApplianceIoFileName);
    void *pvBuf = nullptr;
    size_t cbBuf = 0;
    EXPECT_EQ(readFileIntoMemory((m_Tmp / "read.ovf").c_str(), &pvBuf, &cbBuf, Chain.pIo, &Chain.Storage), VERR_READ_ERROR);
    EXPECT_EQ(pvBuf, nullptr);
}

TEST_F(ApplianceIoTest, Sha1SetNeedsAFitLowerSet)
{
    VDINTERFACEIO *pSha1 = createSha1IoCallbacks();
    ASSERT_NE(pSha1, nullptr);
    void *pStorage = nullptr;
    // Has no lower interfaces yet, so the first open finds no set to work on.
    Sha1Storage NoLower;
    EXPECT_EQ(pSha1->pfnOpen(&NoLower, "x", kfRead, nullptr, &pStorage), VERR_INVALID_PARAMETER);
    EXPECT_EQ(pSha1->pfnOpen(nullptr, "x", kfRead, nullptr, &pStorage), VERR_INVALID_PARAMETER);
    // A record of another size ends the walk; a table of another size is refused.
    VDINTERFACE Record{};
    // The type and the table are right here, so the size of the record is the sole cause of the
    // refusal.
    Record.cbSize = 40;
    Record.enmInterface = VDINTERFACETYPE_IO;
    Record.pCallbacks = m_Files.io();
    NoLower.lowerInterfaces = &Record;
    EXPECT_EQ(pSha1->pfnOpen(&NoLower, "x", kfRead, nullptr, &pStorage), VERR_INVALID_PARAMETER);
    // A changed copy, so the fixture's own table keeps its size. The record gets its proper size
    // back below, which lets the walk reach the table and refuse that instead.
    VDINTERFACEIO Short = *m_Files.io();
    Short.cbSize = 112;
    Record.cbSize = sizeof(VDINTERFACE);
    Record.pCallbacks = &Short;
    EXPECT_EQ(pSha1->pfnOpen(&NoLower, "x", kfRead, nullptr, &pStorage), VERR_INVALID_PARAMETER);
    // None of the five refused opens may have stored a handle.
    EXPECT_EQ(pStorage, nullptr);
    RTMemFree(pSha1);
}

} // namespace applianceiotest

// VMDK files checked by an independent reader (qemu-img), and files it wrote read by us.
#include "ddu-test-util.h"

#include <rt/file.h>
#include <rt/uuid.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Needs qemu-img installed, so callers test haveQemuImg() first, and the image must no longer be
// open for writing. The status starts at -1, so a command that never reports one counts as a
// failure. The check is non-fatal and prints the tool's output, and the calling test goes on.
void expectCheckClean(const std::string &strFile)
{
    int iStatus = -1;
    std::string const strOut = runCommand("qemu-img check -f vmdk '" + strFile + "'", &iStatus);
    EXPECT_EQ(iStatus, 0) << strOut;
}

// The diff's 70000 bytes at 200000 end at 270000, inside the base's data, which runs from 4096 to
// 304096. Neither end falls on a 64 KiB boundary, so the bytes around the new data have to come
// from the base for the final comparison to hold.
TEST(VmdkInterop, OurChainIsCleanFollowedAndEqualToRaw)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    DduTempDir Dir;
    std::string const strBase = Dir / "base.vmdk", strDiff = Dir / "diff.vmdk", strRaw = Dir / "same.img";
    std::vector<uint8_t> const abA = pattern(300000, 1), abB = pattern(70000, 2);
    {
        // The scope ends before the first qemu-img call, so D and R are gone by the time another
        // process reads the files.
        Disk D;
        ASSERT_EQ(VDCreateBase(D, "VMDK", strBase.c_str(), 8 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                               nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(VDWrite(D, 4096, abA.data(), abA.size()), VINF_SUCCESS);
        ASSERT_EQ(VDCreateDiff(D, "VMDK", strDiff.c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(VDWrite(D, 200000, abB.data(), abB.size()), VINF_SUCCESS);
        Disk R;
        // VD_LAST_IMAGE copies the disk as seen from the top of the chain, so the RAW file is the
        // base and diff merged by our own reader. It is the reference for qemu-img's reading of
        // the same chain.
        ASSERT_EQ(VDCopy(D, VD_LAST_IMAGE, R, "RAW", strRaw.c_str(), false, 0, 0, nullptr, 0, nullptr, nullptr, nullptr),
                  VINF_SUCCESS);
    }
    expectCheckClean(strBase);
    expectCheckClean(strDiff);
    // The base's name can only appear here if qemu-img found the parent through what the diff file
    // records about it.
    std::string const strInfo = runCommand("qemu-img info --backing-chain '" + strDiff + "'");
    EXPECT_NE(strInfo.find("base.vmdk"), std::string::npos) << strInfo;
    int iStatus = -1;
    // qemu-img compare exits with 0 for equal contents, 1 for a difference and a higher number for
    // an error, so the one status covers both the contents and the ability to read the chain.
    std::string const strCmp = runCommand("qemu-img compare '" + strDiff + "' '" + strRaw + "'", &iStatus);
    EXPECT_EQ(iStatus, 0) << strCmp;
}

/** The bytes the process's allocator has handed out and not taken back. */
size_t heapInUse()
{
    // Tests take this once before a disk exists and again while it is open. The difference is
    // unsigned, so a second value below the first would wrap to a huge number and fail the bound.
    return mallinfo2().uordblks;
}

/**
 * A big disk's grain tables (2 KiB for every 32 MiB of disk) are not all held while it is
 * written or read: a sparse image of 256 GiB with grains in 300 tables far apart (more than the
 * image keeps, so that tables with entries the file does not have yet are given up), and a
 * stream-optimized one of 1 TiB written forward to its last grain. Each keeps well below the
 * size of its tables, and reads back what was written.
 */
TEST(VmdkMemory, ABigDisksTablesAreNotAllHeld)
{
    DduTempDir Dir;
    constexpr uint64_t kcbTable = uint64_t(32) << 20; // the disk one table maps
    // At 2 KiB for every 32 MiB, the 256 GiB disk has 8192 tables, or 16 MiB, and the 1 TiB disk
    // has 32768, or 64 MiB. Holding them all would therefore exceed 4 MiB in either case.
    constexpr size_t kcbBound = 4 << 20;
    std::vector<uint8_t> const abGrain = pattern(64 << 10, 3);
    // Puts write i into table i * 27, at an entry that differs from table to table. Write 1 goes
    // to table 27, entry 1, which is 864 MiB + 64 KiB. The last, 299, goes to table 8073 of 8192,
    // so the whole series stays inside the 256 GiB disk.
    auto const offOf = [&](uint64_t i) { return i * 27 * kcbTable + (i % 512) * abGrain.size(); };
    std::string const strSparse = Dir / "sparse.vmdk";
    {
        size_t const cbBefore = heapInUse();
        Disk D;
        ASSERT_EQ(VDCreateBase(D, "VMDK", strSparse.c_str(), uint64_t(256) << 30, 0, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr, nullptr),
                  VINF_SUCCESS);
        for (uint64_t i = 0; i < 300; i++)
            ASSERT_EQ(VDWrite(D, offOf(i), abGrain.data(), abGrain.size()), VINF_SUCCESS) << i;
        // Tables given up and read again see their new entries.
        std::vector<uint8_t> abRead(abGrain.size());
        // Starts again at the first table only after all 300 were written, so the early ones are
        // the likeliest to have been given up in between.
        for (uint64_t i = 0; i < 300; i++)
        {
            ASSERT_EQ(VDRead(D, offOf(i), abRead.data(), abRead.size()), VINF_SUCCESS) << i;
            EXPECT_TRUE(abRead == abGrain) << i;
        }
        // Measured while D is still open, because closing it would release the very memory the
        // bound is about. The read buffer of 64 KiB is part of the figure.
        EXPECT_LT(heapInUse() - cbBefore, kcbBound) << "created and written";
    }
    {
        size_t const cbBefore = heapInUse();
        Disk D;
        // A fresh open has no tables left over from writing, so this pass depends on what reached
        // the file.
        ASSERT_EQ(VDOpen(D, "VMDK", strSparse.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        std::vector<uint8_t> abRead(abGrain.size());
        for (uint64_t i = 0; i < 300; i++)
        {
            ASSERT_EQ(VDRead(D, offOf(i), abRead.data(), abRead.size()), VINF_SUCCESS) << i;
            EXPECT_TRUE(abRead == abGrain) << i;
        }
        // Table 81 exists because write 3 used its entry 3. This reads entry 4, which no write
        // touched. The buffer still holds the pattern from the loop, so zeros prove that the read
        // filled it.
        ASSERT_EQ(VDRead(D, offOf(3) + abGrain.size(), abRead.data(), abRead.size()), VINF_SUCCESS);
        EXPECT_TRUE(std::all_of(abRead.begin(), abRead.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_LT(heapInUse() - cbBefore, kcbBound) << "opened and read";
    }
    // Only this step depends on qemu-img. The memory bounds and the read-back run without it.
    if (haveQemuImg())
        expectCheckClean(strSparse);

    std::string const strStream = Dir / "stream.vmdk";
    uint64_t const cbStream = uint64_t(1) << 40;
    {
        size_t const cbBefore = heapInUse();
        Disk D;
        ASSERT_EQ(VDCreateBase(D, "VMDK", strStream.c_str(), cbStream, VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED, nullptr,
                               nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                  VINF_SUCCESS);
        // A stream takes grains in ascending order only, so the three writes go to the start, the
        // middle and the last 64 KiB of the disk. They fall in tables 0, 16384 and 32767, with
        // long runs of unused tables between them.
        ASSERT_EQ(VDWrite(D, 0, abGrain.data(), abGrain.size()), VINF_SUCCESS);
        ASSERT_EQ(VDWrite(D, cbStream / 2, abGrain.data(), abGrain.size()), VINF_SUCCESS);
        ASSERT_EQ(VDWrite(D, cbStream - abGrain.size(), abGrain.data(), abGrain.size()), VINF_SUCCESS);
        EXPECT_LT(heapInUse() - cbBefore, kcbBound) << "stream written";
    }
    Disk D;
    // The writer's scope has ended, so the stream is complete in the file before it is opened for
    // reading.
    ASSERT_EQ(VDOpen(D, "VMDK", strStream.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    std::vector<uint8_t> abRead(abGrain.size());
    for (uint64_t off : {uint64_t(0), cbStream / 2, cbStream - abGrain.size()})
    {
        ASSERT_EQ(VDRead(D, off, abRead.data(), abRead.size()), VINF_SUCCESS) << off;
        EXPECT_TRUE(abRead == abGrain) << off;
    }
}

// Goes round in a circle: qemu-img makes a stream from raw data, we read it and write our own
// stream from it, and both qemu-img and our reader compare that with the original.
TEST(VmdkInterop, StreamOptimizedBothWays)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    DduTempDir Dir;
    std::string const strRaw = Dir / "src.img", strForeign = Dir / "foreign.vmdk", strOurs = Dir / "ours.vmdk";
    std::vector<uint8_t> const abData = pattern(3 << 20, 9);
    {
        FILE *pFile = fopen(strRaw.c_str(), "wb");
        ASSERT_TRUE(pFile);
        fwrite(abData.data(), 1, abData.size(), pFile);
        fclose(pFile);
    }
    int iStatus = -1;
    std::string strOut = runCommand("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized '" + strRaw + "' '"
                                        + strForeign + "'",
                                    &iStatus);
    ASSERT_EQ(iStatus, 0) << strOut;
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, "VMDK", strForeign.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        std::vector<uint8_t> abRead(abData.size());
        ASSERT_EQ(VDRead(D, 0, abRead.data(), abRead.size()), VINF_SUCCESS);
        EXPECT_TRUE(abRead == abData);
        // The open passed no image flags, so the stream-optimized flag has to come from what the
        // backend recognised in the foreign file.
        unsigned fFlags = 0;
        VDGetImageFlags(D, 0, &fFlags);
        EXPECT_TRUE(fFlags & VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED);
        // Written by us, strictly forward.
        Disk S;
        ASSERT_EQ(VDCopy(D, 0, S, "VMDK", strOurs.c_str(), false, 0, VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED, nullptr, 0,
                         nullptr, nullptr, nullptr),
                  VINF_SUCCESS);
        uint8_t abSector[512] = {};
        // The copy has already passed the first grain, and S is still open as a stream. Going back
        // to sector 0 must be refused even for a sector of zeros.
        EXPECT_EQ(VDWrite(S, 0, abSector, sizeof(abSector)), VERR_VD_VMDK_INVALID_WRITE);
    }
    expectCheckClean(strOurs);
    strOut = runCommand("qemu-img compare '" + strOurs + "' '" + strRaw + "'", &iStatus);
    EXPECT_EQ(iStatus, 0) << strOut;
    Disk D;
    ASSERT_EQ(VDOpen(D, "VMDK", strOurs.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    std::vector<uint8_t> abRead(abData.size());
    ASSERT_EQ(VDRead(D, 0, abRead.data(), abRead.size()), VINF_SUCCESS);
    EXPECT_TRUE(abRead == abData);
}

/**
 * Grains of every kind through the stream writer (its compression runs on several threads and
 * stores what does not shrink): compressible, random, zero, random only at the start, written in
 * pieces with a gap and out of order, and a partial last grain. Another reader sees the same
 * disk, the file is clean, and the grain still being gathered reads back as written.
 */
TEST(VmdkInterop, StreamGrainsOfEveryKindReadTheSameElsewhere)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    // 300 grains of 65536 bytes plus 4096 make 19664896 bytes, so the disk's last grain has data
    // for only a sixteenth of its length.
    constexpr size_t cbGrain = 64 << 10, cGrains = 300;
    constexpr size_t cbDisk = cGrains * cbGrain + 4096; // a partial grain at the end
    DduTempDir Dir;
    std::string const strRaw = Dir / "same.img", strOurs = Dir / "ours.vmdk";
    std::vector<uint8_t> abDisk(cbDisk, 0);
    std::vector<uint8_t> const abPattern = pattern(cbDisk, 5);
    // A fixed seed gives the same bytes on every run. The state wraps at 32 bits, and the top byte
    // is used because the low bits of such a generator repeat after short periods.
    uint32_t uRand = 12345;
    auto const randomByte = [&uRand] { return uint8_t((uRand = uRand * 1664525u + 1013904223u) >> 24); };
    for (size_t iGrain = 0; iGrain < cGrains; iGrain++)
    {
        uint8_t *const pb = &abDisk[iGrain * cbGrain];
        // The kind goes by the remainder of 5 and writing in pieces by the remainder of 7. As 5
        // and 7 share no factor, every kind also gets written in pieces: grains 6, 13, 20, 27 and
        // 34 are of kinds 1, 3, 0, 2 and 4.
        switch (iGrain % 5)
        {
            case 0: memcpy(pb, &abPattern[iGrain * cbGrain], cbGrain); break;
            case 1: for (size_t i = 0; i < cbGrain; i++) pb[i] = randomByte(); break;
            case 2: break; // zeros
            // Only the first 8 KiB of 64 are random, so judging the grain by its beginning alone
            // would give the wrong answer about whether it shrinks.
            case 3:
                memcpy(pb, &abPattern[iGrain * cbGrain], cbGrain);
                for (size_t i = 0; i < 8192; i++)
                    pb[i] = randomByte();
                break;
            // One byte in 64 is set and the rest stay zero. No grain of this kind has a number
            // divisible by 256, so the stored byte is never 0 and the grain never turns into a
            // zero one.
            case 4: for (size_t i = 0; i < cbGrain; i += 64) pb[i] = uint8_t(iGrain); break;
        }
    }
    memcpy(&abDisk[cGrains * cbGrain], abPattern.data(), 4096);
    {
        Disk D;
        ASSERT_EQ(VDCreateBase(D, "VMDK", strOurs.c_str(), cbDisk, VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED, nullptr,
                               nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                  VINF_SUCCESS);
        for (size_t iGrain = 0; iGrain < cGrains; iGrain++)
        {
            uint8_t const *const pb = &abDisk[iGrain * cbGrain];
            if (iGrain % 7 != 6)
            {
                ASSERT_EQ(VDWrite(D, iGrain * cbGrain, pb, cbGrain), VINF_SUCCESS) << iGrain;
                continue;
            }
            // In pieces: the end first, then the start, leaving a gap, then part of the gap.
            uint64_t const off = iGrain * cbGrain;
            // The pieces cover 49152 to 65535, 0 to 4095 and 20480 to 24575. Order is free within
            // the grain being gathered; it is only between grains that the stream must move
            // forward.
            ASSERT_EQ(VDWrite(D, off + 49152, pb + 49152, 16384), VINF_SUCCESS);
            ASSERT_EQ(VDWrite(D, off, pb, 4096), VINF_SUCCESS);
            ASSERT_EQ(VDWrite(D, off + 20480, pb + 20480, 4096), VINF_SUCCESS);
            std::vector<uint8_t> abBack(cbGrain);
            // Read before the next grain is begun, so the answer has to come from the grain still
            // in memory. The two stretches not written, 4096 to 20479 and 24576 to 49151, must
            // read as zeros.
            ASSERT_EQ(VDRead(D, off, abBack.data(), cbGrain), VINF_SUCCESS);
            std::vector<uint8_t> abExpected(cbGrain, 0);
            memcpy(&abExpected[0], pb, 4096);
            memcpy(&abExpected[20480], pb + 20480, 4096);
            memcpy(&abExpected[49152], pb + 49152, 16384);
            ASSERT_TRUE(abBack == abExpected) << iGrain;
            // Must follow the copies above, since pb points into abDisk. Without it abDisk would
            // keep source bytes that were never written, and the comparisons further down would
            // fail.
            memcpy(&abDisk[off], abExpected.data(), cbGrain); // what the disk now holds
        }
        // Completes the disk with a write shorter than a grain that ends exactly at the disk's
        // end.
        ASSERT_EQ(VDWrite(D, cGrains * cbGrain, &abDisk[cGrains * cbGrain], 4096), VINF_SUCCESS);
    }
    {
        // Written only now because the loop above changes abDisk wherever a grain was left with
        // gaps.
        FILE *pFile = fopen(strRaw.c_str(), "wb");
        ASSERT_TRUE(pFile);
        fwrite(abDisk.data(), 1, abDisk.size(), pFile);
        fclose(pFile);
    }
    expectCheckClean(strOurs);
    int iStatus = -1;
    std::string const strOut = runCommand("qemu-img compare '" + strOurs + "' '" + strRaw + "'", &iStatus);
    EXPECT_EQ(iStatus, 0) << strOut;
    Disk D;
    ASSERT_EQ(VDOpen(D, "VMDK", strOurs.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    std::vector<uint8_t> abRead(abDisk.size());
    ASSERT_EQ(VDRead(D, 0, abRead.data(), abRead.size()), VINF_SUCCESS);
    EXPECT_TRUE(abRead == abDisk);
    // Random grains are stored, the others shrink: the file is well below the data's size.
    struct stat St;
    ASSERT_EQ(stat(strOurs.c_str(), &St), 0);
    // The 60 random grains take at most 3932160 bytes of data, while the bound is 9832448. That
    // leaves room for the compressed grains and the metadata, but not for storing everything as it
    // is.
    EXPECT_LT(uint64_t(St.st_size), uint64_t(cbDisk) / 2);
}

/**
 * An I/O table like an archive's: files open for reading or for writing, never both; writes and
 * reads move forward only; there is nothing to flush and no size to set.
 */
class ForwardOnlyIo
{
public:
    // The callbacks are lambdas without captures, as plain function pointers require, so they
    // reach this object through pvUser and the open file through pStorage. The table holds the
    // address of this object and its members: it must not be copied or moved, and has to outlive
    // each disk opened over it. The tests declare it before those disks.
    ForwardOnlyIo()
    {
        m_Io.cbSize = sizeof(m_Io);
        m_Io.enmInterface = VDINTERFACETYPE_IO;
        m_Io.pfnOpen = [](void *pvUser, const char *pszLocation, uint32_t fOpen, PFNVDCOMPLETED, void **ppStorage) {
            uint32_t const fAccess = fOpen & RTFILE_O_ACCESS_MASK;
            if (fAccess == RTFILE_O_READWRITE)
                return self(pvUser)->refuse();
            // O_EXCL makes creation fail when the file already exists, which is reported as
            // VERR_ACCESS_DENIED like other failures except a missing file. *ppStorage is set only
            // on success.
            int const fd = fAccess == RTFILE_O_WRITE ? ::open(pszLocation, O_WRONLY | O_CREAT | O_EXCL, 0600)
                                                     : ::open(pszLocation, O_RDONLY);
            if (fd < 0)
                return errno == ENOENT ? VERR_FILE_NOT_FOUND : VERR_ACCESS_DENIED;
            *ppStorage = new Stream{fd, 0};
            return VINF_SUCCESS;
        };
        // Frees the Stream that pfnOpen allocated, so a handle must be closed exactly once and not
        // used afterwards.
        m_Io.pfnClose = [](void *, void *pStorage) {
            ::close(stream(pStorage)->fd);
            delete stream(pStorage);
            return VINF_SUCCESS;
        };
        m_Io.pfnDelete = [](void *, const char *pszLocation) {
            return unlink(pszLocation) == 0 ? VINF_SUCCESS : VERR_FILE_NOT_FOUND;
        };
        m_Io.pfnGetSize = [](void *, void *pStorage, uint64_t *pcb) {
            // Seeking moves the descriptor's own position, but reads and writes here pass explicit
            // offsets and the forward rule looks at offNext, so asking for the size does not count
            // as a step.
            off_t const cb = lseek(stream(pStorage)->fd, 0, SEEK_END);
            *pcb = uint64_t(cb);
            return cb < 0 ? VERR_NOT_SUPPORTED : VINF_SUCCESS;
        };
        m_Io.pfnSetSize = [](void *pvUser, void *, uint64_t) { return self(pvUser)->refuse(); };
        m_Io.pfnWriteSync = [](void *pvUser, void *pStorage, uint64_t off, const void *pv, size_t cb, size_t *pcb) {
            Stream *pStream = stream(pStorage);
            // Skipping ahead is allowed, going back is not. With offNext at 4096, a write at 8192
            // is accepted and leaves a hole, while one at 512 is refused and counted.
            if (off < pStream->offNext)
                return self(pvUser)->refuse();
            // The position moves on even if the write below fails. A failed pwrite gives -1, which
            // becomes the largest size_t, differs from cb and so ends as VERR_DISK_FULL.
            pStream->offNext = off + cb;
            *pcb = size_t(pwrite(pStream->fd, pv, cb, off_t(off)));
            return *pcb == cb ? VINF_SUCCESS : VERR_DISK_FULL;
        };
        m_Io.pfnReadSync = [](void *pvUser, void *pStorage, uint64_t off, void *pv, size_t cb, size_t *pcb) {
            Stream *pStream = stream(pStorage);
            if (off < pStream->offNext)
                return self(pvUser)->refuse();
            ssize_t const cbRead = pread(pStream->fd, pv, cb, off_t(off));
            if (cbRead < 0)
                return VERR_ACCESS_DENIED; // a write-only file
            // Advances by what was really read, so a short read at the end of the file leaves the
            // position there. It still returns success, and the caller learns the length from
            // *pcb. Reading the same bytes twice is refused.
            pStream->offNext = off + size_t(cbRead);
            *pcb = size_t(cbRead);
            return VINF_SUCCESS;
        };
        // Does not go through refuse(), so an attempt to flush leaves cRefused unchanged.
        m_Io.pfnFlushSync = [](void *, void *) { return VERR_NOT_IMPLEMENTED; };
        // Passing this as the user pointer is what makes self() work. The check is an EXPECT
        // because a fatal assertion returns from its function, which GoogleTest does not support
        // in a constructor.
        EXPECT_EQ(VDInterfaceAdd(&m_If, "forward", VDINTERFACETYPE_IO, &m_Io, this, &m_pIfs), VINF_SUCCESS);
    }
    PVDINTERFACE ifs() const { return m_pIfs; }
    /** Calls the table refused: a backward step, a read-and-write open, a size change. */
    unsigned cRefused = 0;

private:
    // One per open file. offNext is the lowest offset the next read or write may use, starting at
    // 0.
    struct Stream
    {
        int fd;
        uint64_t offNext;
    };
    static ForwardOnlyIo *self(void *pvUser) { return static_cast<ForwardOnlyIo *>(pvUser); }
    static Stream *stream(void *pStorage) { return static_cast<Stream *>(pStorage); }
    // Returns the status as well as counting, so a callback can refuse in a single return
    // statement.
    int refuse()
    {
        cRefused++;
        return VERR_NOT_SUPPORTED;
    }

    VDINTERFACEIO m_Io = {};
    VDINTERFACE m_If = {};
    PVDINTERFACE m_pIfs = nullptr;
};

// The diff's 300000 bytes begin at 2 MiB + 1000, inside the base's 1 MiB to 4 MiB and off any
// sector boundary, so the exported stream has to merge both images.
TEST(VmdkStreaming, QdiChainExportedForwardOnlyIsAStreamOptimizedFile)
{
    DduTempDir Dir;
    std::string const strBase = Dir / "base.qdi", strDiff = Dir / "diff.qdi", strRaw = Dir / "same.img",
                      strOut = Dir / "export.vmdk";
    std::vector<uint8_t> const abA = pattern(3 << 20, 1), abB = pattern(300000, 2);
    Disk Src;
    ASSERT_EQ(VDCreateBase(Src, "QDI", strBase.c_str(), 10 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                           nullptr),
              VINF_SUCCESS);
    ASSERT_EQ(VDWrite(Src, 1 << 20, abA.data(), abA.size()), VINF_SUCCESS);
    ASSERT_EQ(VDCreateDiff(Src, "QDI", strDiff.c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              VINF_SUCCESS);
    ASSERT_EQ(VDWrite(Src, (2 << 20) + 1000, abB.data(), abB.size()), VINF_SUCCESS);
    {
        Disk R;
        ASSERT_EQ(VDCopy(Src, VD_LAST_IMAGE, R, "RAW", strRaw.c_str(), false, 0, 0, nullptr, 0, nullptr, nullptr,
                         nullptr),
                  VINF_SUCCESS);
    }

    ForwardOnlyIo Io;
    // Formats that patch metadata behind their data cannot be written forward.
    for (auto [pszBackend, fFlags] : {std::pair{"QDI", 0u}, std::pair{"VMDK", 0u}})
    {
        Disk T;
        EXPECT_EQ(VDCopy(Src, VD_LAST_IMAGE, T, pszBackend, (Dir / "refused").c_str(), false, 0, fFlags, nullptr,
                         VD_OPEN_FLAGS_SEQUENTIAL, nullptr, Io.ifs(), nullptr),
                  VERR_NOT_SUPPORTED)
            << pszBackend;
    }
    {
        Disk T;
        ASSERT_EQ(VDCopy(Src, VD_LAST_IMAGE, T, "VMDK", strOut.c_str(), false, 0, VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED,
                         nullptr, VD_OPEN_FLAGS_SEQUENTIAL, nullptr, Io.ifs(), nullptr),
                  VINF_SUCCESS);
        // Closed explicitly because finishing the stream can fail too, and the destructor would
        // give no status to check. It also brings the writes made at closing into the count below.
        EXPECT_EQ(VDCloseAll(T), VINF_SUCCESS);
    }
    // The counter is never reset, so it also covers the two refused copies: they were turned down
    // without the table having to refuse a call.
    EXPECT_EQ(Io.cRefused, 0u);
    // The export and its forward-only count have been checked by now; just the outside reader's
    // view is skipped.
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    std::string const strInfo = runCommand("qemu-img info '" + strOut + "'");
    EXPECT_NE(strInfo.find("create type: streamOptimized"), std::string::npos) << strInfo;
    expectCheckClean(strOut);
    int iStatus = -1;
    std::string const strCmp = runCommand("qemu-img compare '" + strOut + "' '" + strRaw + "'", &iStatus);
    EXPECT_EQ(iStatus, 0) << strCmp;
}

// Reads the whole disk in one call, as seen from the last image. The vector begins as zeros and a
// failed read is only a non-fatal failure, so callers still get a buffer of full size to compare.
std::vector<uint8_t> readAll(PVDISK pDisk)
{
    std::vector<uint8_t> ab(VDGetSize(pDisk, VD_LAST_IMAGE));
    EXPECT_EQ(VDRead(pDisk, 0, ab.data(), ab.size()), VINF_SUCCESS);
    return ab;
}

TEST(VmdkStreaming, ForwardOnlyImportsAndWhatTheyRefuse)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    DduTempDir Dir;
    std::string const strRaw = Dir / "src.img", strForeign = Dir / "foreign.vmdk", strOurs = Dir / "ours.vmdk";
    std::vector<uint8_t> abDisk(6 << 20, 0);
    {
        std::vector<uint8_t> const abA = pattern(200000, 3), abB = pattern(70000, 4);
        // Data lies at 4096 to 204095 and from 5 MiB on for 70000 bytes, so the importers meet a
        // long empty stretch between two used ones.
        std::copy(abA.begin(), abA.end(), abDisk.begin() + 4096);
        std::copy(abB.begin(), abB.end(), abDisk.begin() + (5 << 20));
        FILE *pFile = fopen(strRaw.c_str(), "wb");
        ASSERT_TRUE(pFile);
        fwrite(abDisk.data(), 1, abDisk.size(), pFile);
        fclose(pFile);
    }
    int iStatus = -1;
    std::string strOut = runCommand("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized '" + strRaw + "' '"
                                        + strForeign + "'",
                                    &iStatus);
    ASSERT_EQ(iStatus, 0) << strOut;
    {
        Disk Raw, S;
        ASSERT_EQ(VDOpen(Raw, "RAW", strRaw.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        ASSERT_EQ(VDCopy(Raw, 0, S, "VMDK", strOurs.c_str(), false, 0, VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED, nullptr,
                         0, nullptr, nullptr, nullptr),
                  VINF_SUCCESS);
    }
    unsigned const fForward = VD_OPEN_FLAGS_SEQUENTIAL | VD_OPEN_FLAGS_READONLY;
    for (const std::string &strFile : {strForeign, strOurs, strRaw})
    {
        SCOPED_TRACE(strFile);
        // A new table for each file, so its count starts at 0 and the exact figure expected below
        // holds.
        ForwardOnlyIo Io;
        std::string const strQdi = strFile + ".qdi";
        {
            Disk From, To;
            ASSERT_EQ(VDOpen(From, strFile == strRaw ? "RAW" : "VMDK", strFile.c_str(), fForward, Io.ifs()),
                      VINF_SUCCESS);
            // Only the source is forward-only. The QDI target uses ordinary I/O, since that format
            // cannot be written forward.
            ASSERT_EQ(VDCopy(From, 0, To, "QDI", strQdi.c_str(), false, 0, 0, nullptr, 0, nullptr, nullptr, nullptr),
                      VINF_SUCCESS);
            // Reads the target rather than the source, which has been consumed by the copy.
            EXPECT_TRUE(readAll(To) == abDisk);
            uint8_t abSector[512];
            // One step back after the import. For the RAW file the expected count of exactly 1
            // also shows that the copy itself never went backwards.
            int const rcBack = VDRead(From, 0, abSector, sizeof(abSector));
            if (strFile == strRaw)
                EXPECT_EQ(Io.cRefused, 1u); // a RAW file has no stream state: the table refuses
            else
                EXPECT_EQ(rcBack, VERR_VD_VMDK_INVALID_STATE);
        }
        Disk Q;
        // Opened anew after both disks are gone, to show that the imported data is in the file and
        // not just in the writer's memory.
        ASSERT_EQ(VDOpen(Q, "QDI", strQdi.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        EXPECT_TRUE(readAll(Q) == abDisk);
    }

    // A grain behind a higher one: the first two grain markers of our stream swap places.
    {
        std::vector<uint8_t> ab;
        FILE *pFile = fopen(strOurs.c_str(), "rb");
        ASSERT_TRUE(pFile);
        // The buffer is made larger than this stream of a 6 MiB disk can need, then cut to the
        // number of bytes read.
        ab.resize(size_t(32) << 20);
        ab.resize(fread(ab.data(), 1, ab.size(), pFile));
        fclose(pFile);
        uint64_t uOverHead, uLba0, uLba1;
        uint32_t cb0;
        // Byte 64 of the header holds the start of the grain data in 512-byte sectors, hence the
        // multiplication.
        memcpy(&uOverHead, &ab[64], 8);
        size_t const off0 = size_t(uOverHead * 512);
        memcpy(&uLba0, &ab[off0], 8);
        memcpy(&cb0, &ab[off0 + 8], 4);
        // A marker is 8 bytes of disk sector and 4 of data size, followed by the data and padded
        // to a full sector. With 1000 bytes of data, (12 + 1000 + 511) / 512 * 512 gives 1024,
        // where the next marker starts.
        size_t const off1 = off0 + (12 + cb0 + 511) / 512 * 512;
        memcpy(&uLba1, &ab[off1], 8);
        // Makes sure two ascending positions were found before they are exchanged. Only the
        // positions swap: each size stays with its own data, so both grains remain readable and
        // the order is the single thing wrong.
        ASSERT_LT(uLba0, uLba1);
        memcpy(&ab[off0], &uLba1, 8);
        memcpy(&ab[off1], &uLba0, 8);
        pFile = fopen((Dir / "swapped.vmdk").c_str(), "wb");
        fwrite(ab.data(), 1, ab.size(), pFile);
        fclose(pFile);
        ForwardOnlyIo Io;
        Disk D;
        ASSERT_EQ(VDOpen(D, "VMDK", (Dir / "swapped.vmdk").c_str(), fForward, Io.ifs()), VINF_SUCCESS);
        std::vector<uint8_t> abRead(abDisk.size());
        // The open succeeds because the header is intact. The wrong order shows only once the read
        // arrives at the second marker.
        EXPECT_EQ(VDRead(D, 0, abRead.data(), abRead.size()), VERR_VD_VMDK_INVALID_FORMAT);
    }

    // Data out of disk order in formats with a map: refused at the forward open.
    for (const char *pszBackend : {"QDI", "VMDK"})
    {
        SCOPED_TRACE(pszBackend);
        std::string const strFile = Dir / (std::string("reversed.") + pszBackend);
        {
            Disk D;
            ASSERT_EQ(VDCreateBase(D, pszBackend, strFile.c_str(), 4 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                   nullptr, nullptr),
                      VINF_SUCCESS);
            std::vector<uint8_t> const ab = pattern(1 << 20, 5);
            // The upper megabyte is written first, so the data for the disk's start ends up behind
            // it in the file.
            ASSERT_EQ(VDWrite(D, 2 << 20, ab.data(), ab.size()), VINF_SUCCESS);
            ASSERT_EQ(VDWrite(D, 0, ab.data(), ab.size()), VINF_SUCCESS);
        }
        Disk D;
        // No I/O table is passed, so the refusal comes from the backend's own look at its map and
        // not from ForwardOnlyIo.
        EXPECT_EQ(VDOpen(D, pszBackend, strFile.c_str(), fForward, nullptr), VERR_NOT_SUPPORTED);
    }
}

TEST(VmdkInterop, ForeignSparseGainsUuidOnlyOnReadWriteOpen)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    DduTempDir Dir;
    std::string const strFile = Dir / "q.vmdk";
    int iStatus = -1;
    std::string const strOut = runCommand("qemu-img create -f vmdk '" + strFile + "' 4M", &iStatus);
    ASSERT_EQ(iStatus, 0) << strOut;
    // Outlives both scopes, because the value seen at the read-write open is compared with the one
    // read back at the end.
    RTUUIDVALUE Uuid;
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, "VMDK", strFile.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        VDGetUuid(D, 0, &Uuid);
        EXPECT_TRUE(RTUuidIsNull(&Uuid));
    }
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, "VMDK", strFile.c_str(), 0, nullptr), VINF_SUCCESS);
        VDGetUuid(D, 0, &Uuid);
        EXPECT_FALSE(RTUuidIsNull(&Uuid));
        std::vector<uint8_t> const abData = pattern(100000, 5);
        // Ordinary data goes in after the UUID was added, so the check that follows covers a
        // foreign file changed in both ways.
        ASSERT_EQ(VDWrite(D, 512, abData.data(), abData.size()), VINF_SUCCESS);
    }
    expectCheckClean(strFile);
    Disk D;
    ASSERT_EQ(VDOpen(D, "VMDK", strFile.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    RTUUIDVALUE Again;
    VDGetUuid(D, 0, &Again);
    // Equality shows that the UUID was stored in the file. One made up afresh at each open would
    // differ.
    EXPECT_EQ(RTUuidCompare(&Again, &Uuid), 0);
}

TEST(VmdkInterop, ForeignDiffWithoutParentUuidIsRefused)
{
    if (!haveQemuImg())
        GTEST_SKIP() << "qemu-img not installed";
    DduTempDir Dir;
    std::string const strBase = Dir / "b.vmdk", strDiff = Dir / "d.vmdk";
    int iStatus = -1;
    runCommand("qemu-img create -f vmdk '" + strBase + "' 4M", &iStatus);
    std::string const strOut =
        runCommand("qemu-img create -f vmdk -b '" + strBase + "' -F vmdk '" + strDiff + "'", &iStatus);
    ASSERT_EQ(iStatus, 0) << strOut;
    Disk D;
    ASSERT_EQ(VDOpen(D, "VMDK", strBase.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    // The diff is opened on top of the base in the same container. Its file names a parent but
    // carries no parent UUID to match against it, and that missing value is the error expected.
    EXPECT_EQ(VDOpen(D, "VMDK", strDiff.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VERR_VD_VMDK_VALUE_NOT_FOUND);
}

} // namespace

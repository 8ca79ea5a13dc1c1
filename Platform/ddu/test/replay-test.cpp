// Crash consistency: a storage behind the caller's I/O interface records every write, size
// change and flush of an editing session. Each flush point's state, plus subsets of the writes
// that followed it before the next flush, is replayed onto a copy; every copy must open, read
// each 64 KiB piece as either the old or the new content, and show what an earlier VDFlush
// made durable.
#include "ddu-test-util.h"

#include <rt/file.h>

#include <cstring>
#include <functional>
#include <map>

namespace {

constexpr uint64_t kDisk = 4ull * 1024 * 1024;
/** The unit of the checks: a VMDK grain, and a divisor of the QDI block. */
constexpr size_t kPiece = 64 * 1024;

/** In-memory files behind the I/O interface; while recording, every change is logged. */
class MemStorage
{
public:
    struct Op
    {
        enum Kind
        {
            Write,
            SetSize,
            Flush,
        } enmKind;
        std::string strFile;
        uint64_t off;
        std::vector<uint8_t> abData;
    };

    std::map<std::string, std::vector<uint8_t>> Files;
    std::vector<Op> aLog;
    bool fRecording = false;

    MemStorage()
    {
        m_Io.cbSize = sizeof(m_Io);
        m_Io.enmInterface = VDINTERFACETYPE_IO;
        m_Io.pfnOpen = ioOpen;
        m_Io.pfnClose = [](void *, void *pStorage) {
            delete static_cast<std::string *>(pStorage);
            return VINF_SUCCESS;
        };
        m_Io.pfnDelete = [](void *pvUser, const char *pszLocation) {
            return self(pvUser)->Files.erase(pszLocation) ? VINF_SUCCESS : VERR_FILE_NOT_FOUND;
        };
        m_Io.pfnGetSize = [](void *pvUser, void *pStorage, uint64_t *pcb) {
            *pcb = self(pvUser)->file(pStorage).size();
            return VINF_SUCCESS;
        };
        m_Io.pfnSetSize = [](void *pvUser, void *pStorage, uint64_t cb) {
            self(pvUser)->apply(Op{Op::SetSize, name(pStorage), cb, {}});
            return VINF_SUCCESS;
        };
        m_Io.pfnWriteSync = [](void *pvUser, void *pStorage, uint64_t off, const void *pv, size_t cb, size_t *pcb) {
            auto const *pb = static_cast<const uint8_t *>(pv);
            self(pvUser)->apply(Op{Op::Write, name(pStorage), off, std::vector<uint8_t>(pb, pb + cb)});
            *pcb = cb;
            return VINF_SUCCESS;
        };
        m_Io.pfnReadSync = [](void *pvUser, void *pStorage, uint64_t off, void *pv, size_t cb, size_t *pcb) {
            std::vector<uint8_t> const &ab = self(pvUser)->file(pStorage);
            *pcb = off < ab.size() ? std::min<size_t>(cb, size_t(ab.size() - off)) : 0;
            memcpy(pv, ab.data() + std::min<size_t>(size_t(off), ab.size()), *pcb);
            return VINF_SUCCESS;
        };
        m_Io.pfnFlushSync = [](void *pvUser, void *pStorage) {
            self(pvUser)->apply(Op{Op::Flush, name(pStorage), 0, {}});
            return VINF_SUCCESS;
        };
        EXPECT_EQ(VDInterfaceAdd(&m_If, "io", VDINTERFACETYPE_IO, &m_Io, this, &m_pIfs), VINF_SUCCESS);
    }
    MemStorage(const MemStorage &) = delete;
    MemStorage &operator=(const MemStorage &) = delete;

    PVDINTERFACE ifs() const { return m_pIfs; }

    /** Carries out one change on the files (and logs it while recording). */
    void apply(const Op &O)
    {
        if (fRecording)
            aLog.push_back(O);
        std::vector<uint8_t> &ab = Files[O.strFile];
        if (O.enmKind == Op::SetSize)
            ab.resize(size_t(O.off));
        else if (O.enmKind == Op::Write)
        {
            if (ab.size() < O.off + O.abData.size())
                ab.resize(size_t(O.off + O.abData.size()));
            std::copy(O.abData.begin(), O.abData.end(), ab.begin() + long(O.off));
        }
    }

private:
    static MemStorage *self(void *pvUser) { return static_cast<MemStorage *>(pvUser); }
    static const std::string &name(void *pStorage) { return *static_cast<std::string *>(pStorage); }
    std::vector<uint8_t> &file(void *pStorage) { return Files[name(pStorage)]; }

    static int ioOpen(void *pvUser, const char *pszLocation, uint32_t fOpen, PFNVDCOMPLETED, void **ppStorage)
    {
        MemStorage *pThis = self(pvUser);
        bool const fExists = pThis->Files.count(pszLocation) != 0;
        uint64_t const fAction = fOpen & RTFILE_O_ACTION_MASK;
        if (fAction == RTFILE_O_CREATE && fExists)
            return VERR_ALREADY_EXISTS;
        if (fAction == RTFILE_O_OPEN && !fExists)
            return VERR_FILE_NOT_FOUND;
        pThis->Files[pszLocation];
        *ppStorage = new std::string(pszLocation);
        return VINF_SUCCESS;
    }

    VDINTERFACEIO m_Io = {};
    VDINTERFACE m_If = {};
    PVDINTERFACE m_pIfs = nullptr;
};

/** One write of the recorded session; no two share a piece. */
struct Region
{
    uint64_t off;
    size_t cb;
};
/**
 * In place over old data, into a new block (partly, then a second spot of it after it was
 * mapped), a whole new block, an unaligned spot, and across a grain edge in old data.
 */
const Region g_aRegions[] = {
    {0, kPiece},
    {1024 * 1024 + 4096, 8192},
    {1024 * 1024 + 512 * 1024, 4096},
    {2 * 1024 * 1024, 1024 * 1024},
    {3 * 1024 * 1024 + 100000, 5000},
    {512 * 1024 - 2048, 4096},
};
/** The session: which regions are written before each VDFlush (the last one is VDClose's). */
const std::vector<std::vector<size_t>> g_aEpochs = {{0, 1}, {2, 3}, {4, 5}};

std::vector<uint8_t> oldDisk()
{
    std::vector<uint8_t> ab(kDisk, 0);
    std::vector<uint8_t> const abOld = pattern(1024 * 1024, 0x11);
    std::copy(abOld.begin(), abOld.end(), ab.begin());
    return ab;
}

std::vector<uint8_t> newDisk()
{
    std::vector<uint8_t> ab = oldDisk();
    for (size_t i = 0; i < std::size(g_aRegions); i++)
    {
        std::vector<uint8_t> const abNew = pattern(g_aRegions[i].cb, uint8_t(0x40 + i));
        std::copy(abNew.begin(), abNew.end(), ab.begin() + long(g_aRegions[i].off));
    }
    return ab;
}

/** Subsets of n writes: all of them when few, else a fixed selection (none, all, each alone, all but each, and some mixed). */
std::vector<std::vector<bool>> subsetsOf(size_t n)
{
    std::vector<std::vector<bool>> aSets;
    if (n <= 5)
    {
        for (uint32_t uMask = 0; uMask < (1u << n); uMask++)
        {
            std::vector<bool> af(n);
            for (size_t i = 0; i < n; i++)
                af[i] = (uMask >> i) & 1;
            aSets.push_back(af);
        }
        return aSets;
    }
    aSets.push_back(std::vector<bool>(n, false));
    aSets.push_back(std::vector<bool>(n, true));
    for (size_t i = 0; i < n; i++)
    {
        std::vector<bool> afOne(n, false), afAllBut(n, true);
        afOne[i] = true;
        afAllBut[i] = false;
        aSets.push_back(afOne);
        aSets.push_back(afAllBut);
    }
    uint32_t uSeed = 12345;
    for (int iSet = 0; iSet < 8; iSet++)
    {
        std::vector<bool> af(n);
        for (size_t i = 0; i < n; i++)
        {
            uSeed = uSeed * 1103515245 + 12345;
            af[i] = (uSeed >> 16) & 1;
        }
        aSets.push_back(af);
    }
    return aSets;
}

class ReplayTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(ReplayTest, EveryCrashStateOpensAndReadsOldOrNewPerPiece)
{
    const char *pszFormat = GetParam();
    std::string const strFile = std::string("disk.") + pszFormat;
    std::vector<uint8_t> const abOld = oldDisk(), abNew = newDisk();

    // The old state, then the recorded session.
    MemStorage Rec;
    {
        Disk D;
        ASSERT_EQ(VDCreateBase(D, pszFormat, strFile.c_str(), kDisk, 0, nullptr, nullptr, nullptr, nullptr, 0,
                               Rec.ifs(), nullptr),
                  VINF_SUCCESS);
        ASSERT_EQ(VDWrite(D, 0, abOld.data(), 1024 * 1024), VINF_SUCCESS);
    }
    std::map<std::string, std::vector<uint8_t>> const Start = Rec.Files;
    /** Per region: the log length after which the VDFlush that made it durable had returned. */
    std::vector<size_t> acDurable(std::size(g_aRegions));
    Rec.fRecording = true;
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, pszFormat, strFile.c_str(), 0, Rec.ifs()), VINF_SUCCESS);
        for (size_t iEpoch = 0; iEpoch < g_aEpochs.size(); iEpoch++)
        {
            for (size_t iRegion : g_aEpochs[iEpoch])
                ASSERT_EQ(VDWrite(D, g_aRegions[iRegion].off, &abNew[g_aRegions[iRegion].off], g_aRegions[iRegion].cb),
                          VINF_SUCCESS);
            int const rc = iEpoch + 1 < g_aEpochs.size() ? VDFlush(D) : VDClose(D, false);
            ASSERT_EQ(rc, VINF_SUCCESS);
            for (size_t iRegion : g_aEpochs[iEpoch])
                acDurable[iRegion] = Rec.aLog.size();
        }
    }
    Rec.fRecording = false;
    ASSERT_EQ(Rec.aLog.back().enmKind, MemStorage::Op::Flush);

    // Flush points: the start, and after each flush in the log.
    std::vector<size_t> acFlushed = {0};
    for (size_t i = 0; i < Rec.aLog.size(); i++)
        if (Rec.aLog[i].enmKind == MemStorage::Op::Flush)
            acFlushed.push_back(i + 1);

    for (size_t iPoint = 0; iPoint < acFlushed.size(); iPoint++)
    {
        size_t const cDone = acFlushed[iPoint];
        size_t const cEnd = iPoint + 1 < acFlushed.size() ? acFlushed[iPoint + 1] - 1 : cDone;
        for (const std::vector<bool> &afTaken : subsetsOf(cEnd - cDone))
        {
            SCOPED_TRACE("after " + std::to_string(cDone) + " of " + std::to_string(Rec.aLog.size()) + " logged");
            MemStorage Copy;
            Copy.Files = Start;
            for (size_t i = 0; i < cDone; i++)
                Copy.apply(Rec.aLog[i]);
            for (size_t i = 0; i < afTaken.size(); i++)
                if (afTaken[i])
                    Copy.apply(Rec.aLog[cDone + i]);

            // Read-write: the open that recovers from the crash.
            Disk D;
            ASSERT_EQ(VDOpen(D, pszFormat, strFile.c_str(), 0, Copy.ifs()), VINF_SUCCESS);
            std::vector<uint8_t> abRead(kDisk);
            ASSERT_EQ(VDRead(D, 0, abRead.data(), abRead.size()), VINF_SUCCESS);
            for (uint64_t off = 0; off < kDisk; off += kPiece)
            {
                bool const fOld = memcmp(&abRead[off], &abOld[off], kPiece) == 0;
                bool const fNew = memcmp(&abRead[off], &abNew[off], kPiece) == 0;
                ASSERT_TRUE(fOld || fNew) << "piece at " << off << " is neither old nor new";
                for (size_t iRegion = 0; iRegion < std::size(g_aRegions); iRegion++)
                {
                    Region const &R = g_aRegions[iRegion];
                    bool const fDurable = acDurable[iRegion] <= cDone && R.off < off + kPiece && off < R.off + R.cb;
                    ASSERT_TRUE(fNew || !fDurable) << "piece at " << off << " lost a flushed write";
                }
            }
        }
    }
}

/**
 * Operations that move data but change no visible byte: every crash state, the writes after each
 * flush point taken in subsets, opens read-write (the diff on top while its file is there) and
 * shows exactly the disk from before.
 */
TEST(ReplayStructural, MergeCompactionAndMapRelocationKeepTheDiskAtEveryCrashPoint)
{
    constexpr uint64_t k1M = 1024 * 1024;
    struct Case
    {
        const char *pszName;
        bool fDiff;
        std::function<int(PVDISK)> Operation;
    };
    Case const aCases[] = {
        {"merge backward", true, [](PVDISK pDisk) { return VDMerge(pDisk, 1, 0, nullptr); }},
        {"merge forward", true, [](PVDISK pDisk) { return VDMerge(pDisk, 0, 1, nullptr); }},
        {"compaction", false, [](PVDISK pDisk) { return VDCompact(pDisk, VD_LAST_IMAGE, nullptr); }},
        {"map relocation", false,
         [](PVDISK pDisk) { return VDResize(pDisk, 300000 * k1M, nullptr, nullptr, nullptr); }},
    };
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        MemStorage Rec;
        std::vector<uint8_t> abDisk(kDisk, 0);
        {
            Disk D;
            ASSERT_EQ(VDCreateBase(D, "QDI", "base.qdi", kDisk, 0, nullptr, nullptr, nullptr, nullptr, 0, Rec.ifs(),
                                   nullptr),
                      VINF_SUCCESS);
            auto write = [&](uint64_t off, const std::vector<uint8_t> &ab) {
                std::copy(ab.begin(), ab.end(), abDisk.begin() + long(off));
                return VDWrite(D, off, ab.data(), ab.size());
            };
            // Blocks 0 to 3: data, data, zeroed again (compaction frees it), data in the last slot.
            ASSERT_EQ(write(0, pattern(k1M, 1)), VINF_SUCCESS);
            ASSERT_EQ(write(k1M, pattern(k1M, 2)), VINF_SUCCESS);
            ASSERT_EQ(write(2 * k1M, pattern(k1M, 3)), VINF_SUCCESS);
            ASSERT_EQ(write(3 * k1M, pattern(k1M, 4)), VINF_SUCCESS);
            ASSERT_EQ(write(2 * k1M, std::vector<uint8_t>(k1M, 0)), VINF_SUCCESS);
            if (C.fDiff)
            {
                ASSERT_EQ(VDCreateDiff(D, "QDI", "diff.qdi", 0, nullptr, nullptr, nullptr, 0, Rec.ifs(), nullptr),
                          VINF_SUCCESS);
                ASSERT_EQ(write(k1M + 4096, pattern(8192, 5)), VINF_SUCCESS);
                ASSERT_EQ(write(3 * k1M, pattern(k1M, 6)), VINF_SUCCESS);
            }
        }
        std::map<std::string, std::vector<uint8_t>> const Start = Rec.Files;
        Rec.fRecording = true;
        {
            Disk D;
            ASSERT_EQ(VDOpen(D, "QDI", "base.qdi", 0, Rec.ifs()), VINF_SUCCESS);
            if (C.fDiff)
            {
                ASSERT_EQ(VDOpen(D, "QDI", "diff.qdi", 0, Rec.ifs()), VINF_SUCCESS);
            }
            ASSERT_EQ(C.Operation(D), VINF_SUCCESS);
        }
        Rec.fRecording = false;

        std::vector<size_t> acFlushed = {0};
        for (size_t i = 0; i < Rec.aLog.size(); i++)
            if (Rec.aLog[i].enmKind == MemStorage::Op::Flush)
                acFlushed.push_back(i + 1);
        acFlushed.push_back(Rec.aLog.size());
        for (size_t iPoint = 0; iPoint + 1 < acFlushed.size(); iPoint++)
        {
            size_t const cDone = acFlushed[iPoint];
            size_t const cAfter = acFlushed[iPoint + 1] - cDone;
            for (const std::vector<bool> &afTaken : subsetsOf(cAfter))
            {
                SCOPED_TRACE("after " + std::to_string(cDone) + " of " + std::to_string(Rec.aLog.size()) + " logged");
                MemStorage Copy;
                Copy.Files = Start;
                for (size_t i = 0; i < cDone; i++)
                    Copy.apply(Rec.aLog[i]);
                for (size_t i = 0; i < afTaken.size(); i++)
                    if (afTaken[i])
                        Copy.apply(Rec.aLog[cDone + i]);
                Disk D;
                ASSERT_EQ(VDOpen(D, "QDI", "base.qdi", 0, Copy.ifs()), VINF_SUCCESS);
                if (C.fDiff)
                {
                    ASSERT_EQ(VDOpen(D, "QDI", "diff.qdi", 0, Copy.ifs()), VINF_SUCCESS);
                }
                std::vector<uint8_t> abRead(kDisk);
                ASSERT_EQ(VDRead(D, 0, abRead.data(), abRead.size()), VINF_SUCCESS);
                ASSERT_TRUE(abRead == abDisk);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReplayTest, ::testing::Values("QDI", "VMDK"),
                         [](const auto &Info) { return std::string(Info.param); });

} // namespace

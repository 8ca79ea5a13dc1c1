// Chains through the real interfaces: layered content, partial blocks, merges, copies, UUIDs.
#include "ddu-test-util.h"

#include <rt/file.h>
#include <rt/uuid.h>

#include <algorithm>
#include <cstring>

#include <map>
#include <tuple>

namespace {

// Builds four-layer image chains on disk and checks that they still show the same 64 MiB disk
// after being reopened, merged or copied. buildChain writes one row of g_aLayers into each new
// image and hands back the file paths, base first. Tests reopen those paths in that order, since a
// file's place in the list is its position in the container. expectChainReads then compares the
// container with a model that expectedDisk computes from the same table. The last tests make their
// own small images for progress reports, stored UUIDs and diffs over a raw base.
constexpr uint64_t k64M = 64ull * 1024 * 1024;

/** One write per layer, at offsets that straddle block and grain edges. */
struct LayerWrite
{
    uint64_t off;
    size_t cb;
    // Seed and size together must always give the same bytes from pattern, because the writer and
    // the model each generate them separately.
    uint8_t bSeed;
};
// The index is the chain position, so a later row wins where two overlap. Diff 1 covers 1 MiB -
// 4096 to 1 MiB + 4096, half on each side of the edge. The furthest layer ends at 5 MiB + 1024; a
// row reaching past 8 MiB would overrun the buffer that expectChainReads asks expectedDisk for.
const LayerWrite g_aLayers[] = {
    {0, 3 * 1024 * 1024 + 512, 0x10},          // base: whole blocks and a partial one
    {1024 * 1024 - 4096, 8192, 0x20},           // diff 1: across a block edge
    {5 * 1024 * 1024 + 512, 512, 0x30},         // diff 2: one sector inside an untouched block
    {2 * 1024 * 1024 + 70000, 100000, 0x40},    // diff 3: over base data, unaligned
};

/** The disk the layers make, sparse: offset -> byte. */
std::vector<uint8_t> expectedDisk(size_t cLayers, uint64_t cbShown)
{
    // Bytes that no layer writes stay zero, which is what an unallocated part of the chain has to
    // read as. cbShown must reach past the end of each layer used, as the copy below does not
    // check it.
    std::vector<uint8_t> ab(size_t(cbShown), 0);
    for (size_t i = 0; i < cLayers; i++)
    {
        std::vector<uint8_t> const abData = pattern(g_aLayers[i].cb, g_aLayers[i].bSeed);
        // Copying in chain order gives the topmost layer the last word. At 2 MiB + 70000, for
        // example, the base's byte is replaced by diff 3's.
        std::copy(abData.begin(), abData.end(), ab.begin() + long(g_aLayers[i].off));
    }
    return ab;
}

// Returns void because the ASSERT macros need it, so the paths go out through paFiles. A failed
// assertion leaves only this function, with the list cut short. The container is local and is gone
// before the caller opens the files again.
void buildChain(const DduTempDir &Dir, const char *pszBaseFormat, const char *pszDiffFormat, const char *pszExt,
                std::vector<std::string> *paFiles)
{
    Disk D;
    // A raw base gets its own extension, since pszExt belongs to the format of the diffs above it.
    std::string const strBase = Dir / (std::string("base.") + (strcmp(pszBaseFormat, "RAW") == 0 ? "img" : pszExt));
    ASSERT_EQ(VDCreateBase(D, pszBaseFormat, strBase.c_str(), k64M, 0, "base", nullptr, nullptr, nullptr, 0,
                           nullptr, nullptr),
              VINF_SUCCESS);
    paFiles->push_back(strBase);
    for (size_t i = 0; i < 4; i++)
    {
        if (i > 0)
        {
            std::string const strDiff = Dir / ("diff" + std::to_string(i) + "." + pszExt);
            // With no parent UUID given, the new image links itself to the current top, which is
            // the link the reopening tests check.
            ASSERT_EQ(VDCreateDiff(D, pszDiffFormat, strDiff.c_str(), 0, "diff", nullptr, nullptr, 0, nullptr,
                                   nullptr),
                      VINF_SUCCESS);
            paFiles->push_back(strDiff);
        }
        std::vector<uint8_t> const abData = pattern(g_aLayers[i].cb, g_aLayers[i].bSeed);
        // Writes go to the top image, so row i lands in the image just created and the ones below
        // keep their older data.
        ASSERT_EQ(VDWrite(D, g_aLayers[i].off, abData.data(), abData.size()), VINF_SUCCESS);
    }
}

// Checks the first 8 MiB, where all the layers lie, and the last 4 KiB of the disk. The stretch
// between them is not read. cLayers says how many rows of the table should be visible.
void expectChainReads(PVDISK pDisk, size_t cLayers)
{
    std::vector<uint8_t> const abExpected = expectedDisk(cLayers, 8 * 1024 * 1024);
    std::vector<uint8_t> abRead(abExpected.size());
    ASSERT_EQ(VDRead(pDisk, 0, abRead.data(), abRead.size()), VINF_SUCCESS);
    // Compared at once; only a difference is looked for byte by byte.
    if (memcmp(abRead.data(), abExpected.data(), abRead.size()) != 0)
    {
        for (size_t i = 0; i < abRead.size(); i++)
            ASSERT_EQ(abRead[i], abExpected[i]) << "at offset " << i;
    }
    // Nothing was written here, so the tail must be zero. The read at 64 MiB - 4096 also fails if
    // a merge or copy came out smaller than the original disk.
    uint8_t abTail[4096];
    ASSERT_EQ(VDRead(pDisk, k64M - sizeof(abTail), abTail, sizeof(abTail)), VINF_SUCCESS);
    for (uint8_t b : abTail)
        ASSERT_EQ(b, 0);
}

struct ChainCase
{
    const char *pszBase;
    const char *pszDiff;
    // Used for the diffs, and for the base too unless that is raw.
    const char *pszExt;
};

class ChainTest : public ::testing::TestWithParam<ChainCase>
{
};

TEST_P(ChainTest, ReopenedBaseFirstShowsTheLayeredContent)
{
    DduTempDir Dir;
    std::vector<std::string> aFiles;
    buildChain(Dir, GetParam().pszBase, GetParam().pszDiff, GetParam().pszExt, &aFiles);
    // An ASSERT inside buildChain does not end the test by itself. Without this check the loops
    // below would run on an incomplete list of files.
    if (HasFatalFailure())
        return;

    Disk D;
    for (size_t i = 0; i < aFiles.size(); i++)
    {
        // Each open puts its image on top of the previous one, so aFiles[i] becomes position i.
        // Any other order would layer the data wrongly.
        ASSERT_EQ(VDOpen(D, i == 0 ? GetParam().pszBase : GetParam().pszDiff, aFiles[i].c_str(),
                         VD_OPEN_FLAGS_READONLY, nullptr),
                  VINF_SUCCESS)
            << aFiles[i];
    }
    expectChainReads(D, 4);
    for (unsigned i = 1; i < 4; i++)
    {
        RTUUIDVALUE Uuid, Parent;
        ASSERT_EQ(VDGetUuid(D, i - 1, &Uuid), VINF_SUCCESS);
        ASSERT_EQ(VDGetParentUuid(D, i, &Parent), VINF_SUCCESS);
        // A raw base has no stored UUID, so the parent UUID of the first diff has nothing to
        // match. Positions 2 and 3 are still compared in that case.
        if (strcmp(GetParam().pszBase, "RAW") != 0 || i > 1)
        {
            EXPECT_EQ(RTUuidCompare(&Uuid, &Parent), 0) << i;
        }
        unsigned fFlags = 0;
        ASSERT_EQ(VDGetImageFlags(D, i, &fFlags), VINF_SUCCESS);
        EXPECT_TRUE(fFlags & VD_IMAGE_FLAGS_DIFF);
    }
    EXPECT_EQ(VDGetSize(D, VD_LAST_IMAGE), k64M);
}

// RAW appears only as a base because it cannot hold a differencing image. The names come out as
// QDI_QDI, VMDK_VMDK and RAW_QDI, using only the letters and underscores that test names allow.
INSTANTIATE_TEST_SUITE_P(Formats, ChainTest,
                         ::testing::Values(ChainCase{"QDI", "QDI", "qdi"}, ChainCase{"VMDK", "VMDK", "vmdk"},
                                           ChainCase{"RAW", "QDI", "qdi"}),
                         [](const auto &Info) { return std::string(Info.param.pszBase) + "_" + Info.param.pszDiff; });

TEST(Merge, BothDirectionsKeepTheVisibleDiskAndDropTheMergedFiles)
{
    for (const char *pszFormat : {"QDI", "VMDK"})
        for (bool fForward : {true, false})
        {
            SCOPED_TRACE(std::string(pszFormat) + (fForward ? " forward" : " backward"));
            DduTempDir Dir;
            std::vector<std::string> aFiles;
            buildChain(Dir, pszFormat, pszFormat, strcmp(pszFormat, "QDI") == 0 ? "qdi" : "vmdk", &aFiles);
            Disk D;
            for (size_t i = 0; i < aFiles.size(); i++)
                ASSERT_EQ(VDOpen(D, pszFormat, aFiles[i].c_str(), 0, nullptr), VINF_SUCCESS);
            // Forward, images 1 and 2 are folded up into 3; backward, 3 and 2 are folded down into
            // 1. Either way the base and one diff remain.
            ASSERT_EQ(fForward ? VDMerge(D, 1, 3, nullptr) : VDMerge(D, 3, 1, nullptr), VINF_SUCCESS);
            EXPECT_EQ(VDGetCount(D), 2u);
            expectChainReads(D, 4);
            // The survivor of a forward merge is the old top, now a child of the base.
            EXPECT_EQ(RTFileExists(aFiles[2].c_str()), false);
            // Image 2 goes in both directions, and the other deleted file is the end the merge
            // started from: diff 1 forward, diff 3 backward.
            EXPECT_EQ(RTFileExists(aFiles[fForward ? 1 : 3].c_str()), false);
            RTUUIDVALUE Base, Parent;
            VDGetUuid(D, 0, &Base);
            VDGetParentUuid(D, 1, &Parent);
            EXPECT_EQ(RTUuidCompare(&Base, &Parent), 0);
            // Folding the survivor into the base leaves a single image, which must now hold the
            // data of all four layers by itself.
            ASSERT_EQ(VDMerge(D, 1, 0, nullptr), VINF_SUCCESS);
            expectChainReads(D, 4);
        }
}

TEST(Merge, TableOverFourImageChainsCheckedAfterReopening)
{
    struct Range
    {
        unsigned nFrom, nTo;
    };
    // From the base, the middle and the top, both ways, and the whole chain.
    Range const aRanges[] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 2}, {0, 3}, {3, 0}};
    bool const fQemu = haveQemuImg();
    for (const char *pszFormat : {"QDI", "VMDK"})
        for (Range const R : aRanges)
        {
            SCOPED_TRACE(std::string(pszFormat) + " " + std::to_string(R.nFrom) + " -> " + std::to_string(R.nTo));
            DduTempDir Dir;
            std::vector<std::string> aFiles;
            bool const fVmdk = strcmp(pszFormat, "VMDK") == 0;
            buildChain(Dir, pszFormat, pszFormat, fVmdk ? "vmdk" : "qdi", &aFiles);
            unsigned const iLow = std::min(R.nFrom, R.nTo), iHigh = std::max(R.nFrom, R.nTo);
            // Forward keeps the range's top, backward its bottom.
            unsigned const iDropFirst = R.nFrom < R.nTo ? iLow : iLow + 1;
            unsigned const iDropLast = R.nFrom < R.nTo ? iHigh - 1 : iHigh;
            std::vector<std::string> aSurvivors;
            for (unsigned i = 0; i < aFiles.size(); i++)
                if (i < iDropFirst || i > iDropLast)
                    aSurvivors.push_back(aFiles[i]);
            {
                // This container is closed before the checks, so they see what the merge left in
                // the files and not state held in memory.
                Disk D;
                for (const std::string &str : aFiles)
                    ASSERT_EQ(VDOpen(D, pszFormat, str.c_str(), 0, nullptr), VINF_SUCCESS);
                ASSERT_EQ(VDMerge(D, R.nFrom, R.nTo, nullptr), VINF_SUCCESS);
                EXPECT_EQ(VDGetCount(D), aSurvivors.size());
            }
            for (unsigned i = 0; i < aFiles.size(); i++)
                EXPECT_EQ(RTFileExists(aFiles[i].c_str()), i < iDropFirst || i > iDropLast) << aFiles[i];

            Disk D;
            for (const std::string &str : aSurvivors)
                ASSERT_EQ(VDOpen(D, pszFormat, str.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS) << str;
            expectChainReads(D, 4);
            for (unsigned i = 0; i < aSurvivors.size(); i++)
            {
                unsigned fFlags = 0;
                VDGetImageFlags(D, i, &fFlags);
                // Only the lowest survivor may be a base. After 0 -> 3 that is the old diff 3,
                // which must have lost its diff flag.
                EXPECT_EQ((fFlags & VD_IMAGE_FLAGS_DIFF) != 0, i > 0) << i;
                // Below stays null for position 0, so the comparison also demands that the bottom
                // image names no parent.
                RTUUIDVALUE Parent, Below = {};
                VDGetParentUuid(D, i, &Parent);
                if (i > 0)
                    VDGetUuid(D, i - 1, &Below);
                EXPECT_EQ(RTUuidCompare(&Parent, &Below), 0) << i;
            }
            // The outside check needs both the VMDK format and an installed qemu-img; otherwise
            // the loop moves on to the next range.
            if (!fVmdk || !fQemu)
                continue;
            // A flat copy of the merged chain as this library reads it. Its container closes
            // before qemu-img opens the file. Comparing against it covers the whole disk,
            // including the part expectChainReads skips.
            std::string const strRaw = Dir / "expected.img";
            {
                Disk Raw;
                ASSERT_EQ(VDCopy(D, VD_LAST_IMAGE, Raw, "RAW", strRaw.c_str(), false, 0, 0, nullptr, 0, nullptr,
                                 nullptr, nullptr),
                          VINF_SUCCESS);
            }
            int iStatus = -1;
            for (const std::string &str : aSurvivors)
            {
                std::string const strOut = runCommand("qemu-img check -f vmdk '" + str + "'", &iStatus);
                EXPECT_EQ(iStatus, 0) << strOut;
            }
            // qemu-img finds parents by the file names stored in the images. After 2 -> 1, diff 3
            // used to name the deleted diff 2 and must now lead to diff 1, so each survivor's name
            // has to appear.
            std::string const strInfo = runCommand("qemu-img info --backing-chain '" + aSurvivors.back() + "'");
            for (const std::string &str : aSurvivors)
                EXPECT_NE(strInfo.find(str.substr(str.rfind('/') + 1)), std::string::npos) << strInfo;
            std::string const strCmp = runCommand("qemu-img compare '" + aSurvivors.back() + "' '" + strRaw + "'",
                                                  &iStatus);
            EXPECT_EQ(iStatus, 0) << strCmp;
        }
}

TEST(Merge, ACancelledMergeDeletesNothingAndAReadOnlyChildIsLeftToItsOwner)
{
    DduTempDir Dir;
    std::vector<std::string> aFiles;
    buildChain(Dir, "QDI", "QDI", "qdi", &aFiles);
    // Lets the report of 0 percent pass and stops at the first higher one, so the merge is
    // cancelled after it has begun.
    VDINTERFACEPROGRESS Progress = {sizeof(Progress), VDINTERFACETYPE_PROGRESS,
                                    [](void *, unsigned uPct) { return uPct > 0 ? VERR_CANCELLED : VINF_SUCCESS; }};
    PVDINTERFACE pOps = nullptr;
    VDINTERFACE If;
    ASSERT_EQ(VDInterfaceAdd(&If, "progress", VDINTERFACETYPE_PROGRESS, &Progress, nullptr, &pOps), VINF_SUCCESS);
    {
        Disk D;
        for (const std::string &str : aFiles)
            ASSERT_EQ(VDOpen(D, "QDI", str.c_str(), 0, nullptr), VINF_SUCCESS);
        EXPECT_EQ(VDMerge(D, 0, 3, pOps), VERR_CANCELLED);
        // Runs on the container the first cancelled merge left behind, so it also shows that the
        // chain is still usable.
        EXPECT_EQ(VDMerge(D, 3, 0, pOps), VERR_CANCELLED);
        EXPECT_EQ(VDGetCount(D), 4u);
        expectChainReads(D, 4);
    }
    for (const std::string &str : aFiles)
        EXPECT_TRUE(RTFileExists(str.c_str())) << str;

    // Backward merge below a read-only top: it succeeds, and the top still names the deleted image.
    Disk D;
    for (size_t i = 0; i < aFiles.size(); i++)
        ASSERT_EQ(VDOpen(D, "QDI", aFiles[i].c_str(), i == 3 ? VD_OPEN_FLAGS_READONLY : 0, nullptr), VINF_SUCCESS);
    // Taken before the merge, because image 2 and its UUID are gone afterwards.
    RTUUIDVALUE Parent2, ParentTop;
    VDGetUuid(D, 2, &Parent2);
    ASSERT_EQ(VDMerge(D, 2, 1, nullptr), VINF_SUCCESS);
    // With image 2 removed, the old top has moved from position 3 to 2.
    VDGetParentUuid(D, 2, &ParentTop);
    EXPECT_EQ(RTUuidCompare(&ParentTop, &Parent2), 0);
    // The content is still right because an open container layers images by position, whatever
    // parent UUID the top has stored.
    expectChainReads(D, 4);
    RTUUIDVALUE Target;
    VDGetUuid(D, 1, &Target);
    EXPECT_EQ(VDSetParentUuid(D, 2, &Target), VERR_VD_IMAGE_READ_ONLY);
}

TEST(Copy, FlattensAChainIntoANewImageAndOntoAParentChain)
{
    DduTempDir Dir;
    std::vector<std::string> aFiles;
    buildChain(Dir, "QDI", "QDI", "qdi", &aFiles);
    Disk Src;
    for (const std::string &str : aFiles)
        ASSERT_EQ(VDOpen(Src, "QDI", str.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    Disk Flat;
    std::string const strFlat = Dir / "flat.vmdk";
    ASSERT_EQ(VDCopy(Src, VD_LAST_IMAGE, Flat, "VMDK", strFlat.c_str(), false, 0, 0, nullptr, 0, nullptr, nullptr,
                     nullptr),
              VINF_SUCCESS);
    expectChainReads(Flat, 4);
    // Onto a container that holds the base: a diff with only what differs.
    Disk OnBase;
    ASSERT_EQ(VDOpen(OnBase, "QDI", aFiles[0].c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    std::string const strDiff = Dir / "copy-diff.qdi";
    ASSERT_EQ(VDCopy(Src, VD_LAST_IMAGE, OnBase, "QDI", strDiff.c_str(), false, 0, 0, nullptr, 0, nullptr, nullptr,
                     nullptr),
              VINF_SUCCESS);
    expectChainReads(OnBase, 4);
    // A loose limit: the layers above the base write only 108,704 bytes, while a copy of the full
    // disk would take 64 MiB.
    EXPECT_LT(VDGetFileSize(OnBase, 1), 8u * 1024 * 1024);

    // Over the top image of a container (no location): its UUID stays.
    Disk Over;
    std::string const strOver = Dir / "over.qdi";
    ASSERT_EQ(VDCreateBase(Over, "QDI", strOver.c_str(), k64M, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                           nullptr),
              VINF_SUCCESS);
    std::vector<uint8_t> const abJunk = pattern(3 << 20, 0x77);
    // Fills 4 to 7 MiB, where the source shows zeros except for one sector at 5 MiB + 512. The
    // copy must therefore write zeros over old data; skipping empty stretches would let this junk
    // show through.
    ASSERT_EQ(VDWrite(Over, 4 << 20, abJunk.data(), abJunk.size()), VINF_SUCCESS);
    RTUUIDVALUE UuidBefore, UuidAfter;
    VDGetUuid(Over, 0, &UuidBefore);
    ASSERT_EQ(VDCopy(Src, VD_LAST_IMAGE, Over, nullptr, nullptr, false, 0, 0, nullptr, 0, nullptr, nullptr, nullptr),
              VINF_SUCCESS);
    expectChainReads(Over, 4);
    VDGetUuid(Over, 0, &UuidAfter);
    EXPECT_EQ(RTUuidCompare(&UuidBefore, &UuidAfter), 0);

    // A new base leaves blocks that read as zeros unallocated; moving by rename is refused.
    Disk Sparse, Moved;
    std::string const strSparse = Dir / "sparse.qdi";
    ASSERT_EQ(VDCopy(Over, 0, Sparse, "QDI", strSparse.c_str(), false, 0, 0, nullptr, 0, nullptr, nullptr, nullptr),
              VINF_SUCCESS);
    expectChainReads(Sparse, 4);
    EXPECT_LT(VDGetFileSize(Sparse, 0), 9u * 1024 * 1024);
    // Differs from the copy above in its target and in asking for a move, so the refusal comes
    // from that flag.
    EXPECT_EQ(VDCopy(Over, 0, Moved, "QDI", (Dir / "moved.qdi").c_str(), true, 0, 0, nullptr, 0, nullptr, nullptr,
                     nullptr),
              VERR_NOT_SUPPORTED);
}

TEST(Copy, ReportsTheProgressOfTheDataItCopies)
{
    // A 1 GiB chain holding 8 MiB: 4 in the base at its end, 4 in a diff in its middle. The
    // progress moves one step per MiB of data, into a new image of either kind (a stream
    // too), and stands still over the empty stretches.
    DduTempDir Dir;
    uint64_t const cbDisk = 1024ull * 1024 * 1024;
    std::vector<uint8_t> const abData = pattern(4 << 20, 0x51);
    Disk Src;
    std::string const strBase = Dir / "base.qdi";
    ASSERT_EQ(VDCreateBase(Src, "QDI", strBase.c_str(), cbDisk, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                           nullptr),
              VINF_SUCCESS);
    ASSERT_EQ(VDWrite(Src, cbDisk - abData.size(), abData.data(), abData.size()), VINF_SUCCESS);
    ASSERT_EQ(VDCreateDiff(Src, "QDI", (Dir / "diff.qdi").c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              VINF_SUCCESS);
    ASSERT_EQ(VDWrite(Src, 256 << 20, abData.data(), abData.size()), VINF_SUCCESS);

    std::vector<unsigned> aReports;
    // The lambda captures nothing, as a plain function pointer is needed, so the vector reaches it
    // through pvUser. The vector and the interface record must both outlive the copies.
    VDINTERFACEPROGRESS Progress = {sizeof(Progress), VDINTERFACETYPE_PROGRESS, [](void *pvUser, unsigned uPct) {
                                        static_cast<std::vector<unsigned> *>(pvUser)->push_back(uPct);
                                        return VINF_SUCCESS;
                                    }};
    PVDINTERFACE pOps = nullptr;
    VDINTERFACE If;
    ASSERT_EQ(VDInterfaceAdd(&If, "progress", VDINTERFACETYPE_PROGRESS, &Progress, &aReports, &pOps), VINF_SUCCESS);
    // The values fit k * 99 / 8 rounded down for k MiB copied: 3 MiB gives 297 / 8 = 37, and all 8
    // give 99. The value 100 is left for the finished operation.
    std::vector<unsigned> const aExpected = {0, 12, 24, 37, 49, 61, 74, 86, 99, 100};
    // The zeros are unsigned so that both tuples have one type, which the braced list needs.
    for (const auto &[pszFormat, uFlags, uOpen] :
         {std::tuple{"QDI", 0U, 0U}, std::tuple{"VMDK", VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED, VD_OPEN_FLAGS_SEQUENTIAL}})
    {
        aReports.clear();
        Disk Copy;
        std::string const strCopy = Dir / (std::string("copy.") + pszFormat);
        ASSERT_EQ(VDCopy(Src, VD_LAST_IMAGE, Copy, pszFormat, strCopy.c_str(), false, 0, uFlags, nullptr, uOpen,
                         nullptr, nullptr, pOps),
                  VINF_SUCCESS)
            << pszFormat;
        // Repeats of the same percentage are allowed and dropped here. Only neighbours are merged,
        // so a step backwards would still show in the list.
        aReports.erase(std::unique(aReports.begin(), aReports.end()), aReports.end());
        EXPECT_EQ(aReports, aExpected) << pszFormat;
        EXPECT_LT(VDGetFileSize(Copy, 0), 12u << 20) << pszFormat;
    }
    // The copy holds the data where the chain shows it.
    Disk Back;
    ASSERT_EQ(VDOpen(Back, "QDI", (Dir / "copy.QDI").c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
    std::vector<uint8_t> abRead(abData.size());
    for (uint64_t off : {uint64_t(256) << 20, cbDisk - abData.size()})
    {
        ASSERT_EQ(VDRead(Back, off, abRead.data(), abRead.size()), VINF_SUCCESS);
        EXPECT_TRUE(abRead == abData) << off;
    }
}

TEST(Uuids, SettersPersistAndReadOnlyOpensRefuseThem)
{
    DduTempDir Dir;
    for (const char *pszFormat : {"QDI", "VMDK"})
    {
        SCOPED_TRACE(pszFormat);
        std::string const strFile = Dir / (std::string("u.") + pszFormat);
        RTUUIDVALUE Uuid, Parent, Read;
        RTUuidCreate(&Uuid);
        RTUuidCreate(&Parent);
        {
            Disk D;
            ASSERT_EQ(VDCreateBase(D, pszFormat, strFile.c_str(), 1024 * 1024, 0, nullptr, nullptr, nullptr, nullptr,
                                   0, nullptr, nullptr),
                      VINF_SUCCESS);
            // Closing the container at the end of this block and opening the file anew shows that
            // both values were stored.
            ASSERT_EQ(VDSetUuid(D, 0, &Uuid), VINF_SUCCESS);
            ASSERT_EQ(VDSetParentUuid(D, 0, &Parent), VINF_SUCCESS);
        }
        Disk D;
        ASSERT_EQ(VDOpen(D, pszFormat, strFile.c_str(), VD_OPEN_FLAGS_INFO | VD_OPEN_FLAGS_READONLY, nullptr),
                  VINF_SUCCESS);
        VDGetUuid(D, 0, &Read);
        EXPECT_EQ(RTUuidCompare(&Read, &Uuid), 0);
        VDGetParentUuid(D, 0, &Read);
        EXPECT_EQ(RTUuidCompare(&Read, &Parent), 0);
        EXPECT_EQ(VDSetUuid(D, 0, &Parent), VERR_VD_IMAGE_READ_ONLY);
        VDCloseAll(D);
        // Information only without read-only writes identifiers.
        ASSERT_EQ(VDOpen(D, pszFormat, strFile.c_str(), VD_OPEN_FLAGS_INFO, nullptr), VINF_SUCCESS);
        RTUUIDVALUE const Null{};
        // Passes a pointer to a null UUID, which clears the parent; the next open reads it back as
        // null.
        EXPECT_EQ(VDSetParentUuid(D, 0, &Null), VINF_SUCCESS);
        VDCloseAll(D);
        ASSERT_EQ(VDOpen(D, pszFormat, strFile.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        VDGetParentUuid(D, 0, &Read);
        EXPECT_TRUE(RTUuidIsNull(&Read));
        // Has to come last for each format, since it removes the file the earlier steps reopen.
        EXPECT_EQ(VDClose(D, true), VINF_SUCCESS);
        EXPECT_FALSE(RTFileExists(strFile.c_str()));
    }
}

TEST(Diff, WithoutParentUuidOverRawTakesAFreshOne)
{
    DduTempDir Dir;
    Disk D;
    ASSERT_EQ(VDCreateBase(D, "RAW", (Dir / "b.img").c_str(), 1024 * 1024, 0, nullptr, nullptr, nullptr, nullptr, 0,
                           nullptr, nullptr),
              VINF_SUCCESS);
    ASSERT_EQ(VDCreateDiff(D, "QDI", (Dir / "d.qdi").c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              VINF_SUCCESS);
    RTUUIDVALUE Parent;
    ASSERT_EQ(VDGetParentUuid(D, 1, &Parent), VINF_SUCCESS);
    // The raw base has no UUID to offer, yet the diff must not be left without a parent link.
    EXPECT_FALSE(RTUuidIsNull(&Parent));
    EXPECT_EQ(VDCreateDiff(D, "RAW", (Dir / "d.img").c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              VERR_NOT_SUPPORTED);
}

} // namespace

// Bad inputs as one table, the interface checks, format detection and the back-end records.
#include "ddu-test-util.h"

#include <ddu/vd-testhooks.h>
#include <rt/file.h>
#include <rt/string.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <functional>

namespace {

// Replaces the whole file, so a case can read an image, change bytes and write it back under the
// same name. It returns void because ASSERT_TRUE needs that; a failed open marks the running test
// as failed and leaves just this function.
void writeFile(const std::string &strPath, const std::vector<uint8_t> &ab)
{
    FILE *pFile = fopen(strPath.c_str(), "wb");
    ASSERT_TRUE(pFile);
    fwrite(ab.data(), 1, ab.size(), pFile);
    fclose(pFile);
}

// Reads in chunks of up to 64 KiB until fread yields nothing. A file that can't be opened gives an
// empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string &strPath)
{
    std::vector<uint8_t> ab;
    FILE *pFile = fopen(strPath.c_str(), "rb");
    if (!pFile)
        return ab;
    uint8_t abBuf[65536];
    size_t cb;
    while ((cb = fread(abBuf, 1, sizeof(abBuf), pFile)) > 0)
        ab.insert(ab.end(), abBuf, abBuf + cb);
    fclose(pFile);
    return ab;
}

/** A small valid QDI with one block written, as bytes to corrupt. */
std::vector<uint8_t> goodQdi(const DduTempDir &Dir)
{
    // The inner scope destroys the container before the file is read back, so the bytes are those
    // left on disk once the image is closed.
    std::string const strFile = Dir / "good.qdi";
    {
        Disk D;
        EXPECT_EQ(VDCreateBase(D, "QDI", strFile.c_str(), 4 << 20, 0, "c", nullptr, nullptr, nullptr, 0, nullptr,
                               nullptr),
                  VINF_SUCCESS);
        // The pattern fills the first 1 MiB of a 4 MiB disk, so the image has one allocated block
        // and the rest unallocated.
        std::vector<uint8_t> const ab = pattern(1 << 20, 3);
        EXPECT_EQ(VDWrite(D, 0, ab.data(), ab.size()), VINF_SUCCESS);
    }
    return readFile(strFile);
}

// Recomputes the CRC-32 of header bytes 0 to 507 and stores it in bytes 508 to 511; ab must hold
// at least 512 bytes. Cases that alter a header field call it so that the open gets past the
// checksum and reaches the check they are about. The bad CRC case flips a bit in byte 100 and
// leaves the old sum in place.
void fixCrc(std::vector<uint8_t> &ab)
{
    uint32_t const uCrc = uint32_t(crc32(0, ab.data(), 508));
    memcpy(&ab[508], &uCrc, 4);
}

// Lets the operation run up to 49 percent and then answers with a failure, so it is stopped after
// work has begun rather than at the first call.
int progressCancel(void *, unsigned uPercent)
{
    return uPercent >= 50 ? VERR_CANCELLED : VINF_SUCCESS;
}

// One row of the table. Since a row is judged by a single status, a case with several steps folds
// them into one value, using a status the row doesn't expect when the steps disagree.
struct BadCase
{
    const char *pszName;
    /** Prepares the case in Dir and returns the status of the call under test. */
    std::function<int(const DduTempDir &Dir)> pfnRun;
    int rcExpected;
};

// Overwrites bad.qdi on each call, so a case may call it repeatedly in one folder. The container
// is destroyed on return, which closes the file before the next call rewrites it. With fOpen left
// at 0 the open is read-write.
int openQdiBytes(const DduTempDir &Dir, std::vector<uint8_t> ab, unsigned fOpen = 0)
{
    writeFile(Dir / "bad.qdi", ab);
    Disk D;
    return VDOpen(D, "QDI", (Dir / "bad.qdi").c_str(), fOpen, nullptr);
}

// Each row works in a folder of its own, so names such as d.qdi and s.qdi can recur between rows.
const BadCase g_aBadCases[] = {
    {"missing file", [](const DduTempDir &Dir) { Disk D; return VDOpen(D, "QDI", (Dir / "none.qdi").c_str(), 0, nullptr); },
     VERR_FILE_NOT_FOUND},
    {"QDI bad signature", [](const DduTempDir &Dir) { auto ab = goodQdi(Dir); ab[1] = 'X'; return openQdiBytes(Dir, ab); },
     VERR_VD_QDI_INVALID_SIGNATURE},
    {"QDI bad CRC", [](const DduTempDir &Dir) { auto ab = goodQdi(Dir); ab[100] ^= 1; return openQdiBytes(Dir, ab); },
     VERR_VD_QDI_INVALID_HEADER},
    {"QDI truncated map", [](const DduTempDir &Dir) { auto ab = goodQdi(Dir); ab.resize(1000); return openQdiBytes(Dir, ab); },
     VERR_VD_QDI_INVALID_HEADER},
    {"QDI version 2", [](const DduTempDir &Dir) { auto ab = goodQdi(Dir); ab[8] = 2; fixCrc(ab); return openQdiBytes(Dir, ab); },
     VERR_VD_QDI_UNSUPPORTED_VERSION},
    {"QDI map entry past the end",
     [](const DduTempDir &Dir) {
         auto ab = goodQdi(Dir);
         uint32_t const uSlot = 5000;
         // Overwrites the second 4-byte map entry, bytes 516 to 519. These lie beyond the 508
         // bytes the header checksum covers, so fixCrc isn't needed here.
         memcpy(&ab[512 + 4], &uSlot, 4);
         return openQdiBytes(Dir, ab);
     },
     VERR_VD_QDI_INVALID_HEADER},
    {"QDI map moved past the end or onto a data slot",
     [](const DduTempDir &Dir) {
         auto ab = goodQdi(Dir);
         int rc = VINF_SUCCESS;
         // Slot 1 holds the one data block; 2^64 - 1 MiB wraps the map's end around.
         for (uint64_t offMap : {uint64_t(1) << 20, ~uint64_t(0) - (1 << 20) + 1})
         {
             // The same buffer serves both offsets: the second pass overwrites bytes 40 to 47
             // again, and because they are under the checksum it must be renewed in each pass.
             memcpy(&ab[40], &offMap, 8);
             fixCrc(ab);
             int const rcOne = openQdiBytes(Dir, ab);
             rc = rc == VINF_SUCCESS || rc == rcOne ? rcOne : VERR_INTERNAL_ERROR;
         }
         return rc;
     },
     VERR_VD_QDI_INVALID_HEADER},
    {"QDI huge map capacity",
     [](const DduTempDir &Dir) {
         auto ab = goodQdi(Dir);
         // At 4 bytes an entry this claims 4294967292 bytes of map, just short of 4 GiB, which a
         // file holding a single 1 MiB block can't contain.
         uint32_t const cEntries = 0x3FFFFFFF;
         memcpy(&ab[48], &cEntries, 4);
         fixCrc(ab);
         return openQdiBytes(Dir, ab);
     },
     VERR_VD_QDI_INVALID_HEADER},
    {"QDI comment over 255 bytes",
     [](const DduTempDir &Dir) {
         // 256 characters is the shortest comment that breaks the 255 byte limit.
         std::string const strComment(256, 'c');
         Disk D;
         return VDCreateBase(D, "QDI", (Dir / "c.qdi").c_str(), 1 << 20, 0, strComment.c_str(), nullptr, nullptr,
                             nullptr, 0, nullptr, nullptr);
     },
     VERR_VD_QDI_COMMENT_TOO_LONG},
    {"second read-write open",
     [](const DduTempDir &Dir) {
         // A keeps the image open after creating it, so it is still the read-write holder when B
         // tries the same file.
         Disk A, B;
         VDCreateBase(A, "QDI", (Dir / "s.qdi").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                      nullptr);
         return VDOpen(B, "QDI", (Dir / "s.qdi").c_str(), 0, nullptr);
     },
     VERR_SHARING_VIOLATION},
    {"read-only open beside a read-write one",
     [](const DduTempDir &Dir) {
         Disk A, B;
         VDCreateBase(A, "VMDK", (Dir / "s.vmdk").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                      nullptr);
         return VDOpen(B, "VMDK", (Dir / "s.vmdk").c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
     },
     VINF_SUCCESS},
    {"parent mismatch",
     [](const DduTempDir &Dir) {
         {
             // Builds d.qdi as a child of p1.qdi, and p2.qdi as an unrelated base of the same
             // size, so size can't be what tells the two bases apart. The scope closes all three
             // before they are opened again.
             Disk A;
             VDCreateBase(A, "QDI", (Dir / "p1.qdi").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                          nullptr, nullptr);
             VDCreateDiff(A, "QDI", (Dir / "d.qdi").c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
             Disk B;
             VDCreateBase(B, "QDI", (Dir / "p2.qdi").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                          nullptr, nullptr);
         }
         Disk D;
         VDOpen(D, "QDI", (Dir / "p2.qdi").c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
         // Adding 1000 to the second status proves that both steps ran: the row expects
         // VINF_SUCCESS + 1000, so a diff accepted at once under the wrong base returns plain
         // VINF_SUCCESS and fails the row.
         int const rc = VDOpen(D, "QDI", (Dir / "d.qdi").c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
         // Information-only opens skip the check.
         return rc == VERR_VD_UUID_MISMATCH
                  ? VDOpen(D, "QDI", (Dir / "d.qdi").c_str(), VD_OPEN_FLAGS_INFO, nullptr) + 1000
                  : rc;
     },
     VINF_SUCCESS + 1000},
    {"diff opened first",
     [](const DduTempDir &Dir) {
         {
             Disk A;
             VDCreateBase(A, "QDI", (Dir / "b.qdi").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                          nullptr, nullptr);
             VDCreateDiff(A, "QDI", (Dir / "d.qdi").c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
         }
         // The container is empty, so the diff has no parent image below it to match, even though
         // b.qdi lies in the same folder.
         Disk D;
         return VDOpen(D, "QDI", (Dir / "d.qdi").c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
     },
     VERR_VD_UUID_MISMATCH},
    {"size not a multiple of 512",
     [](const DduTempDir &Dir) {
         Disk D;
         return VDCreateBase(D, "QDI", (Dir / "o.qdi").c_str(), 1000, 0, nullptr, nullptr, nullptr, nullptr, 0,
                             nullptr, nullptr);
     },
     VERR_VD_INVALID_SIZE},
    {"I/O past the end",
     [](const DduTempDir &Dir) {
         Disk D;
         VDCreateBase(D, "QDI", (Dir / "e.qdi").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                      nullptr);
         uint8_t ab[1024] = {};
         // The read begins 512 bytes before the end of the 1 MiB disk and asks for 1024, so only
         // its second half is outside. The write is one byte at the first offset past the end.
         // Both must give the same status, or the row gets VERR_INTERNAL_ERROR.
         int const rc = VDRead(D, (1 << 20) - 512, ab, sizeof(ab));
         return rc == VDWrite(D, 1 << 20, ab, 1) ? rc : VERR_INTERNAL_ERROR;
     },
     VERR_EOF},
    {"FIFO given to format detection",
     [](const DduTempDir &Dir) {
         // Nothing opens the other end of the FIFO, so a plain blocking open for reading would
         // hang the test. Detection has to find out what kind of file it is without waiting on it.
         mkfifo((Dir / "fifo").c_str(), 0600);
         char *pszFormat = nullptr;
         VDTYPE enmType;
         return VDGetFormat(nullptr, nullptr, (Dir / "fifo").c_str(), &pszFormat, &enmType);
     },
     VERR_NOT_A_FILE},
    {"VHD open", [](const DduTempDir &Dir) { Disk D; return VDOpen(D, "VHD", (Dir / "x.vhd").c_str(), 0, nullptr); },
     VERR_NOT_SUPPORTED},
    {"iSCSI open", [](const DduTempDir &) { Disk D; return VDOpen(D, "iSCSI", "iscsi://host/target", 0, nullptr); },
     VERR_NOT_SUPPORTED},
    {"failing progress leaves no file",
     [](const DduTempDir &Dir) {
         VDINTERFACEPROGRESS Cb = {sizeof(Cb), VDINTERFACETYPE_PROGRESS, progressCancel};
         VDINTERFACE If;
         PVDINTERFACE pList = nullptr;
         VDInterfaceAdd(&If, "progress", VDINTERFACETYPE_PROGRESS, &Cb, nullptr, &pList);
         Disk D;
         // The progress interface goes in with this one operation, not with the container. A fixed
         // 256 MiB image gives the creation enough work to report progress while the file exists.
         int const rc = VDCreateBase(D, "QDI", (Dir / "f.qdi").c_str(), 256 << 20, VD_IMAGE_FLAGS_FIXED, nullptr,
                                     nullptr, nullptr, nullptr, 0, nullptr, pList);
         // The check runs while D is still alive, so the failed creation itself must have removed
         // the file; destroying the container can't take the credit.
         return RTFileExists((Dir / "f.qdi").c_str()) ? VERR_ALREADY_EXISTS : rc;
     },
     VERR_CANCELLED},
    {"hostile VMDK grain size",
     [](const DduTempDir &Dir) {
         {
             Disk D;
             VDCreateBase(D, "VMDK", (Dir / "h.vmdk").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                          nullptr, nullptr);
         }
         auto ab = readFile(Dir / "h.vmdk");
         // VMDK headers give the grain size in 512-byte sectors, so 2^40 of them would be a grain
         // of 2^49 bytes on a 1 MiB disk. No checksum is renewed after this change, unlike in the
         // QDI rows.
         uint64_t const cGrain = uint64_t(1) << 40;
         memcpy(&ab[20], &cGrain, 8);
         writeFile(Dir / "h.vmdk", ab);
         Disk D;
         return VDOpen(D, "VMDK", (Dir / "h.vmdk").c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
     },
     VERR_VD_VMDK_INVALID_HEADER},
};

// EXPECT_EQ rather than an assertion lets the remaining rows run after one fails, and the row's
// name identifies it in the output.
TEST(BadInputs, EachGivesItsStatus)
{
    for (const BadCase &Case : g_aBadCases)
    {
        // Declared inside the loop so that every row starts with an empty folder. The containers
        // of a row are gone when pfnRun returns, before the folder is deleted.
        DduTempDir Dir;
        EXPECT_EQ(Case.pfnRun(Dir), Case.rcExpected) << Case.pszName;
    }
}

TEST(Interfaces, InvalidTablesAreRefusedAndErrorsReachTheCallback)
{
    VDINTERFACE If;
    PVDINTERFACE pList = nullptr;
    // Address 16 isn't null but can't be read, so the call must refuse it without touching the
    // memory; a dereference would crash the test.
    EXPECT_EQ(VDInterfaceAdd(&If, "bad", VDINTERFACETYPE_ERROR, reinterpret_cast<void *>(16), nullptr, &pList),
              VERR_INVALID_PARAMETER);
    // This table is readable, so its refusal has to come from what it contains. The size field
    // says 24 instead of the sizeof used by the working tables.
    VDINTERFACEPROGRESS WrongSize = {24, VDINTERFACETYPE_PROGRESS, nullptr};
    EXPECT_EQ(VDInterfaceAdd(&If, "bad", VDINTERFACETYPE_PROGRESS, &WrongSize, nullptr, &pList), VERR_INVALID_PARAMETER);
    // Filling the record by hand goes round VDInterfaceAdd, which shows that VDCreate checks the
    // tables in the list for itself.
    If = {"raw", 48, nullptr, VDINTERFACETYPE_ERROR, nullptr, reinterpret_cast<void *>(16)};
    PVDISK pDisk = nullptr;
    EXPECT_EQ(VDCreate(&If, VDTYPE_HDD, &pDisk), VERR_INVALID_PARAMETER);
    // Destroying null succeeds, which lets ~Disk run even when VDCreate has left m_pDisk null.
    EXPECT_EQ(VDDestroy(nullptr), VINF_SUCCESS);

    // The callbacks capture nothing, since they must convert to plain function pointers. They
    // reach this record through pvUser instead, which is the &Counts given to VDInterfaceAdd.
    struct Seen
    {
        int cErrors = 0;
        std::string strMessages;
    } Counts;
    VDINTERFACEERROR Cb = {sizeof(Cb), VDINTERFACETYPE_ERROR,
                           [](void *pvUser, int, const char *, unsigned, const char *, const char *, va_list) {
                               static_cast<Seen *>(pvUser)->cErrors++;
                           },
                           [](void *pvUser, const char *pszFormat, va_list va) {
                               char sz[1024];
                               // Output longer than 1023 characters is cut and still terminated,
                               // so appending sz is always bounded.
                               vsnprintf(sz, sizeof(sz), pszFormat, va);
                               static_cast<Seen *>(pvUser)->strMessages += sz;
                               return 0;
                           }};
    // Begins a new list, whatever the refused additions did with the old one.
    pList = nullptr;
    ASSERT_EQ(VDInterfaceAdd(&If, "err", VDINTERFACETYPE_ERROR, &Cb, &Counts, &pList), VINF_SUCCESS);
    DduTempDir Dir;
    // Declared after Cb, Counts and Dir and so destroyed before them: the callbacks stay valid for
    // the container's whole life, and the image is closed before its folder is removed.
    Disk D(pList);
    EXPECT_EQ(VDOpen(D, "QDI", (Dir / "none.qdi").c_str(), 0, nullptr), VERR_FILE_NOT_FOUND);
    // Checked straight after the failed open, so the count belongs to that open alone: one
    // failure, one report.
    EXPECT_EQ(Counts.cErrors, 1);
    ASSERT_EQ(VDCreateBase(D, "QDI", (Dir / "x.qdi").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                           nullptr, nullptr),
              VINF_SUCCESS);
    // The dump goes through the message callback, so the name of the open image must turn up in
    // strMessages.
    VDDumpImages(D);
    EXPECT_NE(Counts.strMessages.find("x.qdi"), std::string::npos) << Counts.strMessages;
}

TEST(Format, DetectionByMagicIsoAndFloppyExtension)
{
    DduTempDir Dir;
    {
        // Both images carry the neutral extension .bin, so only their content can identify them.
        // The scope closes them before detection opens the files.
        Disk D;
        ASSERT_EQ(VDCreateBase(D, "QDI", (Dir / "a.bin").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr, nullptr),
                  VINF_SUCCESS);
        Disk V;
        ASSERT_EQ(VDCreateBase(V, "VMDK", (Dir / "b.bin").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr, nullptr),
                  VINF_SUCCESS);
    }
    // ISO 9660 places its first volume descriptor in sector 16, at 16 * 2048 = 0x8000, with the
    // identifier CD001 one byte in. The 0x9000 bytes cover that sector and the one after it.
    std::vector<uint8_t> abIso(0x9000, 0);
    memcpy(&abIso[0x8001], "CD001", 5);
    writeFile(Dir / "c.bin", abIso);
    // 1474560 bytes is 2880 sectors of 512, a 1.44 MB floppy. The content is all zeros, so the
    // extension must decide, and its capitals show that case doesn't matter.
    writeFile(Dir / "d.FLP", std::vector<uint8_t>(1474560, 0));
    writeFile(Dir / "e.bin", std::vector<uint8_t>(4096, 0));
    // A null pszFormat marks a file that must not be recognised; the format and type are then not
    // compared.
    struct
    {
        const char *pszFile;
        int rc;
        const char *pszFormat;
        VDTYPE enmType;
    } const aCases[] = {{"a.bin", VINF_SUCCESS, "QDI", VDTYPE_HDD},    {"b.bin", VINF_SUCCESS, "VMDK", VDTYPE_HDD},
                        {"c.bin", VINF_SUCCESS, "RAW", VDTYPE_DVD},    {"d.FLP", VINF_SUCCESS, "RAW", VDTYPE_FLOPPY},
                        {"e.bin", VERR_NOT_SUPPORTED, nullptr, VDTYPE_INVALID}};
    for (const auto &Case : aCases)
    {
        char *pszFormat = nullptr;
        VDTYPE enmType = VDTYPE_INVALID;
        EXPECT_EQ(VDGetFormat(nullptr, nullptr, (Dir / Case.pszFile).c_str(), &pszFormat, &enmType), Case.rc)
            << Case.pszFile;
        if (Case.pszFormat)
        {
            EXPECT_STREQ(pszFormat, Case.pszFormat);
            EXPECT_EQ(enmType, Case.enmType);
        }
        // The caller frees the returned name. pszFormat restarts at null in each pass, so a pass
        // that yields no name can't free the previous one again.
        RTStrFree(pszFormat);
    }
}

TEST(Backends, RecordsInOrderWithCapabilitiesAndExtensions)
{
    VDBACKENDINFO aInfo[100];
    unsigned cUsed = 0;
    ASSERT_EQ(VDBackendInfo(100, aInfo, &cUsed), VINF_SUCCESS);
    // Has to be an assertion: the loop below indexes aExpected by cUsed, and that table has
    // exactly five rows.
    ASSERT_EQ(cUsed, 5u);
    struct
    {
        // The position of a row matters, because record i is compared with row i. The capability
        // masks are compared whole, so a single added or dropped bit fails; 87 and 85, for
        // instance, differ only in the bit of value 2.
        const char *pszName;
        uint64_t fCaps;
        unsigned cExtensions;
    } const aExpected[] = {{"QDI", 87, 1}, {"VMDK", 85, 1}, {"RAW", 66, 6}, {"VHD", 81, 1}, {"iSCSI", 384, 0}};
    for (unsigned i = 0; i < cUsed; i++)
    {
        EXPECT_STREQ(aInfo[i].pszBackend, aExpected[i].pszName);
        EXPECT_EQ(aInfo[i].uBackendCaps, aExpected[i].fCaps);
        unsigned cExt = 0;
        // The list ends at an entry with a null extension, and the pointer itself may be null,
        // which also counts as none, as the iSCSI row expects.
        for (const VDFILEEXTENSION *p = aInfo[i].paFileExtensions; p && p->pszExtension; p++)
            cExt++;
        EXPECT_EQ(cExt, aExpected[i].cExtensions) << aExpected[i].pszName;
    }
    unsigned cKeys = 0;
    // Record 4 is iSCSI, the last row above. The comparison adds 1 for a string key and 0 for any
    // other, so keys of other types don't count.
    for (const VDCONFIGINFO *p = aInfo[4].paConfigInfo; p && p->pszKey; p++)
        cKeys += p->enmValueType == VDCFGVALUETYPE_STRING;
    EXPECT_EQ(cKeys, 5u);
    // Room for two records can't hold five, and the call must say so. It comes last because it
    // hands over aInfo and cUsed again.
    EXPECT_EQ(VDBackendInfo(2, aInfo, &cUsed), VERR_BUFFER_OVERFLOW);
}

TEST(Shareable, FixedQdiOpensTwiceAndTheTailOfACrashIsDropped)
{
    DduTempDir Dir;
    std::string const strFile = Dir / "tmpVDCreate.qdi";
    {
        Disk D;
        ASSERT_EQ(VDCreateBase(D, "QDI", strFile.c_str(), 10 << 20, VD_IMAGE_FLAGS_FIXED, "Test image", nullptr,
                               nullptr, nullptr, 0, nullptr, nullptr),
                  VINF_SUCCESS);
    }
    Disk A, B;
    ASSERT_EQ(VDOpen(A, "QDI", strFile.c_str(), VD_OPEN_FLAGS_SHAREABLE, nullptr), VINF_SUCCESS);
    ASSERT_EQ(VDOpen(B, "QDI", strFile.c_str(), VD_OPEN_FLAGS_SHAREABLE, nullptr), VINF_SUCCESS);
    // The second opener must be a real writer, not one quietly lowered to read-only.
    EXPECT_FALSE(VDIsReadOnly(B));
    // B lets go first and leaves the file alone; A then closes with the delete flag set, after
    // which the file must be gone.
    EXPECT_EQ(VDClose(B, false), VINF_SUCCESS);
    EXPECT_EQ(VDClose(A, true), VINF_SUCCESS);
    EXPECT_FALSE(RTFileExists(strFile.c_str()));

    // A block appended but never mapped (a crash before the flush) is cut off by the next
    // locked open, and never by an information-only one.
    std::string const strDyn = Dir / "dyn.qdi";
    {
        Disk D;
        ASSERT_EQ(VDCreateBase(D, "QDI", strDyn.c_str(), 4 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                               nullptr),
                  VINF_SUCCESS);
    }
    auto ab = readFile(strDyn);
    size_t const cbClean = ab.size();
    // Adds one block's worth of 0x55 behind the valid image. No map entry refers to it, and the
    // nonzero filler would show up if it were ever read as disk data.
    ab.resize(cbClean + (1 << 20), 0x55);
    writeFile(strDyn, ab);
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, "QDI", strDyn.c_str(), VD_OPEN_FLAGS_INFO, nullptr), VINF_SUCCESS);
    }
    // Compares with the enlarged size, so the tail must still be there after the information-only
    // open.
    EXPECT_EQ(readFile(strDyn).size(), ab.size());
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, "QDI", strDyn.c_str(), 0, nullptr), VINF_SUCCESS);
        uint8_t abRead[512];
        ASSERT_EQ(VDRead(D, 0, abRead, sizeof(abRead)), VINF_SUCCESS);
        // Block 0 was never written, so it reads as zero; 0x55 here would mean the stray tail had
        // been taken for its data.
        EXPECT_EQ(abRead[0], 0);
    }
    EXPECT_EQ(readFile(strDyn).size(), cbClean);
}

TEST(Shareable, SharedLockAndImagesThatGrowAreRefused)
{
    DduTempDir Dir;
    // fDiff makes the file under test a diff on top of a base, and rcShareable is the status
    // expected from a read-write shareable open.
    struct Case
    {
        const char *pszBackend;
        const char *pszName;
        unsigned fImage;
        bool fDiff;
        int rcShareable;
    };
    Case const aCases[] = {
        {"RAW", "fixed.img", VD_IMAGE_FLAGS_FIXED, false, VINF_SUCCESS},
        {"QDI", "fixed.qdi", VD_IMAGE_FLAGS_FIXED, false, VINF_SUCCESS},
        {"QDI", "dyn.qdi", 0, false, VERR_NOT_SUPPORTED},
        {"QDI", "diff.qdi", 0, true, VERR_NOT_SUPPORTED},
        {"VMDK", "sparse.vmdk", 0, false, VERR_NOT_SUPPORTED},
    };
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        std::string const strBase = Dir / (std::string("base-") + C.pszName);
        // Without a diff the base itself is tested, so the first row uses base-fixed.img. With
        // one, base-diff.qdi is the parent and diff.qdi the file under test.
        std::string const strFile = C.fDiff ? Dir / C.pszName : strBase;
        {
            Disk D;
            ASSERT_EQ(VDCreateBase(D, C.pszBackend, strBase.c_str(), 2 << 20, C.fImage, nullptr, nullptr, nullptr,
                                   nullptr, 0, nullptr, nullptr),
                      VINF_SUCCESS);
            if (C.fDiff)
            {
                ASSERT_EQ(VDCreateDiff(D, C.pszBackend, strFile.c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr,
                                       nullptr),
                          VINF_SUCCESS);
            }
        }
        // Made anew for each row, so a row that stops at the continue below still closes its
        // images.
        Disk A, B, Excl;
        // A diff opens only above its parent, so both containers take the base first, read-only so
        // that they can hold it side by side.
        if (C.fDiff)
        {
            ASSERT_EQ(VDOpen(A, C.pszBackend, strBase.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
            ASSERT_EQ(VDOpen(B, C.pszBackend, strBase.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        }
        EXPECT_EQ(VDOpen(A, C.pszBackend, strFile.c_str(), VD_OPEN_FLAGS_SHAREABLE, nullptr), C.rcShareable);
        // Read-only shareable opens are always fine.
        EXPECT_EQ(VDOpen(B, C.pszBackend, strFile.c_str(), VD_OPEN_FLAGS_SHAREABLE | VD_OPEN_FLAGS_READONLY, nullptr),
                  VINF_SUCCESS);
        if (C.rcShareable != VINF_SUCCESS)
            continue;
        // Both shareable writers see each other's data; an exclusive writer is kept out.
        std::vector<uint8_t> const ab = pattern(4096, 9);
        std::vector<uint8_t> abRead(ab.size());
        ASSERT_EQ(VDWrite(A, 8192, ab.data(), ab.size()), VINF_SUCCESS);
        // Flushed before B reads, so the comparison doesn't depend on when A passes its data on.
        ASSERT_EQ(VDFlush(A), VINF_SUCCESS);
        ASSERT_EQ(VDRead(B, 8192, abRead.data(), abRead.size()), VINF_SUCCESS);
        EXPECT_TRUE(abRead == ab);
        EXPECT_EQ(VDOpen(Excl, C.pszBackend, strFile.c_str(), 0, nullptr), VERR_SHARING_VIOLATION);
        // Both sharers must let go before the exclusive open can succeed. The containers
        // themselves survive, and A is used again below.
        EXPECT_EQ(VDCloseAll(A), VINF_SUCCESS);
        EXPECT_EQ(VDCloseAll(B), VINF_SUCCESS);
        EXPECT_EQ(VDOpen(Excl, C.pszBackend, strFile.c_str(), 0, nullptr), VINF_SUCCESS);
        // The same conflict from the other side: while Excl holds the image, a shareable writer is
        // turned away.
        EXPECT_EQ(VDOpen(A, C.pszBackend, strFile.c_str(), VD_OPEN_FLAGS_SHAREABLE, nullptr), VERR_SHARING_VIOLATION);
    }
}

TEST(Hooks, FailTheNthWriteAndCountBytes)
{
    DduTempDir Dir;
    Disk D;
    ASSERT_EQ(VDCreateBase(D, "QDI", (Dir / "h.qdi").c_str(), 4 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                           nullptr, nullptr),
              VINF_SUCCESS);
    std::vector<uint8_t> const ab = pattern(1 << 20, 1);
    // Called after the image is created, so the creation's own writes don't enter the byte counts.
    VDTestResetCounters();
    // The first VDWrite uses up call 1 and the second meets the failure. The third repeats the
    // second and succeeds, so the hook fires once and the failed write leaves the image usable.
    VDTestFailNthCall(VDTestCall::Write, 2, VERR_DISK_FULL);
    EXPECT_EQ(VDWrite(D, 0, ab.data(), ab.size()), VINF_SUCCESS);
    EXPECT_EQ(VDWrite(D, 1 << 20, ab.data(), ab.size()), VERR_DISK_FULL);
    EXPECT_EQ(VDWrite(D, 1 << 20, ab.data(), ab.size()), VINF_SUCCESS);
    // Three writes of 1 MiB were tried and two succeeded, so the total is exactly 2 * 1048576 =
    // 2097152; the failed one adds nothing.
    EXPECT_EQ(VDTestBytesWritten(), 2u << 20);
    std::vector<uint8_t> abRead(ab.size());
    ASSERT_EQ(VDRead(D, 1 << 20, abRead.data(), abRead.size()), VINF_SUCCESS);
    EXPECT_TRUE(abRead == ab);
    // The single 1 MiB read accounts for the whole count, so nothing read during the earlier
    // writes may show up in it.
    EXPECT_EQ(VDTestBytesRead(), 1u << 20);
}

} // namespace

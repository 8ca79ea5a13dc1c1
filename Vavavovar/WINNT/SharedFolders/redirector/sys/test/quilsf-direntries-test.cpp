// Host directory entries converted into the caller's records: what fits, what does not, and
// entries the host got wrong.
#include "SfDirEntries.h"

#include <qugl/QuglSfRecords.h>

#include <nt/fileinfo.h>
#include <nt/status.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quilsf_direntries_test {

/** One host entry; cbNameSize and cbNameLength as the host claims them. */
void AddEntry(std::vector<uint8_t> *pab, const std::u16string &name, int64_t cbObject, uint16_t cbNameSize,
              uint16_t cbNameLength)
{
    SfDirEntry entry{};
    entry.info.cbObject = cbObject;
    entry.info.fMode = 0x20u << 16;
    entry.name.u16Size = cbNameSize;
    entry.name.u16Length = cbNameLength;
    size_t const off = pab->size();
    pab->resize(off + sizeof(entry) + cbNameSize, 0);
    std::memcpy(pab->data() + off, &entry, sizeof(entry));
    std::memcpy(pab->data() + off + sizeof(entry), name.data(), std::min<size_t>(name.size() * 2, cbNameSize));
}

void AddEntry(std::vector<uint8_t> *pab, const std::u16string &name, int64_t cbObject = 5)
{
    AddEntry(pab, name, cbObject, uint16_t(name.size() * 2 + 2), uint16_t(name.size() * 2));
}

TEST(QuilSfDirEntries, EntriesFillTheCallersRecordsAsFarAsTheyFit)
{
    std::vector<uint8_t> host;
    AddEntry(&host, u"a.txt");
    AddEntry(&host, u"bb.txt", 7);
    std::vector<uint8_t> out(512, 0xEE);
    LONG cbRemaining = 512;
    SfDirBatch batch{host.data(), uint32_t(host.size()), 0, 2, 3};
    EXPECT_EQ(SfConvertDirEntries(&batch, FileBothDirectoryInformation, false, {out.data(), &cbRemaining}), STATUS_SUCCESS);
    auto const *p = reinterpret_cast<const FILE_BOTH_DIR_INFORMATION *>(out.data());
    EXPECT_EQ(p->NextEntryOffset, 112u);    // 96 + 12 rounded up to 8
    EXPECT_EQ(p->FileIndex, 3u);
    EXPECT_EQ(p->EndOfFile.QuadPart, 5);
    EXPECT_EQ(p->FileAttributes, 0x20u);
    EXPECT_EQ(p->FileNameLength, 10u);
    EXPECT_EQ(std::u16string(p->FileName, 5), u"a.txt");
    auto const *p2 = reinterpret_cast<const FILE_BOTH_DIR_INFORMATION *>(out.data() + 112);
    EXPECT_EQ(p2->NextEntryOffset, 0u);     // the last one
    EXPECT_EQ(p2->FileIndex, 4u);
    EXPECT_EQ(p2->EndOfFile.QuadPart, 7);
    EXPECT_EQ(cbRemaining, 512 - 112 - 112);
    EXPECT_EQ(batch.cEntries, 0u);
    EXPECT_EQ(batch.off, batch.cb);

    // a.txt needs 108 bytes: into 100 nothing goes.
    // a.txt needs 108 bytes: into 100 nothing goes, and the batch keeps it.
    out.assign(512, 0xEE);
    cbRemaining = 100;
    batch = {host.data(), uint32_t(host.size()), 0, 2, 0};
    EXPECT_EQ(SfConvertDirEntries(&batch, FileBothDirectoryInformation, false, {out.data(), &cbRemaining}),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(cbRemaining, 100);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(batch.off, 0u);
    EXPECT_EQ(batch.cEntries, 2u);
    // One entry fits, the second not: the first ends the list and the second stays for next time.
    cbRemaining = 150;
    EXPECT_EQ(SfConvertDirEntries(&batch, FileBothDirectoryInformation, false, {out.data(), &cbRemaining}),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(cbRemaining, 150 - 112);
    EXPECT_EQ(reinterpret_cast<const FILE_BOTH_DIR_INFORMATION *>(out.data())->NextEntryOffset, 0u);
    EXPECT_EQ(batch.cEntries, 1u);
    EXPECT_EQ(batch.iIndex, 1u);
    // bb.txt needs 96 + 14 = 110 bytes, 112 with padding: into 110 it goes, and all 110 count.
    out.assign(512, 0xEE);
    cbRemaining = 110;
    EXPECT_EQ(SfConvertDirEntries(&batch, FileBothDirectoryInformation, false, {out.data(), &cbRemaining}), STATUS_SUCCESS);
    EXPECT_EQ(cbRemaining, 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const FILE_BOTH_DIR_INFORMATION *>(out.data())->FileName, 6), u"bb.txt");
    EXPECT_EQ(batch.cEntries, 0u);
}

TEST(QuilSfDirEntries, EntriesTheHostGotWrongAreRefused)
{
    struct
    {
        const char *pszWhat;
        uint16_t cbSize;
        uint16_t cbLength;
        uint32_t cbCut;      // bytes taken off the host's answer
        ULONG uClass;
        NTSTATUS rc;
    } const aCases[] = {
        {"a name longer than its entry's room", 4, 40, 0, FileDirectoryInformation, STATUS_INVALID_PARAMETER},
        {"a name filling its room without a terminator", 10, 10, 0, FileDirectoryInformation, STATUS_INVALID_PARAMETER},
        {"an entry beyond the returned bytes", 12, 10, 2, FileDirectoryInformation, STATUS_INVALID_NETWORK_RESPONSE},
        {"a class without entries", 12, 10, 0, FileBasicInformation, STATUS_INVALID_PARAMETER},
    };
    for (auto const &tc : aCases)
    {
        SCOPED_TRACE(tc.pszWhat);
        std::vector<uint8_t> host;
        AddEntry(&host, u"a.txt", 5, tc.cbSize, tc.cbLength);
        std::vector<uint8_t> out(512, 0xEE);
        LONG cbRemaining = 64 + 8;     // room for the name's claimed size only
        SfDirBatch batch{host.data(), uint32_t(host.size() - tc.cbCut), 0, 1, 0};
        EXPECT_EQ(SfConvertDirEntries(&batch, tc.uClass, false, {out.data(), &cbRemaining}), tc.rc);
        EXPECT_EQ(cbRemaining, 72);
        EXPECT_EQ(out[0], 0xEE) << "nothing written";
    }
}

} // namespace quilsf_direntries_test

// Files on shares through the QuilSF image: programs create, write, read, list, rename and
// delete through "\\quilsvr\docs\..." and a drive letter, the share's folder on the host checked
// with POSIX calls; the open outcomes, the requests' edge cases, locks, volume queries and stop
// with open files, each seen in what the host's service received.
#include "quilsf-image-fixture.h"

#include "SfIoctl.h"

#include <rdbss/rx.h>

#include <QuilDev/Requests.h>
#include <qugl/QuglSf.h>

#include <nt/fileinfo.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quilsf_image {
namespace {

// Windows file times count 100 ns units from 1601, the host's count from 1970. A host time in
// nanoseconds is therefore divided by 100 and this offset added: one second after the host's zero
// is kiNtOfHostZero + 10000000.
constexpr int64_t kiNtOfHostZero = 116444736000000000;
constexpr ULONG kfOptDirectory = 0x1, kfOptNonDirectory = 0x40;

// Reads through the host's own file system, past the share, so it shows what really arrived there.
// A file that can't be opened gives empty text as well, just like an empty file; where existence
// matters, the tests ask std::filesystem::exists.
std::string HostText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/** The text of a counted string parameter as the service received it. */
std::u16string PathOf(const guestdev::TestHgcmParm &parm)
{
    // The parameter has the layout HostString builds: two bytes of size, two of length, then the
    // text. The length is in bytes and leaves out the terminator, so "\" has length 2 and becomes
    // one character here.
    uint16_t cbLength = 0;
    std::memcpy(&cbLength, parm.abData.data() + 2, 2);
    std::u16string text(cbLength / 2, u'\0');
    std::memcpy(text.data(), parm.abData.data() + 4, cbLength);
    return text;
}

// The copy lets the field lie at any alignment in the byte buffer. The caller must make sure that
// off + 4 bytes are there.
uint32_t U32At(const std::vector<uint8_t> &ab, size_t off)
{
    uint32_t u = 0;
    std::memcpy(&u, ab.data() + off, 4);
    return u;
}

int64_t I64At(const std::vector<uint8_t> &ab, size_t off)
{
    int64_t i = 0;
    std::memcpy(&i, ab.data() + off, 8);
    return i;
}

/** The calls of one function among recorded ones. */
std::vector<guestdev::TestHgcmCall> CallsOf(const std::vector<guestdev::TestHgcmCall> &calls, uint32_t uFunction)
{
    // The matches are copied in the order they were received, so the result stays valid when the
    // argument is a temporary, as in the tests that pass TakeCalls() straight in.
    std::vector<guestdev::TestHgcmCall> out;
    for (const guestdev::TestHgcmCall &call : calls)
        if (call.u32Function == uFunction)
            out.push_back(call);
    return out;
}

/** A directory entry of the both-directory class: its name and record. */
struct BothEntry
{
    std::u16string name;
    // Only the part before FileName is filled; the text itself is in name, since the record's own
    // array has no room for it.
    FILE_BOTH_DIR_INFORMATION rec;
};

// Follows the chain of records in a listing buffer. NextEntryOffset counts from the start of the
// current record, not of the buffer, and 0 marks the last one. With cb 0 the loop doesn't run and
// the result is empty.
std::vector<BothEntry> BothEntries(const std::vector<uint8_t> &ab, ULONG cb)
{
    std::vector<BothEntry> out;
    for (ULONG off = 0; off < cb;)
    {
        BothEntry e{};
        std::memcpy(&e.rec, ab.data() + off, offsetof(FILE_BOTH_DIR_INFORMATION, FileName));
        e.name.assign(e.rec.FileNameLength / 2, u'\0');
        std::memcpy(e.name.data(), ab.data() + off + offsetof(FILE_BOTH_DIR_INFORMATION, FileName), e.rec.FileNameLength);
        out.push_back(e);
        if (!e.rec.NextEntryOffset)
            break;
        off += e.rec.NextEntryOffset;
    }
    return out;
}

} // namespace

// Adds the file operations the tests share to the image's world. Each test has a fresh temporary
// home with the share "docs" in it, so what one test leaves behind does not reach the next.
class QuilSfFiles : public QuilSfImage
{
protected:
    std::filesystem::path Host(const char *pszName) const { return m_Home / "docs" / pszName; }

    // Goes through the simulated process, so the name is one a program would use. The default
    // fShare of 3 is read and write sharing; the tests on sharing pass their own value.
    NTSTATUS Create(const std::u16string &name, HANDLE *ph, ULONG uDisposition, ULONG fOptions = 0,
                    ULONG_PTR *pInfo = nullptr, ULONG fShare = 3)
    {
        ntsim::CreateParams params;
        params.disposition = uDisposition;
        // The options are added to those CreateParams starts with, not put in their place.
        params.options |= fOptions;
        params.share = fShare;
        return m_pProcess->Create(name.c_str(), ph, params, pInfo);
    }
    std::u16string Write(const std::u16string &name, const std::string &text)
    {
        HANDLE h = nullptr;
        // Overwrite-if creates a missing file and empties an existing one, so no tail of a longer
        // old text remains. The checks are EXPECT because a fatal ASSERT can't stand in a function
        // that returns a value.
        EXPECT_EQ(Create(name, &h, FILE_OVERWRITE_IF), STATUS_SUCCESS);
        ULONG cb = 0;
        EXPECT_EQ(m_pProcess->WriteAt(h, 0, text.data(), ULONG(text.size()), &cb), STATUS_SUCCESS);
        EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
        return name;
    }
    /** Connects X: as the network provider does: the connection, then the letter's link. */
    void ConnectX()
    {
        HANDLE h = OpenDevice();
        ASSERT_EQ(Control(h, SF_IOCTL_ADD_CONNECTION, std::u16string(u"\\Device\\QuilMiniRdr\\;X:\\quilsvr\\docs")),
                  STATUS_SUCCESS);
        EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
        // The link's target is the same string as the connection added above; the two must agree
        // for a path under X: to reach that connection.
        InKernel([] {
            UNICODE_STRING link, target;
            RtlInitUnicodeString(&link, u"\\??\\X:");
            RtlInitUnicodeString(&target, u"\\Device\\QuilMiniRdr\\;X:\\quilsvr\\docs");
            EXPECT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
        });
    }
};

// Both rounds use the same file names. Each ends with its file deleted, and the next relies on
// that: FILE_CREATE would collide with a leftover a.txt, and the listing must hold exactly one
// entry.
TEST_F(QuilSfFiles, AProgramWritesReadsListsRenamesAndDeletesThroughUncAndADriveLetter)
{
    ConnectX();
    for (const char16_t *pwszShare : {u"\\\\quilsvr\\docs", u"\\??\\X:"})
    {
        std::u16string const share(pwszShare);
        SCOPED_TRACE(std::string(share.begin(), share.end()));
        HANDLE h = nullptr;
        // 99 is none of the create results, so an action that was never filled in shows. Zero
        // would not do, as it is FILE_SUPERSEDED.
        ULONG_PTR uAction = 99;
        ASSERT_EQ(Create(share + u"\\a.txt", &h, FILE_CREATE, 0, &uAction), STATUS_SUCCESS);
        EXPECT_EQ(uAction, FILE_CREATED);
        ULONG cb = 0;
        EXPECT_EQ(m_pProcess->WriteAt(h, 0, "hello", 5, &cb), STATUS_SUCCESS);
        EXPECT_EQ(cb, 5u);
        // The handle is still open here, so the written bytes must reach the host with the write
        // itself and not wait for the close.
        EXPECT_EQ(HostText(Host("a.txt")), "hello");
        char ab[16] = {};
        EXPECT_EQ(m_pProcess->ReadAt(h, 0, ab, sizeof(ab), &cb), STATUS_SUCCESS);
        EXPECT_EQ(std::string(ab, cb), "hello");

        HANDLE hDir = nullptr;
        ASSERT_EQ(Create(share + u"\\", &hDir, FILE_OPEN, kfOptDirectory), STATUS_SUCCESS);
        std::vector<uint8_t> abList(1024);
        EXPECT_EQ(m_pProcess->QueryDirectory(hDir, FileBothDirectoryInformation, abList.data(), 1024, nullptr, 0, 0, &cb),
                  STATUS_SUCCESS);
        std::vector<BothEntry> entries = BothEntries(abList, cb);
        // A single entry also means that the share's root lists neither "." nor "..".
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, u"a.txt");
        EXPECT_EQ(entries[0].rec.EndOfFile.QuadPart, 5);
        struct stat st;
        ASSERT_EQ(stat(Host("a.txt").c_str(), &st), 0);
        // The division below drops what is finer than 100 ns: 1000000250 ns becomes 10000002
        // units. The file must not be read between the listing and this stat, or its access time
        // could differ from the listed one.
        int64_t const nsWrite = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        int64_t const nsAccess = int64_t(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
        EXPECT_EQ(entries[0].rec.LastWriteTime.QuadPart, nsWrite / 100 + kiNtOfHostZero);
        EXPECT_EQ(entries[0].rec.LastAccessTime.QuadPart, nsAccess / 100 + kiNtOfHostZero);
        EXPECT_EQ(m_pProcess->Close(hDir), STATUS_SUCCESS);

        std::u16string const target = u"\\b.txt";
        // The record is the fixed part up to FileName plus the 12 bytes of "\b.txt", without a
        // terminator. The vector starts zeroed, which leaves ReplaceIfExists false.
        std::vector<uint8_t> abRename(offsetof(FILE_RENAME_INFORMATION, FileName) + target.size() * 2);
        auto *pRename = reinterpret_cast<FILE_RENAME_INFORMATION *>(abRename.data());
        pRename->FileNameLength = ULONG(target.size() * 2);
        std::memcpy(abRename.data() + offsetof(FILE_RENAME_INFORMATION, FileName), target.data(), target.size() * 2);
        EXPECT_EQ(m_pProcess->SetInformation(h, FileRenameInformation, abRename.data(), ULONG(abRename.size())),
                  STATUS_SUCCESS);
        EXPECT_FALSE(std::filesystem::exists(Host("a.txt")));
        EXPECT_EQ(HostText(Host("b.txt")), "hello");
        EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);

        ASSERT_EQ(Create(share + u"\\b.txt", &h, FILE_OPEN), STATUS_SUCCESS);
        FILE_DISPOSITION_INFORMATION disposition{TRUE};
        EXPECT_EQ(m_pProcess->SetInformation(h, FileDispositionInformation, &disposition, sizeof(disposition)),
                  STATUS_SUCCESS);
        // The file is gone from the host as soon as the disposition is set, while the handle is
        // still open; the close that follows must succeed all the same.
        EXPECT_FALSE(std::filesystem::exists(Host("b.txt")));
        EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
    }
}

TEST_F(QuilSfFiles, OpenOutcomesAndWhatTheHostIsSent)
{
    Write(u"\\\\quilsvr\\docs\\a.txt", "hello");
    std::filesystem::create_directory(Host("sub"));
    // Drops the calls made by the set-up, so that the first case sees its own alone.
    m_pService->TakeCalls();
    // The cases run in order on the same a.txt. Supersede and overwrite leave it empty, which the
    // replacing rename further down relies on. An empty list of functions means the request is
    // turned down before the host is asked. With {3, 4} the open reached the host but gave the
    // wrong kind of object, and a second call follows before the create fails.
    struct
    {
        const char *pszWhat;
        std::u16string name;
        ULONG uDisposition;
        ULONG fOptions;
        NTSTATUS rc;
        ULONG_PTR uAction;          // on success
        std::vector<uint32_t> functions;
    } const aCases[] = {
        {"open-if of an existing file", u"a.txt", FILE_OPEN_IF, 0, STATUS_SUCCESS, FILE_OPENED, {3}},
        {"create of an existing file", u"a.txt", FILE_CREATE, 0, STATUS_OBJECT_NAME_COLLISION, 0, {3}},
        {"open of a missing file", u"nosuch.txt", FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND, 0, {3}},
        {"open of a missing folder's file", u"nosuch\\x.txt", FILE_OPEN, 0, STATUS_OBJECT_PATH_NOT_FOUND, 0, {3}},
        {"a directory as a file", u"sub", FILE_OPEN, kfOptNonDirectory, STATUS_FILE_IS_A_DIRECTORY, 0, {3, 4}},
        {"a file as a directory", u"a.txt", FILE_OPEN, kfOptDirectory, STATUS_NOT_A_DIRECTORY, 0, {3, 4}},
        {"supersede", u"a.txt", FILE_SUPERSEDE, 0, STATUS_SUCCESS, FILE_SUPERSEDED, {3}},
        {"overwrite", u"a.txt", FILE_OVERWRITE, 0, STATUS_SUCCESS, FILE_OVERWRITTEN, {3}},
        {"open by file id", u"a.txt", FILE_OPEN, FILE_OPEN_BY_FILE_ID, STATUS_NOT_IMPLEMENTED, 0, {}},
        {"both directory options", u"sub", FILE_OPEN, kfOptDirectory | kfOptNonDirectory, STATUS_INVALID_PARAMETER, 0, {}},
        {"a directory superseded", u"sub", FILE_SUPERSEDE, kfOptDirectory, STATUS_INVALID_PARAMETER, 0, {}},
    };
    for (auto const &tc : aCases)
    {
        SCOPED_TRACE(tc.pszWhat);
        HANDLE h = nullptr;
        ULONG_PTR uAction = 99;
        EXPECT_EQ(Create(u"\\\\quilsvr\\docs\\" + tc.name, &h, tc.uDisposition, tc.fOptions, &uAction), tc.rc);
        // The action has a meaning only for a successful open, and only then is there a handle to
        // close. The close comes before the calls are taken, so it is always the last one
        // recorded.
        if (NT_SUCCESS(tc.rc))
        {
            EXPECT_EQ(uAction, tc.uAction);
            EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
        }
        std::vector<guestdev::TestHgcmCall> calls = m_pService->TakeCalls();
        if (NT_SUCCESS(tc.rc))
            calls.pop_back();    // the close of the handle
        EXPECT_EQ(Functions(calls), tc.functions);
    }

    // Extended attributes are refused before the host hears of the open.
    HANDLE h = nullptr;
    // The class's Create has no argument for extended attributes, so the parameters are built here
    // and given to the process directly.
    ntsim::CreateParams withEa;
    uint8_t abEa[16] = {1};
    withEa.pvEa = abEa;
    withEa.cbEa = sizeof(abEa);
    EXPECT_EQ(m_pProcess->Create(u"\\\\quilsvr\\docs\\a.txt", &h, withEa), STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(m_pService->TakeCalls().empty());

    // Sharing: none denies both, read alone denies nothing; the share's root goes as "\".
    for (auto const &[fShare, fDeny] : {std::pair<ULONG, uint32_t>{0, 0xC000}, {FILE_SHARE_READ, 0}})
    {
        ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\a.txt", &h, FILE_OPEN, 0, nullptr, fShare), STATUS_SUCCESS);
        EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
        std::vector<guestdev::TestHgcmCall> creates = CallsOf(m_pService->TakeCalls(), SF_FN_CREATE);
        ASSERT_EQ(creates.size(), 1u);
        // The create flags are the 32-bit value at byte 12 of the open's third parameter, and
        // 0xC000 masks the two deny bits. Share mode 0 sets both; read sharing alone leaves both
        // clear, so the missing write sharing is not passed on to the host.
        EXPECT_EQ(U32At(creates[0].aParms[2].abData, 12) & 0xC000, fDeny);
        EXPECT_EQ(U32At(creates[0].aParms[2].abData, 12) & 0x3000, SF_CF_READ | SF_CF_WRITE);
    }
    // The host has no share modes: an open denying all does not keep a second one out.
    HANDLE h2 = nullptr;
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\a.txt", &h, FILE_OPEN, 0, nullptr, 0), STATUS_SUCCESS);
    // This second open uses the default share mode and is made while the first handle, opened with
    // share mode 0, is still held.
    EXPECT_EQ(Create(u"\\\\quilsvr\\docs\\a.txt", &h2, FILE_OPEN), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h2), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
    // Without this the creates of the two opens above would be counted with the one below, and the
    // check for a single create would fail.
    m_pService->TakeCalls();

    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\", &h, FILE_OPEN, kfOptDirectory), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
    std::vector<guestdev::TestHgcmCall> creates = CallsOf(m_pService->TakeCalls(), SF_FN_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(PathOf(creates[0].aParms[1]), u"\\");
    // The whole value is compared, so any extra flag fails the test. No deny bit is expected
    // because the default share mode allows both, and SF_CF_IF_NEW_FAIL belongs to FILE_OPEN,
    // which must not create what is missing.
    EXPECT_EQ(U32At(creates[0].aParms[2].abData, 12), SF_CF_DIRECTORY | SF_CF_IF_NEW_FAIL | SF_CF_READ | SF_CF_WRITE
                                                          | SF_CF_ATTR_READ | SF_CF_ATTR_WRITE);

    // Deleting a directory removes with flag 2; a rename with replace sends 0x5 and its clean-up
    // no close.
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\sub", &h, FILE_OPEN, kfOptDirectory), STATUS_SUCCESS);
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    EXPECT_EQ(m_pProcess->SetInformation(h, FileDispositionInformation, &disposition, sizeof(disposition)), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
    std::vector<guestdev::TestHgcmCall> removes = CallsOf(m_pService->TakeCalls(), SF_FN_REMOVE);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].aParms[2].u64Value, SF_REMOVE_DIR);
    EXPECT_FALSE(std::filesystem::exists(Host("sub")));

    Write(u"\\\\quilsvr\\docs\\c.txt", "other");
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\a.txt", &h, FILE_OPEN), STATUS_SUCCESS);
    // Taken after the open, so the list checked below starts with the rename's own calls.
    m_pService->TakeCalls();
    std::u16string const target = u"\\c.txt";
    std::vector<uint8_t> abRename(offsetof(FILE_RENAME_INFORMATION, FileName) + target.size() * 2);
    auto *pRename = reinterpret_cast<FILE_RENAME_INFORMATION *>(abRename.data());
    // c.txt exists already, so the rename can succeed only by replacing it.
    pRename->ReplaceIfExists = TRUE;
    pRename->FileNameLength = ULONG(target.size() * 2);
    std::memcpy(abRename.data() + offsetof(FILE_RENAME_INFORMATION, FileName), target.data(), target.size() * 2);
    EXPECT_EQ(m_pProcess->SetInformation(h, FileRenameInformation, abRename.data(), ULONG(abRename.size())), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
    std::vector<guestdev::TestHgcmCall> calls = m_pService->TakeCalls();
    // The order counts as well: the host's handle is closed first and the file is then renamed by
    // its path. The program's handle stays open until its own close, which finds nothing left to
    // close on the host.
    EXPECT_EQ(Functions(calls), (std::vector<uint32_t>{SF_FN_CLOSE, SF_FN_RENAME})) << "the rename closed; clean-up did not";
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].aParms[3].u64Value, SF_RENAME_FILE | SF_RENAME_REPLACE_IF_EXISTS);
    EXPECT_EQ(HostText(Host("c.txt")), "");      // a.txt was overwritten empty above
    // A rename record whose name runs past the record is refused.
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\c.txt", &h, FILE_OPEN), STATUS_SUCCESS);
    // The record is used again with a length of 4096 bytes where only 12 follow the fixed part.
    pRename->FileNameLength = 0x1000;
    EXPECT_EQ(m_pProcess->SetInformation(h, FileRenameInformation, abRename.data(), ULONG(abRename.size())),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
}

TEST_F(QuilSfFiles, ReadsInformationAndTheirEdgeCases)
{
    Write(u"\\\\quilsvr\\docs\\a.txt", std::string(100, 'x'));
    HANDLE h = nullptr;
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\a.txt", &h, FILE_OPEN), STATUS_SUCCESS);
    char ab[100];
    ULONG cb = 0;
    // A read that starts exactly at the end, offset 100 of 100 bytes, is an error and not a
    // success with no bytes. One that starts before the end is cut short: from 90 it returns 10.
    EXPECT_EQ(m_pProcess->ReadAt(h, 100, ab, 100, &cb), STATUS_END_OF_FILE);
    EXPECT_EQ(m_pProcess->ReadAt(h, 90, ab, 100, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 10u);

    FILE_STANDARD_INFORMATION standard{};
    EXPECT_EQ(m_pProcess->QueryInformation(h, FileStandardInformation, &standard, sizeof(standard), &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, sizeof(standard));
    EXPECT_EQ(standard.NumberOfLinks, 1u);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 100);
    EXPECT_FALSE(standard.Directory);
    // With a buffer that is too small, cb reports the size needed, not the number of bytes
    // written.
    EXPECT_EQ(m_pProcess->QueryInformation(h, FileStandardInformation, &standard, 10, &cb), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(cb, sizeof(standard));

    // A last-write time of -1 keeps it for the rest of the open, even when given later.
    m_pService->TakeCalls();
    FILE_BASIC_INFORMATION basic{};
    basic.LastWriteTime.QuadPart = -1;
    basic.LastAccessTime.QuadPart = kiNtOfHostZero + 10000000;     // 1970-01-01 00:00:01
    EXPECT_EQ(m_pProcess->SetInformation(h, FileBasicInformation, &basic, sizeof(basic)), STATUS_SUCCESS);
    // A real time is given now, two seconds past the host's zero. Both calls below must still
    // carry 0 for it, since the -1 of the first request holds for this handle. The access time is
    // left as it was and goes out both times.
    basic.LastWriteTime.QuadPart = kiNtOfHostZero + 20000000;
    EXPECT_EQ(m_pProcess->SetInformation(h, FileBasicInformation, &basic, sizeof(basic)), STATUS_SUCCESS);
    std::vector<guestdev::TestHgcmCall> sets = CallsOf(m_pService->TakeCalls(), SF_FN_INFORMATION);
    ASSERT_EQ(sets.size(), 2u);
    for (const guestdev::TestHgcmCall &call : sets)
    {
        EXPECT_EQ(call.aParms[2].u64Value, SF_INFO_SET | SF_INFO_FILE);
        EXPECT_EQ(I64At(call.aParms[4].abData, 24), 0) << "no modification time";
        // The access time was set 10000000 units of 100 ns past the host's zero, which is
        // 1000000000 ns, or one second.
        EXPECT_EQ(I64At(call.aParms[4].abData, 16), 1000000000);
    }
    struct stat st;
    ASSERT_EQ(stat(Host("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1);
    // Of the attributes the host keeps read-only, as the write permission.
    FILE_BASIC_INFORMATION readOnly{};
    readOnly.FileAttributes = FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(m_pProcess->SetInformation(h, FileBasicInformation, &readOnly, sizeof(readOnly)), STATUS_SUCCESS);
    ASSERT_EQ(stat(Host("a.txt").c_str(), &st), 0);
    // Read-only must clear the write permission for owner, group and others alike. On the way back
    // only the owner's bit is checked.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // Read-only is taken off with a nonzero value that lacks its bit, because attributes of 0 ask
    // for no change.
    readOnly.FileAttributes = 0x80;
    EXPECT_EQ(m_pProcess->SetInformation(h, FileBasicInformation, &readOnly, sizeof(readOnly)), STATUS_SUCCESS);
    ASSERT_EQ(stat(Host("a.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);

    // End of file: the host's size changes.
    FILE_END_OF_FILE_INFORMATION eof{};
    eof.EndOfFile.QuadPart = 7;
    EXPECT_EQ(m_pProcess->SetInformation(h, FileEndOfFileInformation, &eof, sizeof(eof)), STATUS_SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(Host("a.txt")), 7u);
    // The same handle must see the new end: 100 bytes are asked for and the 7 that are left come
    // back.
    EXPECT_EQ(m_pProcess->ReadAt(h, 0, ab, 100, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 7u);
    EXPECT_EQ(m_pProcess->Flush(h), STATUS_SUCCESS);

    // A name query answers the path within the share.
    std::vector<uint8_t> abName(64, 0xEE);
    EXPECT_EQ(m_pProcess->QueryInformation(h, FileNamesInformation, abName.data(), 64, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 18u + 12u);     // "\a.txt"
    // The name's length is in bytes and has no terminator: "\a.txt" is six characters, so 12.
    EXPECT_EQ(U32At(abName, 8), 12u);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);

    // A directory answers from the cache: link count 0, the directory mark, no host call.
    std::filesystem::create_directory(Host("sub"));
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\sub", &h, FILE_OPEN, kfOptDirectory), STATUS_SUCCESS);
    // The open itself does call the host. Taking its calls here makes the empty list at the end
    // speak for the queries alone.
    m_pService->TakeCalls();
    EXPECT_EQ(m_pProcess->QueryInformation(h, FileStandardInformation, &standard, sizeof(standard), &cb), STATUS_SUCCESS);
    EXPECT_EQ(standard.NumberOfLinks, 0u);
    EXPECT_TRUE(standard.Directory);
    EXPECT_EQ(m_pProcess->QueryInformation(h, FileBasicInformation, &basic, sizeof(basic), &cb), STATUS_SUCCESS);
    EXPECT_EQ(basic.FileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(m_pProcess->QueryInformation(h, FileEndOfFileInformation, &eof, sizeof(eof), &cb), STATUS_NOT_IMPLEMENTED);
    EXPECT_TRUE(m_pService->TakeCalls().empty());
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
}

TEST_F(QuilSfFiles, ListingsBuffersPatternsAndTheirEnd)
{
    Write(u"\\\\quilsvr\\docs\\a.txt", "a");
    Write(u"\\\\quilsvr\\docs\\b.log", "bb");
    HANDLE h = nullptr;
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\", &h, FILE_OPEN, kfOptDirectory), STATUS_SUCCESS);
    // a.txt (name size 12) needs 96 + 12 = 108 bytes: nothing goes into 100.
    std::vector<uint8_t> ab(100, 0xEE);
    ULONG cb = 0;
    // The name's size of 12 is ten bytes for five characters and two for a terminator. The 0xEE
    // filling shows that nothing was written, not even part of a record.
    EXPECT_EQ(m_pProcess->QueryDirectory(h, FileBothDirectoryInformation, ab.data(), 100, u"a.txt", 0, 0, &cb),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(ab[0], 0xEE);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);

    // A new handle is opened for each pattern, because a handle keeps the pattern and the position
    // of its first query.
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\", &h, FILE_OPEN, kfOptDirectory), STATUS_SUCCESS);
    ab.assign(1024, 0);
    // The pattern is in capitals and the file's name is not, so matching must ignore case.
    EXPECT_EQ(m_pProcess->QueryDirectory(h, FileNamesInformation, ab.data(), 1024, u"*.TXT", 0, 0, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 32u);   // 16 + the name's size 12, rounded up to 8
    EXPECT_EQ(U32At(ab, 0), 0u);
    // The length field holds the name's 10 bytes without the terminator, although the space taken
    // counts 12.
    EXPECT_EQ(U32At(ab, 8), 10u);
    // b.log has not been listed yet, but a query without a pattern goes on with the first one's
    // "*.TXT", and nothing more matches that.
    EXPECT_EQ(m_pProcess->QueryDirectory(h, FileNamesInformation, ab.data(), 1024, nullptr, 0, 0, &cb), STATUS_NO_MORE_FILES);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);

    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\", &h, FILE_OPEN, kfOptDirectory), STATUS_SUCCESS);
    // When the very first query matches nothing the answer is "no such file"; "no more files" is
    // kept for a listing that has already given something.
    EXPECT_EQ(m_pProcess->QueryDirectory(h, FileNamesInformation, ab.data(), 1024, u"*.none", 0, 0, &cb), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);

    // One at a time, every class.
    for (ULONG uClass : {FileDirectoryInformation, FileFullDirectoryInformation, FileIdBothDirectoryInformation})
    {
        ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\", &h, FILE_OPEN, kfOptDirectory), STATUS_SUCCESS);
        std::vector<std::u16string> names;
        // The three records hold the name's length at byte 60 and differ in where the name begins.
        size_t const offName = uClass == FileDirectoryInformation ? 64 : uClass == FileFullDirectoryInformation ? 68 : 104;
        // Each query gives one record, so its next-entry offset must be 0. The loop ends at the
        // first status other than success, and the names collected by then must be complete.
        while (m_pProcess->QueryDirectory(h, uClass, ab.data(), 1024, nullptr, ntsim::kfQuerySingle, 0, &cb) == STATUS_SUCCESS)
        {
            ULONG const cbName = U32At(ab, 60);
            names.emplace_back(cbName / 2, u'\0');
            std::memcpy(names.back().data(), ab.data() + offName, cbName);
            EXPECT_EQ(U32At(ab, 0), 0u);
        }
        EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"b.log"})) << uClass;
        EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
    }
}

// A listing hands out every name once whatever the caller's buffer: what the host sent beyond the
// buffer comes with the next query, never dropped.
TEST_F(QuilSfFiles, ListingsOfManyFilesHoldEveryNameOnceForEveryBufferAndClass)
{
    // Where each class keeps the length and the text of a name. The next-entry offset is at byte 0
    // in all of them, so one loop can walk every class.
    struct ClassNames
    {
        ULONG uClass;
        size_t offLength, offName;
    } const aClasses[] = {
        {FileDirectoryInformation, 60, 64},     {FileFullDirectoryInformation, 60, 68},
        {FileBothDirectoryInformation, 60, 94}, {FileIdBothDirectoryInformation, 60, 104},
        {FileNamesInformation, 8, 12},
    };
    // Kept across both rounds: the second adds files 300 to 2999 to those already on the host and
    // does not make the first ones again.
    std::vector<std::u16string> expected;
    for (unsigned cFiles : {300u, 3000u})
    {
        // Names of differing lengths, made on the host, listed through the share.
        for (unsigned i = unsigned(expected.size()); i < cFiles; i++)
        {
            // The number makes each name unique and the x's vary its length: 40 gives "f40xxx".
            // The longest has 41 characters, 82 bytes, so even the widest record fits the smallest
            // buffer of 512 bytes.
            std::string const name = "f" + std::to_string(i) + std::string(i % 37, 'x');
            std::ofstream(m_Home / "docs" / name).put('x');
            expected.emplace_back(name.begin(), name.end());
        }
        // The host may list in any order, so both sides are sorted before they are compared. A
        // lost name and a repeated one both make the lists differ.
        std::vector<std::u16string> sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        for (ULONG cbBuffer : {512u, 4096u, 65536u})
            for (const ClassNames &cls : aClasses)
            {
                SCOPED_TRACE(testing::Message() << cFiles << " files, " << cbBuffer << " bytes, class " << cls.uClass);
                HANDLE h = nullptr;
                ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\", &h, FILE_OPEN, kfOptDirectory), STATUS_SUCCESS);
                std::vector<uint8_t> ab(cbBuffer);
                std::vector<std::u16string> names;
                NTSTATUS rc;
                unsigned cEmpty = 0;
                for (;;)
                {
                    ULONG cb = 0;
                    rc = m_pProcess->QueryDirectory(h, cls.uClass, ab.data(), cbBuffer, nullptr, 0, 0, &cb);
                    // An overflow status does not end the listing: records that came with it are
                    // read, and the next query goes on. Any other status ends the loop and must be
                    // "no more files".
                    if (rc != STATUS_SUCCESS && rc != STATUS_BUFFER_OVERFLOW)
                        break;
                    // One query without data is tolerated in a whole listing. A second one fails
                    // the test, which would otherwise loop forever on a listing that doesn't
                    // advance.
                    ASSERT_LT(cEmpty += !cb, 2u) << "no progress";
                    for (ULONG off = 0; cb;)
                    {
                        // The fixed part must lie within the returned bytes before the length is
                        // read from it, and the name before it is copied. A bad offset thus fails
                        // the test and isn't followed out of the buffer.
                        ASSERT_LE(off + cls.offName, cb);
                        ULONG const cbName = U32At(ab, off + cls.offLength);
                        ASSERT_LE(off + cls.offName + cbName, cb);
                        names.emplace_back(cbName / 2, u'\0');
                        std::memcpy(names.back().data(), ab.data() + off + cls.offName, cbName);
                        ULONG const offNext = U32At(ab, off);
                        if (!offNext)
                            break;
                        off += offNext;
                    }
                }
                EXPECT_EQ(rc, STATUS_NO_MORE_FILES);
                std::sort(names.begin(), names.end());
                EXPECT_EQ(names.size(), sorted.size());
                EXPECT_TRUE(names == sorted) << "names lost or repeated";
                EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
            }
    }
}

TEST_F(QuilSfFiles, VolumeQueriesLocksAndStopWithOpenFiles)
{
    Write(u"\\\\quilsvr\\docs\\a.txt", "0123456789");
    HANDLE h = nullptr, h2 = nullptr;
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\a.txt", &h, FILE_OPEN), STATUS_SUCCESS);
    ASSERT_EQ(Create(u"\\\\quilsvr\\docs\\a.txt", &h2, FILE_OPEN), STATUS_SUCCESS);

    std::vector<uint8_t> ab(600, 0);
    ULONG cb = 0;
    EXPECT_EQ(m_pProcess->QueryVolumeInformation(h, FileFsAttributeInformation, ab.data(), 600, &cb), STATUS_SUCCESS);
    // 12 bytes of fixed part and 38 of name. The name's 18 characters are sent with their
    // terminator, 19 in all, which is why the comparison below takes 19 from the literal.
    EXPECT_EQ(cb, 50u);
    EXPECT_EQ(U32At(ab, 4), 255u);
    EXPECT_EQ(U32At(ab, 8), 38u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(ab.data() + 12), 19), std::u16string(u"QuilSharedFolderFS", 19));
    EXPECT_EQ(m_pProcess->QueryVolumeInformation(h, FileFsVolumeInformation, ab.data(), 600, &cb), STATUS_SUCCESS);
    // The label "QUIL_docs" is nine characters, 18 bytes, after a fixed part of 18. Unlike the
    // file system's name it has no terminator.
    EXPECT_EQ(cb, 18u + 18u);
    EXPECT_EQ(U32At(ab, 12), 18u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(ab.data() + 18), 9), u"QUIL_docs");
    ab.assign(600, 0xEE);
    // Twenty bytes hold the fixed part and one character of the label. The length field still
    // tells the full 18, and byte 20 must keep its filling, which shows that nothing is written
    // past the buffer.
    EXPECT_EQ(m_pProcess->QueryVolumeInformation(h, FileFsVolumeInformation, ab.data(), 20, &cb), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(cb, 20u);
    EXPECT_EQ(U32At(ab, 12), 18u);
    EXPECT_EQ(ab[18], 'Q');
    EXPECT_EQ(ab[20], 0xEE);
    EXPECT_EQ(m_pProcess->QueryVolumeInformation(h, FileFsLabelInformation, ab.data(), 600, &cb), STATUS_SUCCESS);
    EXPECT_EQ(U32At(ab, 0), 18u);
    FILE_FS_FULL_SIZE_INFORMATION full{};
    EXPECT_EQ(m_pProcess->QueryVolumeInformation(h, FileFsFullSizeInformation, &full, sizeof(full), &cb), STATUS_SUCCESS);
    EXPECT_GT(full.TotalAllocationUnits.QuadPart, 0);
    EXPECT_EQ(full.BytesPerSector, 512u);
    FILE_FS_DEVICE_INFORMATION device{};
    EXPECT_EQ(m_pProcess->QueryVolumeInformation(h, FileFsDeviceInformation, &device, sizeof(device), &cb), STATUS_SUCCESS);
    EXPECT_EQ(device.DeviceType, 7u);
    EXPECT_EQ(device.Characteristics, 0x10u);

    // Locks of two handles conflict; unlock frees the range; unlock-all is not there.
    EXPECT_EQ(m_pProcess->Lock(h, 0, 4, true, true), STATUS_SUCCESS);
    // The first handle holds bytes 0 to 3 and this range is 2 to 5, so they share bytes 2 and 3.
    // The next range, 4 to 7, only touches the first lock and is granted.
    EXPECT_EQ(m_pProcess->Lock(h2, 2, 4, true, true), STATUS_FILE_LOCK_CONFLICT);
    EXPECT_EQ(m_pProcess->Lock(h2, 4, 4, true, true), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Unlock(h, 0, 4), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Lock(h2, 0, 4, false, true), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->UnlockAll(h2), STATUS_NOT_IMPLEMENTED);

    // Stop while files are open is refused and changes nothing; after the close it stops.
    PRDBSS_DEVICE_OBJECT pRxDev = nullptr;
    InKernel([&] {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\QuilMiniRdr");
        PFILE_OBJECT pFile = nullptr;
        PDEVICE_OBJECT pDev = nullptr;
        ASSERT_EQ(IoGetDeviceObjectPointer(&name, 0, &pFile, &pDev), STATUS_SUCCESS);
        pRxDev = reinterpret_cast<PRDBSS_DEVICE_OBJECT>(pDev);
        // IoGetDeviceObjectPointer returns its file object with a reference that the caller has to
        // give back. The device pointer is used after that, which holds while the driver stays
        // loaded; the fixture unloads it in TearDown.
        ObDereferenceObject(pFile);
    });
    // This handle to the redirector's own device does not count as an open file: the last stop
    // succeeds while it is still held.
    HANDLE hDev = OpenDevice();
    EXPECT_EQ(Control(hDev, SF_IOCTL_START, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(Control(hDev, SF_IOCTL_STOP, nullptr, 0), STATUS_REDIRECTOR_HAS_OPEN_HANDLES);
    EXPECT_EQ(pRxDev->Dispatch->MRxStart(nullptr, pRxDev), STATUS_REDIRECTOR_STARTED);   // still started
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h2), STATUS_SUCCESS);
    EXPECT_EQ(Control(hDev, SF_IOCTL_STOP, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(hDev), STATUS_SUCCESS);
}

TEST_F(QuilSfFiles, PathsStayInsideTheSharesFolder)
{
    {
        // The inner block closes the stream, so the text is on disk before any open is tried.
        std::ofstream outside(m_Home / "outside.txt");
        outside << "secret";
    }
    ASSERT_EQ(symlink((m_Home / "outside.txt").c_str(), Host("link.txt").c_str()), 0);
    HANDLE h = nullptr;
    // ".." at the share's root stays there, so this looks for outside.txt within docs, where there
    // is none.
    EXPECT_EQ(Create(u"\\\\quilsvr\\docs\\..\\outside.txt", &h, FILE_OPEN), STATUS_OBJECT_NAME_NOT_FOUND);
    // The link's name is inside the share but its target isn't. The open is refused as denied, not
    // reported as missing.
    EXPECT_EQ(Create(u"\\\\quilsvr\\docs\\link.txt", &h, FILE_OPEN), STATUS_ACCESS_DENIED);
    // A create shows where such a path ends up: both ".." are held at the root, and the file
    // appears in docs itself.
    EXPECT_EQ(Create(u"\\\\quilsvr\\docs\\..\\..\\new.txt", &h, FILE_CREATE), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(Host("new.txt"))) << "\"..\" above the share stays at its folder";
    EXPECT_EQ(HostText(m_Home / "outside.txt"), "secret");
}

} // namespace quilsf_image

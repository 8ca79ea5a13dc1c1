// Cloning refusals in process, and exporting and importing media through an I/O table like an
// archive's: files that are only ever written or read front to back.
#include "medium-images.h"
#include "medium-operation-fixture.h"
#include "medium-task-support.h"

#include <server/medium/medium-format.h>
#include <server/medium/medium.h>
#include <server/root/system-properties.h>

#include <main/progress.h>

#include <ddu/vd-testhooks.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <QuilAPINotImpl.h>

#include <rt/file.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// Unlike a plain exit status, this also returns what the command printed, with stderr mixed in,
// when pstrOut is given. If the pipe cannot be opened the result is -1 and *pstrOut keeps its old
// value.
int run(const std::string &strCommand, std::string *pstrOut = nullptr)
{
    std::string strOut;
    FILE *pPipe = popen((strCommand + " 2>&1").c_str(), "r");
    if (!pPipe)
        return -1;
    char szBuf[4096];
    size_t cb;
    // Reads to the end of the output before pclose. Closing the pipe early could end a command
    // that is still writing and change its exit status.
    while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
        strOut.append(szBuf, cb);
    int const iStatus = pclose(pPipe);
    if (pstrOut)
        *pstrOut = strOut;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

/**
 * Files opened for reading or for writing, never both, and accessed at rising offsets only; a
 * step back, a read-and-write open or a size change is refused and counted. With fFailReads
 * every read fails, like a damaged archive.
 */
class ForwardOnlyIo
{
public:
    // The callbacks are lambdas without captures, since the table holds plain function pointers.
    // They find their object through pvUser, so whoever passes table() must pass the address of
    // the same ForwardOnlyIo beside it.
    ForwardOnlyIo()
    {
        // The size field is part of the contract: the last step of the export test sets it to 8
        // and expects the table to be refused.
        m_Io.cbSize = sizeof(m_Io);
        m_Io.enmInterface = VDINTERFACETYPE_IO;
        m_Io.pfnOpen = [](void *pvUser, const char *pszLocation, uint32_t fOpen, PFNVDCOMPLETED, void **ppStorage) {
            // The open flags carry more than the access mode, so the mode is masked out before it
            // is compared.
            uint32_t const fAccess = fOpen & RTFILE_O_ACCESS_MASK;
            if (fAccess == RTFILE_O_READWRITE)
                return self(pvUser)->refuse();
            // O_EXCL means a write never replaces an existing file: a second export to the same
            // path fails with VERR_ACCESS_DENIED.
            int const fd = fAccess == RTFILE_O_WRITE ? ::open(pszLocation, O_WRONLY | O_CREAT | O_EXCL, 0600)
                                                     : ::open(pszLocation, O_RDONLY);
            if (fd < 0)
                return errno == ENOENT ? VERR_FILE_NOT_FOUND : VERR_ACCESS_DENIED;
            *ppStorage = new Stream{fd, 0};
            // Counts successful opens only, so a test can tell whether a transfer went through
            // this table or past it.
            self(pvUser)->cOpened++;
            return VINF_SUCCESS;
        };
        m_Io.pfnClose = [](void *, void *pStorage) {
            ::close(stream(pStorage)->fd);
            // The Stream was allocated by pfnOpen, and the library's close is what frees it.
            delete stream(pStorage);
            return VINF_SUCCESS;
        };
        m_Io.pfnDelete = [](void *, const char *pszLocation) {
            return unlink(pszLocation) == 0 ? VINF_SUCCESS : VERR_FILE_NOT_FOUND;
        };
        m_Io.pfnGetSize = [](void *, void *pStorage, uint64_t *pcb) {
            // Seeking to the end does not disturb transfers, because they use pread and pwrite
            // with their own offsets. offNext stays put too, so asking for the size is not a step
            // back.
            off_t const cb = lseek(stream(pStorage)->fd, 0, SEEK_END);
            *pcb = uint64_t(cb);
            return cb < 0 ? VERR_NOT_SUPPORTED : VINF_SUCCESS;
        };
        m_Io.pfnSetSize = [](void *pvUser, void *, uint64_t) { return self(pvUser)->refuse(); };
        m_Io.pfnWriteSync = [](void *pvUser, void *pStorage, uint64_t off, const void *pv, size_t cb, size_t *pcb) {
            Stream *pStream = stream(pStorage);
            // offNext is the end of the last access. After 512 bytes at 0, a write at 512 or 1024
            // is accepted and leaves at most a gap, while one at 511 is refused.
            if (off < pStream->offNext)
                return self(pvUser)->refuse();
            pStream->offNext = off + cb;
            *pcb = size_t(pwrite(pStream->fd, pv, cb, off_t(off)));
            // A short write counts as a full disk. So does an outright failure: -1 converted to
            // size_t cannot equal cb.
            return *pcb == cb ? VINF_SUCCESS : VERR_DISK_FULL;
        };
        m_Io.pfnReadSync = [](void *pvUser, void *pStorage, uint64_t off, void *pv, size_t cb, size_t *pcb) {
            Stream *pStream = stream(pStorage);
            // Tested before the offset, so a read failed on purpose is not counted in cRefused.
            if (self(pvUser)->fFailReads)
                return VERR_READ_ERROR;
            if (off < pStream->offNext)
                return self(pvUser)->refuse();
            ssize_t const cbRead = pread(pStream->fd, pv, cb, off_t(off));
            if (cbRead < 0)
                return VERR_ACCESS_DENIED;
            // Advances by what was really read, not by what was asked for. At the end of the file
            // this is 0 bytes, and the call still succeeds with *pcb set to 0.
            pStream->offNext = off + size_t(cbRead);
            *pcb = size_t(cbRead);
            return VINF_SUCCESS;
        };
        m_Io.pfnFlushSync = [](void *, void *) { return VERR_NOT_IMPLEMENTED; };
    }
    // Points into this object, so the object must outlive any task that was given the table.
    VDINTERFACEIO *table() { return &m_Io; }
    // Should be 0 after a transfer. The library could get past a refused call by some other way,
    // and this counter would still show that it tried.
    unsigned cRefused = 0;
    unsigned cOpened = 0;
    // Set between transfers to make an otherwise good file unreadable; opening it still works.
    bool fFailReads = false;

private:
    // State of one open file; the library hands it back as pStorage on later calls.
    struct Stream
    {
        int fd;
        uint64_t offNext;
    };
    static ForwardOnlyIo *self(void *pvUser) { return static_cast<ForwardOnlyIo *>(pvUser); }
    static Stream *stream(void *pStorage) { return static_cast<Stream *>(pStorage); }
    int refuse()
    {
        cRefused++;
        return VERR_NOT_SUPPORTED;
    }

    VDINTERFACEIO m_Io = {};
};

/** Everything the chain of image files shows, read through the library. */
std::vector<uint8_t> chainContent(const std::vector<fs::path> &aChain, const char *pszFormat = "QDI")
{
    PVDISK pDisk = nullptr;
    std::vector<uint8_t> ab;
    EXPECT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
    // Paths go from the base upwards, since an image is opened on top of those before it. A
    // differencing image alone would show just its own blocks.
    for (const fs::path &path : aChain)
        EXPECT_EQ(VDOpen(pDisk, pszFormat, path.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS) << path;
    // The top image decides the size, and the read then goes through the whole chain.
    ab.resize(VDGetSize(pDisk, VD_LAST_IMAGE));
    EXPECT_EQ(VDRead(pDisk, 0, ab.data(), ab.size()), VINF_SUCCESS);
    VDDestroy(pDisk);
    return ab;
}

/** Writes cb bytes of a pattern at off into the top of the chain. */
void writePattern(const std::vector<fs::path> &aChain, uint64_t off, size_t cb, uint8_t bSeed)
{
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
    // Only the last image is opened writable. With two files, i = 0 is read-only and i = 1 gets
    // flags 0, so the pattern lands in the diff and the base keeps its bytes.
    for (size_t i = 0; i < aChain.size(); i++)
        ASSERT_EQ(VDOpen(pDisk, "QDI", aChain[i].c_str(), i + 1 < aChain.size() ? VD_OPEN_FLAGS_READONLY : 0, nullptr),
                  VINF_SUCCESS);
    std::vector<uint8_t> ab(cb);
    // The term i * 7 repeats after 256 bytes, so i / 4096 is added to tell blocks apart. With seed
    // 1, byte 0 is 1, byte 1 is 8, and byte 4096 is 2 (28672 is a multiple of 256), so swapped
    // blocks are noticed.
    for (size_t i = 0; i < cb; i++)
        ab[i] = uint8_t(bSeed + i * 7 + i / 4096);
    EXPECT_EQ(VDWrite(pDisk, off, ab.data(), cb), VINF_SUCCESS);
    VDDestroy(pDisk);
}

// Fixture working on the server's objects directly, which the exportImage and importImage calls
// need. makeChain() supplies a checked base and diff, newMedium() an object whose image does not
// exist yet, and newProgress() the progress object a caller of those two methods has to bring.
class MediumCloneTest : public MediumOperationTest
{
protected:
    // Creates the object only: its state is NotCreated and it has no UUID until an operation fills
    // it.
    ComObjPtr<Medium> newMedium(const fs::path &path)
    {
        ComPtr<IMedium> p;
        EXPECT_EQ(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(path.c_str()).raw(), p.asOutParam()),
                  S_OK)
            << lastErrorText();
        return ComObjPtr<Medium>(static_cast<Medium *>(static_cast<IMedium *>(p)));
    }
    // CloneTo makes its own progress object, while exportImage and importImage take one from the
    // caller. A finished one is not used again, so the tests make a new one for the next
    // operation.
    ComObjPtr<Progress> newProgress(Medium *pMedium)
    {
        ComObjPtr<Progress> p;
        EXPECT_EQ(p.createObject(), S_OK);
        com::Bstr const bstr("Moving an image");
        EXPECT_EQ(p->init(m_pRoot, static_cast<IMedium *>(pMedium), bstr.raw(), TRUE, 1, 1, bstr.raw(), 1), S_OK);
        return p;
    }
    ComObjPtr<MediumFormat> format(const char *pszId)
    {
        return m_pRoot->getSystemProperties()->mediumFormat(pszId);
    }
    /** A registered QDI base with a child, both with data, both Created. */
    void makeChain()
    {
        makeBase(m_base / "base.qdi", m_idBase, 8 << 20);
        makeDiff(m_base / "diff.qdi", m_base / "base.qdi", m_idDiff);
        // The base holds data from 1 MiB to 4 MiB. The diff's 300000 bytes begin at 2098152,
        // inside that range and off any 512-byte boundary, so a correct copy has to merge both
        // images within a sector.
        writePattern({m_base / "base.qdi"}, 1 << 20, 3 << 20, 1);
        writePattern({m_base / "base.qdi", m_base / "diff.qdi"}, (2 << 20) + 1000, 300000, 2);
        settings::MediaRegistry media;
        settings::Medium base, diff;
        base.uuid = m_idBase, base.location = (m_base / "base.qdi").c_str(), base.format = "QDI";
        diff.uuid = m_idDiff, diff.location = (m_base / "diff.qdi").c_str(), diff.format = "QDI";
        // The records are copied as they are added, so diff must be filled in before it goes into
        // base, and base before it goes into media.
        base.children.push_back(diff);
        media.hardDisks = {base};
        writeGlobalFile({}, media);
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        m_pBase = byId(m_idBase), m_pDiff = byId(m_idDiff);
        ASSERT_TRUE(m_pBase && m_pDiff);
        // The base comes first, so that it is accessible when the diff's parent UUID is compared
        // with it. Both must be Created, the state the tests later expect them to return to.
        for (Medium *p : {m_pBase, m_pDiff})
        {
            MediumState enm;
            ASSERT_EQ(p->RefreshState(&enm), S_OK);
            ASSERT_EQ(enm, MediumState_Created);
        }
    }

    com::Guid const m_idBase{"77777777-0000-4000-8000-000000000001"}, m_idDiff{"77777777-0000-4000-8000-000000000002"};
    // These hold the media beyond a test's body, so a test that closes the root and destroys a
    // backend itself has to clear them first.
    ComObjPtr<Medium> m_pBase, m_pDiff;
};

TEST_F(MediumCloneTest, CloneRefusalsOfArguments)
{
    makeChain();
    ComObjPtr<Medium> pNew = newMedium(m_base / "new.qdi");
    ForeignMedium foreign;
    // Shared by the rows on purpose: a refused call must hand out no progress object, so it stays
    // null throughout.
    ComPtr<IProgress> pProgress;
    struct Row
    {
        const char *pszWhat;
        IMedium *pTarget;
        IMedium *pParent;
        // Left empty where just the result code is checked, as in the row that clones a medium
        // onto itself.
        std::string strText;
    };
    std::vector<Row> const aRows = {
        {"no target", nullptr, nullptr, "Argument aTarget is NULL"},
        {"itself", m_pDiff, nullptr, ""},
        {"another process's target", &foreign, nullptr, "Argument aTarget is invalid (must be a medium of this server)"},
        {"another process's parent", pNew, &foreign, "Argument aParent is invalid (must be a medium of this server)"},
    };
    for (const Row &r : aRows)
    {
        SCOPED_TRACE(r.pszWhat);
        EXPECT_EQ(m_pDiff->CloneTo(r.pTarget, 0, r.pParent, pProgress.asOutParam()), E_INVALIDARG);
        if (!r.strText.empty())
        {
            EXPECT_EQ(lastErrorText(), r.strText);
        }
        EXPECT_FALSE(pProgress);
        // A refusal must not leave the source read-locked or the target in Creating, or the rows
        // after it would fail for the wrong reason.
        EXPECT_EQ(m_pDiff->getState(), MediumState_Created);
        EXPECT_EQ(pNew->getState(), MediumState_NotCreated);
    }
}

// A copy the library fails: the new target is as it was before the call, the source unlocked.
TEST_F(MediumCloneTest, AFailedCopyLeavesTheNewTargetUncreated)
{
    makeChain();
    fs::path const target = m_base / "out" / "t.qdi";
    ComObjPtr<Medium> pTarget = newMedium(target);
    // Armed after makeChain, whose own pattern writes would otherwise use up the failure.
    VDTestFailNthCall(VDTestCall::Write, 1, VERR_DISK_FULL);
    ComPtr<IProgress> pProgress;
    // The call succeeds because the copy runs as a task; the disk error arrives through the
    // progress object.
    ASSERT_EQ(m_pDiff->CloneTo(pTarget, 0, nullptr, pProgress.asOutParam()), S_OK) << lastErrorText();
    auto const outcome = finish(pProgress);
    EXPECT_EQ(outcome.first, QUIL_E_FILE_ERROR);
    // rfind with position 0 tests how the text begins. What follows comes from the library and is
    // left open.
    EXPECT_EQ(outcome.second.rfind("Could not create the clone medium '" + target.string() + "'", 0), 0u)
        << outcome.second;
    EXPECT_EQ(pTarget->getState(), MediumState_NotCreated);
    EXPECT_TRUE(pTarget->getId().isEmpty());
    EXPECT_EQ(m_pBase->getChildren().size(), 1u);
    com::SafeIfaceArray<IMedium> aDisks;
    ASSERT_EQ(m_pRoot->get_HardDisks(aDisks.outParam()), S_OK);
    // The list holds base media and not their children, so 1 is the base alone; a target still
    // registered would make it 2.
    EXPECT_EQ(aDisks.size(), 1u);
    EXPECT_EQ(m_pBase->getState(), MediumState_Created);
    EXPECT_EQ(m_pDiff->getState(), MediumState_Created);

    // A source image that cannot be opened, while cloning and while exporting.
    for (bool fExport : {false, true})
    {
        SCOPED_TRACE(fExport ? "export" : "clone");
        // The chain is opened from the bottom, so the first open is that of base.qdi. This is why
        // the message below names the base although the diff is the source.
        VDTestFailNthCall(VDTestCall::Open, 1, VERR_ACCESS_DENIED);
        if (fExport)
        {
            ComObjPtr<Progress> pExport = newProgress(m_pDiff);
            ASSERT_EQ(m_pDiff->exportImage((m_base / "out" / "e.vmdk").c_str(), format("VMDK"), 0, nullptr, nullptr,
                                           pExport),
                      S_OK);
            // Lets both passes share the checks below, whichever way the progress object was made.
            pProgress = pExport;
        }
        else
            ASSERT_EQ(m_pDiff->CloneTo(pTarget, 0, nullptr, pProgress.asOutParam()), S_OK);
        auto const failed = finish(pProgress);
        EXPECT_EQ(failed.first, QUIL_E_FILE_ERROR);
        EXPECT_EQ(failed.second.rfind("Could not open the medium storage unit '" + (m_base / "base.qdi").string() + "'",
                                      0),
                  0u)
            << failed.second;
        EXPECT_EQ(pTarget->getState(), MediumState_NotCreated);
        EXPECT_EQ(m_pDiff->getState(), MediumState_Created);
        EXPECT_FALSE(fs::exists(m_base / "out" / "e.vmdk"));
    }

    // A task thread that cannot start: the target leaves Creating, the source its read locks.
    Medium::testFailNextTaskThread(VERR_NO_MEMORY);
    // With no thread there is no task to report through, so the error comes straight from the call
    // and everything already locked has to be undone before it returns.
    EXPECT_EQ(m_pDiff->CloneTo(pTarget, 0, nullptr, pProgress.asOutParam()), E_FAIL);
    EXPECT_EQ(pTarget->getState(), MediumState_NotCreated);
    EXPECT_EQ(m_pBase->getState(), MediumState_Created);
    EXPECT_EQ(m_pDiff->getState(), MediumState_Created);
    // The hook covers one thread start, so it is armed again for the import.
    Medium::testFailNextTaskThread(VERR_NO_MEMORY);
    EXPECT_EQ(pTarget->importImage((m_base / "diff.qdi").c_str(), format("QDI"), 0, nullptr, nullptr, nullptr,
                                   newProgress(pTarget)),
              E_FAIL);
    EXPECT_EQ(pTarget->getState(), MediumState_NotCreated);

    // The same target can be cloned into afterwards.
    ASSERT_EQ(m_pDiff->CloneTo(pTarget, 0, nullptr, pProgress.asOutParam()), S_OK) << lastErrorText();
    EXPECT_EQ(finish(pProgress).first, S_OK);
    EXPECT_EQ(pTarget->getState(), MediumState_Created);
    // The clone is read on its own and the source as a chain; equal bytes mean that the diff was
    // merged into a single image.
    EXPECT_TRUE(chainContent({target}) == chainContent({m_base / "base.qdi", m_base / "diff.qdi"}));
}

// A clone cancelled while its target is being written: the target is as it was before the call
// (no UUID, not registered, no image left) and the source chain unlocked.
TEST_F(MediumCloneTest, ACloneCancelledMidwayLeavesTheTargetUncreated)
{
    VDTESTBACKENDSCRIPT slow;
    slow.pszName = "Slow";
    slow.fLatchOpen = false;
    VDTESTBACKEND *pSlow = VDTestBackendCreate(slow);
    const char *const apszBuiltins[] = {"QDI", "VMDK", "RAW"};
    // The built-ins are listed again because this call sets the complete choice of backends. It
    // comes before makeChain, which opens the root.
    ASSERT_EQ(VDTestSetBackends(apszBuiltins, 3, &pSlow, 1), VINF_SUCCESS);
    makeChain();
    fs::path const target = m_base / "held.slow";
    ComPtr<IMedium> pNew;
    // newMedium() is fixed to QDI, so the target in the held format is created directly.
    ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("Slow").raw(), com::Bstr(target.c_str()).raw(), pNew.asOutParam()),
              S_OK)
        << lastErrorText();
    ComObjPtr<Medium> pTarget(static_cast<Medium *>(static_cast<IMedium *>(pNew)));
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(m_pDiff->CloneTo(pTarget, 0, nullptr, pProgress.asOutParam()), S_OK) << lastErrorText();
    // From here the task is known to be inside the backend, so the states read next are those of a
    // running clone: target Creating with a UUID already given, source read-locked.
    ASSERT_TRUE(VDTestBackendWaitForWaiter(pSlow, 10000));
    EXPECT_EQ(pTarget->getState(), MediumState_Creating);
    EXPECT_FALSE(pTarget->getId().isEmpty());
    EXPECT_EQ(m_pDiff->getState(), MediumState_LockedRead);

    // The target's image is made once the latch opens; the copy's first progress report ends it.
    ASSERT_EQ(pProgress->Cancel(), S_OK);
    VDTestBackendOpenLatch(pSlow);
    auto const outcome = finish(pProgress);
    EXPECT_EQ(outcome.first, QUIL_E_FILE_ERROR);
    EXPECT_EQ(outcome.second.rfind("Could not create the clone medium '" + target.string() + "'", 0), 0u)
        << outcome.second;
    EXPECT_NE(outcome.second.find("VERR_CANCELLED"), std::string::npos) << outcome.second;
    EXPECT_EQ(pTarget->getState(), MediumState_NotCreated);
    EXPECT_TRUE(pTarget->getId().isEmpty());
    EXPECT_FALSE(fs::exists(target));
    com::SafeIfaceArray<IMedium> aDisks;
    ASSERT_EQ(m_pRoot->get_HardDisks(aDisks.outParam()), S_OK);
    EXPECT_EQ(aDisks.size(), 1u);
    EXPECT_EQ(m_pBase->getChildren().size(), 1u);
    EXPECT_EQ(m_pBase->getState(), MediumState_Created);
    EXPECT_EQ(m_pDiff->getState(), MediumState_Created);
    // A write lock is granted only when no read lock is left, which makes this a stronger test
    // than the state alone.
    EXPECT_EQ(m_pDiff->LockWrite(nullptr), S_OK) << lastErrorText();
    EXPECT_EQ(m_pDiff->UnlockWrite(nullptr), S_OK);

    // Media go first, then the root, then the library's list of backends, and the backend itself
    // last, so that nothing still refers to it when it is destroyed.
    pTarget.setNull();
    pNew.setNull();
    m_pDiff.setNull();
    m_pBase.setNull();
    closeRoot();
    VDTestRestoreBackends();
    VDTestBackendDestroy(pSlow);
}

TEST_F(MediumCloneTest, ExportAndImportThroughForwardOnlyStreams)
{
    makeChain();
    std::vector<uint8_t> const abChain = chainContent({m_base / "base.qdi", m_base / "diff.qdi"});
    fs::path const out = m_base / "pkg" / "disk1.vmdk", raw = m_base / "same.img";
    {
        // A second copy made by the library alone, without the server's export code, gives
        // qemu-img an independent image to compare with.
        PVDISK pFrom = nullptr, pTo = nullptr;
        ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pFrom), VINF_SUCCESS);
        ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pTo), VINF_SUCCESS);
        ASSERT_EQ(VDOpen(pFrom, "QDI", (m_base / "base.qdi").c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        ASSERT_EQ(VDOpen(pFrom, "QDI", (m_base / "diff.qdi").c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
        ASSERT_EQ(VDCopy(pFrom, VD_LAST_IMAGE, pTo, "RAW", raw.c_str(), false, 0, 0, nullptr, 0, nullptr, nullptr,
                         nullptr),
                  VINF_SUCCESS);
        VDDestroy(pTo);
        VDDestroy(pFrom);
    }
    // One object serves all transfers of this test, so its counters add up: 1 open after the
    // export, 2 after the first import.
    ForwardOnlyIo io;

    // Export: one stream-optimised image of the whole chain, written front to back.
    ComObjPtr<Progress> pProgress = newProgress(m_pDiff);
    ASSERT_EQ(m_pDiff->exportImage(out.c_str(), format("VMDK"), VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED, io.table(), &io,
                                   pProgress),
              S_OK)
        << lastErrorText();
    auto outcome = finish(pProgress);
    ASSERT_EQ(outcome.first, S_OK) << outcome.second;
    EXPECT_EQ(io.cRefused, 0u);
    EXPECT_EQ(io.cOpened, 1u); // the stream went through the table
    EXPECT_EQ(m_pBase->getState(), MediumState_Created);
    EXPECT_EQ(m_pDiff->getState(), MediumState_Created);
    // Just this comparison depends on the tool. Skipping the whole test would lose the import
    // steps below, which need no qemu-img.
    if (run("qemu-img --version") == 0)
    {
        std::string strOut;
        EXPECT_EQ(run("qemu-img info '" + out.string() + "'", &strOut), 0);
        EXPECT_NE(strOut.find("create type: streamOptimized"), std::string::npos) << strOut;
        EXPECT_EQ(run("qemu-img compare '" + out.string() + "' '" + raw.string() + "'", &strOut), 0) << strOut;
    }

    // Import into a new medium, read front to back, then under a given parent.
    ComObjPtr<Medium> pImported = newMedium(m_base / "in" / "imported.qdi");
    pProgress = newProgress(pImported);
    ASSERT_EQ(pImported->importImage(out.c_str(), format("VMDK"), 0, io.table(), &io, nullptr, pProgress), S_OK)
        << lastErrorText();
    outcome = finish(pProgress);
    ASSERT_EQ(outcome.first, S_OK) << outcome.second;
    EXPECT_EQ(io.cRefused, 0u);
    EXPECT_EQ(io.cOpened, 2u); // only the stream: the medium's own file is a plain one
    EXPECT_EQ(pImported->getState(), MediumState_Created);
    com::Guid const idImported = pImported->getId();
    // The imported medium can be found by its new UUID, and the registry returns the same object,
    // not a second one for the file.
    EXPECT_EQ(byId(idImported), pImported);
    EXPECT_EQ(pImported->getParent(), ComObjPtr<Medium>());
    EXPECT_EQ(idsInFile(m_base / "in" / "imported.qdi").first, idImported);
    EXPECT_TRUE(chainContent({m_base / "in" / "imported.qdi"}) == abChain);

    ComObjPtr<Medium> pChild = newMedium(m_base / "in" / "child.qdi");
    pProgress = newProgress(pChild);
    // With a parent given, the result is a differencing image of m_pBase: its file records the
    // base's UUID, and the content is right only when read through both images.
    ASSERT_EQ(pChild->importImage(out.c_str(), format("VMDK"), 0, io.table(), &io, m_pBase, pProgress), S_OK)
        << lastErrorText();
    outcome = finish(pProgress);
    ASSERT_EQ(outcome.first, S_OK) << outcome.second;
    EXPECT_EQ(pChild->getParent(), m_pBase);
    EXPECT_EQ(m_pBase->getChildren().size(), 2u);
    EXPECT_EQ(byId(pChild->getId()), pChild);
    EXPECT_EQ(idsInFile(m_base / "in" / "child.qdi").second, m_idBase);
    EXPECT_TRUE(chainContent({m_base / "base.qdi", m_base / "in" / "child.qdi"}) == abChain);
    EXPECT_EQ(m_pBase->getState(), MediumState_Created);

    // Over a Created medium: its content is replaced, its UUID stays.
    writePattern({m_base / "in" / "imported.qdi"}, 0, 65536, 9);
    // Confirms that the overwrite of the first 65536 bytes changed the disk, so equality after the
    // next import proves the content was replaced.
    ASSERT_FALSE(chainContent({m_base / "in" / "imported.qdi"}) == abChain);
    pProgress = newProgress(pImported);
    ASSERT_EQ(pImported->importImage(out.c_str(), format("VMDK"), 0, io.table(), &io, nullptr, pProgress), S_OK)
        << lastErrorText();
    outcome = finish(pProgress);
    ASSERT_EQ(outcome.first, S_OK) << outcome.second;
    EXPECT_EQ(pImported->getId(), idImported);
    EXPECT_EQ(idsInFile(m_base / "in" / "imported.qdi").first, idImported);
    EXPECT_EQ(pImported->getState(), MediumState_Created);
    EXPECT_TRUE(chainContent({m_base / "in" / "imported.qdi"}) == abChain);

    // A medium read-locked by a client: the state error, and no task.
    ASSERT_EQ(pImported->LockRead(nullptr), S_OK);
    pProgress = newProgress(pImported);
    // The refusal comes from the call itself and the caller's progress object stays untouched.
    EXPECT_EQ(pImported->importImage(out.c_str(), format("VMDK"), 0, io.table(), &io, nullptr, pProgress),
              QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "Medium '" + std::string(pImported->getLocationFull().c_str()) + "' is locked for reading by another task");
    // Starts as TRUE, so the check below fails if the getter does not write its answer.
    BOOL fCompleted = TRUE;
    EXPECT_EQ(pProgress->get_Completed(&fCompleted), S_OK);
    EXPECT_FALSE(fCompleted);
    ASSERT_EQ(pImported->UnlockRead(nullptr), S_OK);

    // A stream that cannot be read: the open fails naming the stream's file; nothing is created.
    io.fFailReads = true;
    ComObjPtr<Medium> pBroken = newMedium(m_base / "in" / "broken.qdi");
    pProgress = newProgress(pBroken);
    // Accepted, because the stream is first read by the task; the failure comes with the outcome.
    ASSERT_EQ(pBroken->importImage(out.c_str(), format("VMDK"), 0, io.table(), &io, nullptr, pProgress), S_OK);
    outcome = finish(pProgress);
    EXPECT_EQ(outcome.first, QUIL_E_FILE_ERROR);
    EXPECT_EQ(outcome.second.rfind("Could not open the medium storage unit '" + out.string() + "'", 0), 0u)
        << outcome.second;
    EXPECT_EQ(pBroken->getState(), MediumState_NotCreated);
    EXPECT_TRUE(pBroken->getId().isEmpty());
    EXPECT_FALSE(fs::exists(m_base / "in" / "broken.qdi"));
    // Reset so that the steps below fail for their own reasons and not for an unreadable stream.
    io.fFailReads = false;

    // A source whose parent another user holds for writing: refused at once, nothing left locked.
    ASSERT_EQ(m_pBase->LockWrite(nullptr), S_OK);
    pProgress = newProgress(m_pDiff);
    // An export needs read locks on the whole chain, so a write lock on the base is enough to
    // refuse it. The message names the source diff.qdi, not the base that is in the way.
    EXPECT_EQ(m_pDiff->exportImage((m_base / "pkg" / "disk2.vmdk").c_str(), format("VMDK"),
                                   VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED, io.table(), &io, pProgress),
              QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "Failed to lock source media '" + (m_base / "diff.qdi").string() + "'");
    EXPECT_EQ(m_pDiff->getState(), MediumState_Created);
    ASSERT_EQ(m_pBase->UnlockWrite(nullptr), S_OK);
    EXPECT_EQ(m_pBase->getState(), MediumState_Created);

    // Missing arguments, and an I/O table the library refuses (the chain is unlocked again).
    EXPECT_EQ(m_pDiff->exportImage(nullptr, format("VMDK"), 0, io.table(), &io, pProgress), E_INVALIDARG);
    // The earlier progress object can serve again here, because none of these refused calls starts
    // a task.
    EXPECT_EQ(m_pDiff->exportImage("x.vmdk", ComObjPtr<MediumFormat>(), 0, io.table(), &io, pProgress),
              E_INVALIDARG);
    EXPECT_EQ(pChild->importImage("x.vmdk", format("VMDK"), 0, io.table(), &io, nullptr, ComObjPtr<Progress>()),
              E_INVALIDARG);
    // A copy with working callbacks and a wrong size, so the size is all the library can object
    // to. That happens after the chain is locked, which is why both states are checked afterwards.
    VDINTERFACEIO bad = *io.table();
    bad.cbSize = 8;
    EXPECT_EQ(m_pDiff->exportImage((m_base / "pkg" / "disk3.vmdk").c_str(), format("VMDK"), 0, &bad, &io, pProgress),
              E_FAIL);
    EXPECT_EQ(m_pBase->getState(), MediumState_Created);
    EXPECT_EQ(m_pDiff->getState(), MediumState_Created);
}

} // namespace

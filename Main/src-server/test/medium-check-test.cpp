// The accessibility check on real image files: UUIDs compared with the registry, parents found,
// compared and stale ones repaired, SetIDs, and a second check waiting for a running one.
#include "medium-images.h"
#include "registry-fixture.h"

#include <server/medium/medium.h>

#include <ddu/vd.h>
#include <ddu/vd-testhooks.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <chrono>
#include <thread>

#include <sys/wait.h>

namespace medium_check_test {

namespace fs = std::filesystem;

/** Runs a shell command over paths of the test's own folder; its exit status. */
int run(const std::string &strCommand)
{
    // Output is thrown away, so callers learn nothing but the exit status. The redirection is
    // appended to the end of the text, so in a command joined with ";" it would cover just the
    // last part.
    int const iStatus = std::system((strCommand + " >/dev/null 2>&1").c_str());
    // WEXITSTATUS has a meaning only after a normal exit, so a command ended by a signal gives -1.
    // A program the shell cannot find gives 127, which is how the "qemu-img --version" probes
    // below tell that the tool is absent.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

// Binary mode keeps the bytes as they are, so two results can be compared to prove a file
// untouched. A file that cannot be opened yields an empty string, not an error.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture for checks on image files in the test's own folder. A medium arrives either through
// open(), which takes a path, or through registerChain() and byId(), which put it into the
// settings file first. The second way lets a test make the registry and the file disagree before
// refresh() compares them.
class MediumCheckTest : public RegistryTest
{
protected:
    // A test stopped by a fatal assertion never reaches its own VDTestRestoreBackends call, so the
    // built-in backends are put back here for the next test. This happens after the base fixture's
    // teardown, and a second restore after a successful test does no harm.
    void TearDown() override
    {
        RegistryTest::TearDown();
        VDTestRestoreBackends();
    }
    // The result code goes to m_hrc instead of being asserted, so that tests of refusals can use
    // the same helper. The next call overwrites it, so look at it before opening another medium.
    ComPtr<IMedium> open(const fs::path &path, AccessMode enmMode = AccessMode_ReadWrite)
    {
        ComPtr<IMedium> p;
        m_hrc = m_pRoot->OpenMedium(com::Bstr(path.c_str()).raw(), DeviceType_HardDisk, enmMode, FALSE,
                                    p.asOutParam());
        return p;
    }
    // Takes a pointer to a string getter, so one helper serves get_Id and get_LastAccessError. A
    // failing getter is reported as a non-fatal failure and the test goes on with whatever string
    // is there.
    static std::string text(HRESULT (IMedium::*pfn)(BSTR *), IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ((p->*pfn)(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    // The state starts as NotCreated, a value no test here expects from a check, so a call that
    // leaves the variable alone cannot pass for a result. An inaccessible medium is still S_OK;
    // the verdict is in the returned state.
    static MediumState refresh(IMedium *p)
    {
        MediumState enm = MediumState_NotCreated;
        EXPECT_EQ(p->RefreshState(&enm), S_OK);
        return enm;
    }
    // The cast works because the server's objects live in this process. It opens up getters such
    // as getSize and getVariant without going through the COM interface.
    static Medium *impl(IMedium *p) { return static_cast<Medium *>(p); }
    /** The registry holds this base with these children (each "uuid", "file"), all QDI. */
    void registerChain(const char *pszBase, const fs::path &base, std::vector<std::pair<const char *, fs::path>> children)
    {
        settings::MediaRegistry media;
        settings::Medium rec;
        rec.uuid = com::Guid(pszBase);
        rec.location = base.c_str();
        rec.format = "QDI";
        // pLevel points at the record that takes the next child, so the list becomes a line of
        // descent, not a row of siblings: children {A, B} give base, A below it, and B below A.
        settings::Medium *pLevel = &rec;
        for (auto &[pszId, path] : children)
        {
            settings::Medium child;
            child.uuid = com::Guid(pszId);
            child.location = path.c_str();
            child.format = "QDI";
            pLevel->children.push_back(child);
            // push_back stored a copy, so the pointer must move to that copy; adding grandchildren
            // to the local variable would lose them. A level receives one child only, so the
            // pointer is not invalidated by a later insertion beside it.
            pLevel = &pLevel->children.back();
        }
        // The base is copied into the registry last, when its whole tree is in place. Copied
        // earlier, it would lack the children added afterwards.
        media.hardDisks.push_back(rec);
        writeGlobalFile({}, media);
        // A fatal assertion in a helper leaves the helper, not the test that called it. The test
        // then runs on and fails at its next use of the root.
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    }
    ComPtr<IMedium> byId(const char *pszId)
    {
        ComObjPtr<Medium> p;
        EXPECT_EQ(m_pRoot->findHardDiskById(com::Guid(pszId), false, &p), S_OK) << pszId;
        return ComPtr<IMedium>(static_cast<IMedium *>(p));
    }
    HRESULT m_hrc = S_OK;
};

// Written without braces because the tests compare them directly with the text from get_Id; the
// expected error messages add the braces themselves.
constexpr char g_szBase[] = "22222222-0000-4000-8000-000000000001";
constexpr char g_szChild[] = "22222222-0000-4000-8000-000000000002";
constexpr char g_szOther[] = "22222222-0000-4000-8000-000000000009";

TEST_F(MediumCheckTest, AnOpenedImageTakesTheFilesIdentityAndSizes)
{
    fs::path const path = m_base / "d/big.qdi";
    makeBase(path, com::Guid(g_szBase), 64ull * 1024 * 1024);
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMedium> p = open(path);
    ASSERT_EQ(m_hrc, S_OK) << lastErrorText();
    MediumState enm;
    EXPECT_EQ(p->get_State(&enm), S_OK);
    EXPECT_EQ(enm, MediumState_Created);
    EXPECT_EQ(text(&IMedium::get_Id, p), g_szBase);
    // The size compared is the length of the file on disk, not the 67,108,864 (64 MiB) handed to
    // makeBase.
    EXPECT_EQ(impl(p)->getSize(), fs::file_size(path));
    EXPECT_EQ(impl(p)->getVariant(), 0u);
}

TEST_F(MediumCheckTest, AReplacedFileIsInaccessibleUntilPutBack)
{
    fs::path const path = m_base / "d/base.qdi", saved = m_base / "saved.qdi";
    makeBase(path, com::Guid(g_szBase));
    registerChain(g_szBase, path, {});
    ComPtr<IMedium> p = byId(g_szBase);
    EXPECT_EQ(refresh(p), MediumState_Created) << text(&IMedium::get_LastAccessError, p);

    // The original is moved aside, not deleted, because the last part of the test needs the same
    // image with the same UUID back at this path.
    fs::rename(path, saved);
    makeBase(path, com::Guid(g_szOther));
    EXPECT_EQ(refresh(p), MediumState_Inaccessible);
    // The message names the UUID found in the file first and the registered one second; swapping
    // them would tell the user the opposite of what happened.
    EXPECT_EQ(text(&IMedium::get_LastAccessError, p),
              std::string("UUID {") + g_szOther + "} of the medium '" + path.string()
                  + "' does not match the value {" + g_szBase + "} stored in the media registry ('"
                  + settingsFile() + "')");
    // A failed check does not adopt the file's UUID. If it did, putting the right file back would
    // then be reported as the mismatch.
    EXPECT_EQ(text(&IMedium::get_Id, p), g_szBase);

    // The rename replaces the other image at that path. The next check must pass without reopening
    // anything, and it must also clear the error text kept from the failed one.
    fs::rename(saved, path);
    EXPECT_EQ(refresh(p), MediumState_Created);
    EXPECT_EQ(text(&IMedium::get_LastAccessError, p), "");
}

TEST_F(MediumCheckTest, ADiffNeedsItsParentRegisteredAndLinksBelowIt)
{
    fs::path const base = m_base / "d/base.qdi", diff = m_base / "d/diff.qdi";
    makeBase(base, com::Guid(g_szBase));
    makeDiff(diff, base, com::Guid(g_szChild));
    ASSERT_EQ(openRoot(), S_OK);

    // The returned pointer is dropped, as just the refusal matters. The same file is opened again
    // below, which shows that the failed attempt leaves nothing behind that blocks a later one.
    open(diff);
    EXPECT_EQ(m_hrc, E_FAIL); // the open reports the check's text
    EXPECT_EQ(lastErrorText(), std::string("Parent medium with UUID {") + g_szBase + "} of the medium '"
                                   + diff.string() + "' is not found in the media registry ('" + settingsFile()
                                   + "')");

    ComPtr<IMedium> pBase = open(base);
    ASSERT_EQ(m_hrc, S_OK) << lastErrorText();
    ComPtr<IMedium> pDiff = open(diff);
    ASSERT_EQ(m_hrc, S_OK) << lastErrorText();
    ComPtr<IMedium> pParent;
    ASSERT_EQ(pDiff->get_Parent(pParent.asOutParam()), S_OK);
    // Compares interface pointers, so parent and child must lead to the very same objects the
    // opens returned, not to others with equal UUIDs.
    EXPECT_EQ(static_cast<IMedium *>(pParent), static_cast<IMedium *>(pBase));
    com::SafeIfaceArray<IMedium> aChildren;
    ASSERT_EQ(pBase->get_Children(aChildren.outParam()), S_OK);
    ASSERT_EQ(aChildren.size(), 1u);
    EXPECT_EQ(static_cast<IMedium *>(aChildren[0]), static_cast<IMedium *>(pDiff));
    EXPECT_EQ(impl(pDiff)->getVariant() & MediumVariant_Diff, ULONG(MediumVariant_Diff));
}

TEST_F(MediumCheckTest, AChildNamingAnotherParentIsInaccessible)
{
    fs::path const base = m_base / "d/base.qdi", diff = m_base / "d/diff.qdi";
    makeBase(base, com::Guid(g_szBase));
    // The last argument makes the diff's file name g_szOther as its parent, while the registry
    // places it under g_szBase. Its own UUID is right, so the parent comparison alone can fail.
    makeDiff(diff, base, com::Guid(g_szChild), com::Guid(g_szOther));
    registerChain(g_szBase, base, {{g_szChild, diff}});
    ComPtr<IMedium> pChild = byId(g_szChild);
    // An inaccessible parent is not compared with.
    EXPECT_EQ(refresh(pChild), MediumState_Created) << text(&IMedium::get_LastAccessError, pChild);
    // Order matters here: the child's file does not change between its two checks. Checking the
    // base makes it Created, and from then on the child's parent UUID is compared with it.
    EXPECT_EQ(refresh(byId(g_szBase)), MediumState_Created);
    EXPECT_EQ(refresh(pChild), MediumState_Inaccessible);
    EXPECT_EQ(text(&IMedium::get_LastAccessError, pChild),
              std::string("Parent UUID {") + g_szOther + "} of the medium '" + diff.string()
                  + "' does not match UUID {" + g_szBase + "} of its parent medium stored in the media registry ('"
                  + settingsFile() + "')");
}

TEST_F(MediumCheckTest, ARegisteredBaseCarryingAParentUuidIsRepaired)
{
    fs::path const parent = m_base / "d/gone.qdi", path = m_base / "d/orphan.qdi";
    makeBase(parent, com::Guid(g_szOther));
    makeDiff(path, parent, com::Guid(g_szBase));
    // Confirms the starting point: the file does carry a parent UUID. Without this, the later test
    // for an empty one could pass with no repair done.
    ASSERT_EQ(idsInFile(path).second, com::Guid(g_szOther));
    // Registered with no parent above it, so the parent UUID in the file is stale by the
    // registry's view. The check clears it in the file, keeps the image's own UUID and reports
    // Created.
    registerChain(g_szBase, path, {});
    ComPtr<IMedium> p = byId(g_szBase);
    EXPECT_EQ(refresh(p), MediumState_Created) << text(&IMedium::get_LastAccessError, p);
    EXPECT_TRUE(idsInFile(path).second.isEmpty());
    EXPECT_EQ(idsInFile(path).first, com::Guid(g_szBase));
}

TEST_F(MediumCheckTest, SetIDsWritesNewUuidsIntoTheImage)
{
    fs::path const path = m_base / "d/base.qdi", ro = m_base / "d/ro.qdi";
    makeBase(path, com::Guid(g_szBase));
    makeBase(ro, com::Guid(g_szOther));
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMedium> p = open(path);
    ASSERT_EQ(m_hrc, S_OK) << lastErrorText();

    // TRUE with an empty string asks for a freshly made UUID; the FALSE leaves the parent UUID out
    // of the change.
    ASSERT_EQ(p->SetIDs(TRUE, com::Bstr("").raw(), FALSE, com::Bstr("").raw()), S_OK) << lastErrorText();
    std::string const strId = text(&IMedium::get_Id, p);
    EXPECT_NE(strId, g_szBase);
    EXPECT_EQ(idsInFile(path).first, com::Guid(strId.c_str()));
    // A further check passes only if the object and the file took the same new UUID.
    EXPECT_EQ(refresh(p), MediumState_Created);

    // The two strings are treated differently: unreadable text for the parent is accepted and
    // stores an empty UUID, while unreadable text for the image itself is refused by the next call
    // and leaves the Id alone.
    ASSERT_EQ(p->SetIDs(TRUE, com::Bstr(g_szChild).raw(), TRUE, com::Bstr("not-a-uuid").raw()), S_OK);
    EXPECT_EQ(text(&IMedium::get_Id, p), g_szChild);
    EXPECT_EQ(idsInFile(path), std::make_pair(com::Guid(g_szChild), com::Guid()));

    EXPECT_EQ(p->SetIDs(TRUE, com::Bstr("xyz").raw(), FALSE, nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aImageId is empty");
    EXPECT_EQ(text(&IMedium::get_Id, p), g_szChild);

    // Opened read-only, the image cannot take the UUID: an internal failure.
    ComPtr<IMedium> pRo = open(ro, AccessMode_ReadOnly);
    ASSERT_EQ(m_hrc, S_OK) << lastErrorText();
    EXPECT_EQ(pRo->SetIDs(TRUE, com::Bstr("").raw(), FALSE, nullptr), E_FAIL);
    EXPECT_NE(lastErrorText().find("Assertion failed"), std::string::npos);
    MediumState enm;
    EXPECT_EQ(pRo->get_State(&enm), S_OK);
    // The failed write turns the medium Inaccessible although its file is unchanged. The last call
    // of this test relies on that state for its refusal.
    EXPECT_EQ(enm, MediumState_Inaccessible);
    EXPECT_EQ(idsInFile(ro).first, com::Guid(g_szOther));
    // Only a Created medium takes new ids.
    EXPECT_EQ(pRo->SetIDs(TRUE, com::Bstr("").raw(), FALSE, nullptr), QUIL_E_INVALID_OBJECT_STATE);
}

TEST_F(MediumCheckTest, AVmdkOfAnotherToolGetsAUuidOnlyWhenOpenedForWriting)
{
    if (run("qemu-img --version") != 0)
        GTEST_SKIP() << "qemu-img not installed";
    fs::path const rw = m_base / "rw.vmdk", ro = m_base / "ro.vmdk";
    ASSERT_EQ(run("qemu-img create -f vmdk '" + rw.string() + "' 16M"), 0);
    ASSERT_EQ(run("qemu-img create -f vmdk '" + ro.string() + "' 16M"), 0);
    // Taken before the server touches the file, so the comparison at the end covers opening it as
    // well.
    std::string const strRo = readFile(ro);
    ASSERT_EQ(openRoot(), S_OK);

    ComPtr<IMedium> pRw = open(rw);
    ASSERT_EQ(m_hrc, S_OK) << lastErrorText();
    com::Guid const id(text(&IMedium::get_Id, pRw).c_str());
    EXPECT_TRUE(id.isNotEmpty());
    EXPECT_EQ(idsInFile(rw, "VMDK").first, id);
    // A UUID written into the image must leave it valid for the tool that made it, so qemu-img
    // checks it after the open and again after SetIDs.
    EXPECT_EQ(run("qemu-img check -f vmdk '" + rw.string() + "'"), 0);
    ASSERT_EQ(pRw->SetIDs(TRUE, com::Bstr("").raw(), FALSE, nullptr), S_OK) << lastErrorText();
    EXPECT_EQ(idsInFile(rw, "VMDK").first, com::Guid(text(&IMedium::get_Id, pRw).c_str()));
    EXPECT_EQ(run("qemu-img check -f vmdk '" + rw.string() + "'"), 0);

    ComPtr<IMedium> pRo = open(ro, AccessMode_ReadOnly);
    ASSERT_EQ(m_hrc, S_OK) << lastErrorText();
    EXPECT_TRUE(com::Guid(text(&IMedium::get_Id, pRo).c_str()).isNotEmpty()); // made up in memory
    EXPECT_EQ(readFile(ro), strRo);
}

TEST_F(MediumCheckTest, AVmdkBaseCarryingAParentUuidIsRepairedCleanly)
{
    if (run("qemu-img --version") != 0)
        GTEST_SKIP() << "qemu-img not installed";
    fs::path const parent = m_base / "gone.vmdk", path = m_base / "orphan.vmdk";
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
    VDGEOMETRY geo{0, 0, 0};
    ASSERT_EQ(VDCreateBase(pDisk, "VMDK", parent.c_str(), 1 << 20, 0, "", &geo, &geo, nullptr, VD_OPEN_FLAGS_NORMAL,
                           nullptr, nullptr),
              VINF_SUCCESS);
    // The same UUID goes into the image and into the registry record, so the image's identity
    // matches and the parent UUID is the one thing left to repair.
    com::Guid const id(g_szBase);
    // Created while the base is open in the same container, so the new image records that base as
    // its parent.
    ASSERT_EQ(VDCreateDiff(pDisk, "VMDK", path.c_str(), 0, "", &id.raw(), nullptr, VD_OPEN_FLAGS_NORMAL, nullptr,
                           nullptr),
              VINF_SUCCESS);
    // Closes both images before the server opens the second one for its repair.
    VDDestroy(pDisk);
    ASSERT_TRUE(idsInFile(path, "VMDK").second.isNotEmpty());

    settings::MediaRegistry media;
    settings::Medium rec;
    rec.uuid = id;
    rec.location = path.c_str();
    rec.format = "VMDK";
    media.hardDisks.push_back(rec);
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComPtr<IMedium> p = byId(g_szBase);
    EXPECT_EQ(refresh(p), MediumState_Created) << text(&IMedium::get_LastAccessError, p);
    // The pair is the image's own UUID and its parent's: the first must survive and the second
    // must be empty.
    EXPECT_EQ(idsInFile(path, "VMDK"), std::make_pair(id, com::Guid()));
    EXPECT_EQ(run("qemu-img check -f vmdk '" + path.string() + "'"), 0);
}

TEST_F(MediumCheckTest, ASecondCheckWaitsAndKeepsTheFirstsOutcome)
{
    VDTESTBACKENDSCRIPT slow;
    slow.pszName = "Slow";
    slow.fCaps = VD_CAP_CREATE_DYNAMIC;
    // With the latch closed, an open through this backend blocks until VDTestBackendOpenLatch.
    // That holds the first check in the middle of its work for as long as the test needs.
    slow.fLatchOpen = false;
    static const VDCONFIGINFO s_aKeys[] = {{"Nine", nullptr, VDCFGVALUETYPE_STRING, 0}, {}};
    slow.paKeys = s_aKeys;
    VDTESTBACKEND *pSlow = VDTestBackendCreate(slow);
    const char *const apszBuiltins[] = {"QDI"};
    // Done before the root is opened, because the registry record below names the "Slow" format.
    ASSERT_EQ(VDTestSetBackends(apszBuiltins, 1, &pSlow, 1), VINF_SUCCESS);
    {
        settings::MediaRegistry media;
        settings::Medium rec;
        rec.uuid = com::Guid(g_szBase);
        rec.location = "slow-target";
        rec.format = "Slow";
        media.hardDisks.push_back(rec);
        writeGlobalFile({}, media);
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        ComPtr<IMedium> p = byId(g_szBase);
        MediumState enmFirst = MediumState_NotCreated, enmSecond = MediumState_NotCreated;
        std::thread first([&] { EXPECT_EQ(p->RefreshState(&enmFirst), S_OK); });
        // Waits up to 10 seconds until the first check is really held inside the backend. Starting
        // the second thread sooner could let it become the running check.
        ASSERT_TRUE(VDTestBackendWaitForWaiter(pSlow, 10000));
        // Read by this thread while the second one may be writing it, hence atomic. The two states
        // are plain variables because they are read after the joins.
        std::atomic<bool> fSecondDone{false};
        std::thread second([&] {
            EXPECT_EQ(p->RefreshState(&enmSecond), S_OK);
            fSecondDone = true;
        });
        // The properties change while the open reads them.
        com::SafeArray<BSTR> aNames(1), aValues(1);
        // detachTo hands the string over to the array, which frees it; no copy stays behind in the
        // temporary.
        com::Bstr("Nine").detachTo(&aNames[0]);
        com::Bstr("123456789").detachTo(&aValues[0]);
        // This call has to return while the first check is still held. If it waited for the check,
        // the latch below would never be opened.
        EXPECT_EQ(p->SetProperties(aNames.array(), aValues.array()), S_OK) << lastErrorText();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The pause gives a second check that does not wait the time to finish and be caught. A
        // thread slow to start also reads as not done, so a busy machine cannot fail this line.
        EXPECT_FALSE(fSecondDone);
        VDTestBackendOpenLatch(pSlow);
        first.join();
        second.join();
        EXPECT_EQ(enmFirst, MediumState_Created);
        EXPECT_EQ(enmSecond, MediumState_Created);
        EXPECT_STREQ(VDTestBackendValue(pSlow, "Nine"), "123456789");
        // The root is closed and the block ends, releasing the medium, before the backend is taken
        // out of the library and destroyed. Any other order would leave objects using a backend
        // that is gone.
        closeRoot();
    }
    VDTestRestoreBackends();
    VDTestBackendDestroy(pSlow);
}

} // namespace medium_check_test

// Shared folders in the console: the transient set offline and online, the VM's mappings kept in
// line with the machine's folders (what reached the shared-folders service is read from its
// record), the refusals with their texts, and the counted strings' limit.
#include "running-machine.h"

#include "shared-folders/shared-folder-string.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sharedfolderstest {

// Runs the console's shared-folder calls against a recorded service. The machine starts with one
// permanent folder, m; create and remove act on the transient set, while machineFoldersNow changes
// the permanent set on the server and notifies the console. Each mapping that reaches the VM
// becomes a line such as "add m <path> 1 0" (writable, auto-mount) or "remove m". Reading those
// lines also drops them, so tests often read once just to start from an empty list.
class SharedFoldersTest : public RunningMachineTest
{
protected:
    void SetUp() override
    {
        RunningMachineTest::SetUp();
        // Recording starts before any VM does, so that the mappings made by the power-up are seen
        // too.
        recordServiceCalls();
        m_strM = hostDir("m");
        m_strOther = hostDir("other");
        m_record.settings.sharedFolders = {{"m", m_strM, TRUE, FALSE}};
    }

    std::string hostDir(const char *pszName)
    {
        std::filesystem::path const dir = m_dir / pszName;
        std::filesystem::create_directories(dir);
        return dir.string();
    }
    /** What reached the shared-folders service since the last call. */
    std::vector<std::string> serviceCalls() { return RunningMachineTest::serviceCalls({"add", "remove"}); }
    // Auto-mount is fixed to FALSE, so lines for folders created through this helper end in 0.
    HRESULT create(const std::string &strName, const std::string &strPath, BOOL fWritable = TRUE)
    {
        return m_pConsole->CreateSharedFolder(com::Bstr(strName.c_str()).raw(), com::Bstr(strPath.c_str()).raw(),
                                              fWritable, FALSE);
    }
    HRESULT remove(const std::string &strName) { return m_pConsole->RemoveSharedFolder(com::Bstr(strName.c_str()).raw()); }
    /** The machine's folders changed on the server. */
    HRESULT machineFoldersNow(std::vector<SharedFolderRecord> folders)
    {
        {
            // The inner block releases the lock before the console is notified. During that call
            // the console reads the folders back from the record, and a std::mutex that is still
            // held could block this reading for good.
            std::lock_guard<std::mutex> guard(m_record.lock);
            m_record.settings.sharedFolders = std::move(folders);
        }
        return control()->OnSharedFolderChange(FALSE);
    }

    std::string m_strM, m_strOther;
};

// Reduces an event to its scope, which tells whether the transient set (Scope_Session) or the
// machine's own folders (Scope_Machine) changed.
std::string folderChangeLine(ISharedFolderChangedEvent *pEvent)
{
    Scope enmScope = Scope_Global;
    pEvent->get_Scope(&enmScope);
    return std::to_string(enmScope);
}

} // namespace sharedfolderstest

using namespace sharedfolderstest;

TEST_F(SharedFoldersTest, OfflineTransientFoldersOnlyChangeTheSet)
{
    lockConsole();
    EventLines<ISharedFolderChangedEvent> events(m_pConsole, QuilEventType_OnSharedFolderChanged, folderChangeLine);
    EXPECT_EQ(S_OK, create("t", m_strOther));
    // The folder object checks only that the path is absolute: a missing one is taken offline.
    EXPECT_EQ(S_OK, create("gone", (m_dir / "does-not-exist").string()));
    com::SafeIfaceArray<ISharedFolder> aFolders;
    ASSERT_EQ(S_OK, m_pConsole->get_SharedFolders(aFolders.outParam()));
    // Two and not three: the machine's own folder m is not part of what the console lists here.
    EXPECT_EQ(2u, aFolders.size());
    EXPECT_EQ(S_OK, remove("gone"));
    // One event for each of the two creations and one for the removal.
    EXPECT_EQ((std::vector<std::string>{std::to_string(Scope_Session), std::to_string(Scope_Session),
                                        std::to_string(Scope_Session)}),
              events.take());
    // Without a VM there is nothing to map a folder into.
    EXPECT_TRUE(serviceCalls().empty());
}

TEST_F(SharedFoldersTest, Refusals)
{
    struct Case
    {
        const char *pszWhat;
        // Used only when fRunning is false; the other cases get to Running through a real
        // power-up.
        MachineState enmState;
        bool fRunning;
        // The lambdas capture this and not the console, so m_pConsole is looked up at the time of
        // the call, in the session opened for that case.
        std::function<HRESULT()> fnCall;
        HRESULT hrc;
        std::string strError;
    };
    std::string const strMissing = (m_dir / "does-not-exist").string();
    std::vector<Case> const aCases = {
        {"null name", MachineState_PoweredOff, false,
         [this] { return m_pConsole->CreateSharedFolder(nullptr, com::Bstr("/x").raw(), 1, 0); },
         E_INVALIDARG, "Argument aName is empty or NULL"},
        {"empty host path", MachineState_PoweredOff, false,
         [this] { return create("x", ""); }, E_INVALIDARG, "Argument aHostPath is empty or NULL"},
        {"remove without a name", MachineState_PoweredOff, false,
         [this] { return m_pConsole->RemoveSharedFolder(nullptr); }, E_INVALIDARG,
         "Argument aName is empty or NULL"},
        {"saved: create", MachineState_Saved, false, [this] { return create("x", "/x"); },
         QUIL_E_INVALID_VM_STATE, "Cannot create a transient shared folder on the machine in the saved state"},
        {"saved: remove", MachineState_Saved, false, [this] { return remove("x"); },
         QUIL_E_INVALID_VM_STATE, "Cannot remove a transient shared folder from the machine in the saved state"},
        {"stuck: create", MachineState_Stuck, false, [this] { return create("x", "/x"); },
         QUIL_E_INVALID_VM_STATE,
         "Cannot create a transient shared folder on the machine while it is changing the state (machine state: "
         "GuruMeditation)"},
        {"stuck: remove", MachineState_Stuck, false, [this] { return remove("x"); },
         QUIL_E_INVALID_VM_STATE,
         "Cannot remove a transient shared folder from the machine while it is changing the state (machine state: "
         "GuruMeditation)"},
        {"relative path offline", MachineState_PoweredOff, false,
         [this] { return create("x", "rel/x"); }, E_INVALIDARG,
         "Shared folder path 'rel/x' is not absolute"},
        {"relative path online", MachineState_Running, true,
         [this] { return create("x", "rel/x"); }, E_INVALIDARG,
         "Shared folder path 'rel/x' is not absolute"},
        {"missing path online", MachineState_Running, true,
         [&, this] { return create("x", strMissing); }, E_INVALIDARG,
         "Shared folder path '" + strMissing + "' does not exist on the host"},
        {"name too long online", MachineState_Running, true,
         [this] { return create(std::string(32767, 'n'), m_strOther); }, E_INVALIDARG,
         "The name is too long"},
        {"duplicate", MachineState_Running, true,
         [this] {
             create("dup", m_strOther);
             // Drops the "add dup" line of the first creation. The check in the loop that nothing
             // reached the service then covers the second, refused creation alone.
             serviceCalls();
             return create("dup", m_strOther);
         },
         QUIL_E_FILE_ERROR, "Shared folder named 'dup' already exists"},
        {"remove unknown", MachineState_Running, true, [this] { return remove("nope"); },
         QUIL_E_FILE_ERROR, "Could not find a shared folder named 'nope'."},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        if (c.fRunning)
            startRunning();
        else
        {
            m_record.enmState = c.enmState;
            lockConsole();
        }
        // For the running cases this drops the "add m" line of the power-up.
        serviceCalls();
        EXPECT_EQ(c.hrc, c.fnCall());
        EXPECT_EQ(c.strError, lastErrorText());
        EXPECT_TRUE(serviceCalls().empty()) << "nothing reaches the service";
        nextSession();
        // Put back after a Saved or Stuck case, so that a following startRunning begins with a
        // powered off machine.
        m_record.enmState = MachineState_PoweredOff;
    }
}

TEST_F(SharedFoldersTest, TransientFolderHidesTheMachineFolderWhileItLasts)
{
    startRunning();
    // The power-up mapped the machine's folder.
    EXPECT_EQ((std::vector<std::string>{"add m " + m_strM + " 1 0"}), serviceCalls());

    EventLines<ISharedFolderChangedEvent> events(m_pConsole, QuilEventType_OnSharedFolderChanged, folderChangeLine);
    ASSERT_EQ(S_OK, create("m", m_strOther, FALSE));
    // Both folders are called m, so the machine's mapping is taken away before the transient one
    // is added. The flags 0 0 come from the FALSE passed for writable.
    EXPECT_EQ((std::vector<std::string>{"remove m", "add m " + m_strOther + " 0 0"}), serviceCalls());
    // While the transient folder lasts, changes of the machine's folder do not reach the VM.
    ASSERT_EQ(S_OK, machineFoldersNow({{"m", m_strOther, TRUE, FALSE}}));
    EXPECT_TRUE(serviceCalls().empty());
    ASSERT_EQ(S_OK, machineFoldersNow({{"m", m_strM, TRUE, FALSE}}));
    EXPECT_TRUE(serviceCalls().empty());
    ASSERT_EQ(S_OK, remove("m"));
    EXPECT_EQ((std::vector<std::string>{"remove m", "add m " + m_strM + " 1 0"}), serviceCalls());
    // The two changes of the machine's folder raise their events although neither reached the VM:
    // events follow the change of a set, not of a mapping.
    EXPECT_EQ((std::vector<std::string>{std::to_string(Scope_Session), std::to_string(Scope_Machine),
                                        std::to_string(Scope_Machine), std::to_string(Scope_Session)}),
              events.take());
}

TEST_F(SharedFoldersTest, MachineFolderChangesWhileRunning)
{
    startRunning();
    // Drops the line for the folder m that the power-up mapped.
    serviceCalls();
    struct Case
    {
        const char *pszWhat;
        std::vector<SharedFolderRecord> folders;
        // What the step from the previous case's folders to this one's must cause, so the cases
        // cannot be reordered. In the second, m keeps its path and only its flags differ, which
        // gives no call; in the third, m stays as it is and only n is added.
        std::vector<std::string> calls;
    };
    std::vector<Case> const aCases = {
        {"host path changed: mapped again", {{"m", m_strOther, TRUE, FALSE}},
         {"remove m", "add m " + m_strOther + " 1 0"}},
        {"only the flags changed: left alone", {{"m", m_strOther, FALSE, TRUE}}, {}},
        {"a new folder", {{"m", m_strOther, FALSE, TRUE}, {"n", m_strM, TRUE, TRUE}}, {"add n " + m_strM + " 1 1"}},
        {"both removed", {}, {"remove m", "remove n"}},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(S_OK, machineFoldersNow(c.folders));
        EXPECT_EQ(c.calls, serviceCalls());
    }
    // A machine folder removed under a transient one of its name stays with the transient one.
    ASSERT_EQ(S_OK, machineFoldersNow({{"m", m_strM, TRUE, FALSE}}));
    // From here on the mapping called m belongs to the transient folder, so emptying the machine's
    // list must not produce a "remove m".
    ASSERT_EQ(S_OK, create("m", m_strOther));
    serviceCalls();
    EXPECT_EQ(S_OK, machineFoldersNow({}));
    EXPECT_TRUE(serviceCalls().empty());
}

TEST_F(SharedFoldersTest, FailedRefreshRaisesBrokenSharedFolder)
{
    startRunning();
    RuntimeErrors errors(m_pConsole);
    // Makes the console's reading of the machine's folders fail. The notification returns that
    // error, and the running machine also gets a runtime error event.
    m_record.fail("SharedFolders", E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, control()->OnSharedFolderChange(FALSE));
    EXPECT_EQ((std::vector<std::string>{"0 BrokenSharedFolder Broken shared folder!"}), errors.take());
    m_record.failures.erase("SharedFolders");
}

TEST(SharedFolderString, LimitOfTheCountedString)
{
    // 32,766 units fit (size 0xFFFE); one more would need a size of 0xFFFF or more.
    sharedfolders::StringBlock const pFits = sharedfolders::makeString(std::string(32766, 'p').c_str());
    ASSERT_TRUE(pFits);
    // 32,766 units take 65,532 bytes (0xFFFC), which is the length; two more for the terminator
    // make the size 0xFFFE.
    EXPECT_EQ(0xFFFE, pFits->u16Size);
    EXPECT_EQ(0xFFFC, pFits->u16Length);
    // The whole block comes to 0x10004 bytes, more than 16 bits hold, so its size has to be added
    // up in a wider type than that of the header fields.
    EXPECT_EQ(0xFFFEu + 6, sharedfolders::stringBlockSize(pFits.get()));
    // 32,767 units and the terminator would take 0x10000 bytes, which a 16-bit size would turn
    // into 0. The result is an empty pointer instead.
    EXPECT_FALSE(sharedfolders::makeString(std::string(32767, 'p').c_str()));
    // Counted in UTF-16 units: two-unit characters count twice.
    std::string strWide;
    // 16,384 characters give 32,768 units, two above the limit. Counting characters instead of
    // units would let this string through.
    for (int i = 0; i < 16384; i++)
        strWide += "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair
    EXPECT_FALSE(sharedfolders::makeString(strWide.c_str()));

    sharedfolders::StringBlock const pShort = sharedfolders::makeString("ab");
    ASSERT_TRUE(pShort);
    // Two units are 4 bytes of length, and the terminator makes 6 bytes of size.
    EXPECT_EQ(6, pShort->u16Size);
    EXPECT_EQ(4, pShort->u16Length);
    EXPECT_EQ(u'a', pShort->ach16[0]);
    EXPECT_EQ(u'\0', pShort->ach16[2]);
}

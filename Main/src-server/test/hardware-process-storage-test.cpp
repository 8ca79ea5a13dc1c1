// Bandwidth groups and storage controllers through the server program: a settings file with an
// IDE controller (an empty DVD drive at 1:0 in the group "Disk1"), SATA with 4 ports and SCSI,
// changed through the plain machine and through a write-locked fake session.
#include "hardware-process-support.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <thread>

namespace fs = std::filesystem;

namespace {

// Checks the server's bandwidth groups and storage controllers from the client side. Apart from
// the registration test, the tests first let one server run create a machine, patch its settings
// file once that server has ended, and then connect again so that the next server loads the
// changed file. Control then goes from the plain machine to a locked session's machine, and the
// order matters: the plain objects accept writes before the lock and refuse them while the session
// exists. The helpers fetch objects by name with non-fatal expectations, and results are compared
// by status code and by the exact error text.
const char g_szControllers[] =
    "<StorageControllers>"
    "<StorageController name=\"IDE\" type=\"PIIX4\" PortCount=\"2\" Bootable=\"true\">"
    "<AttachedDevice type=\"DVD\" port=\"1\" device=\"0\" bandwidthGroup=\"Disk1\"/></StorageController>"
    "<StorageController name=\"SATA\" type=\"AHCI\" PortCount=\"4\" Bootable=\"true\"/>"
    "<StorageController name=\"SCSI\" type=\"LsiLogic\" PortCount=\"16\" Bootable=\"true\"/>"
    "</StorageControllers>";
// These two elements replace the empty placeholder in a new settings file. Disk1 is the group the
// DVD drive above names, so it starts with one reference; Disk2 has none and can be deleted.
const char g_szGroups[] = "<BandwidthGroups>"
                          "<BandwidthGroup name=\"Disk1\" type=\"Disk\" maxMbPerSec=\"0\"/>"
                          "<BandwidthGroup name=\"Disk2\" type=\"Disk\" maxMbPerSec=\"3\"/>"
                          "</BandwidthGroups>";

// Returns the names in the order the server lists them, without sorting, so a comparison with a
// fixed vector checks the order of the groups as well as which ones exist.
std::vector<std::string> groupNames(IBandwidthControl *pControl)
{
    com::SafeIfaceArray<IBandwidthGroup> aGroups;
    EXPECT_EQ(S_OK, pControl->GetAllBandwidthGroups(aGroups.outParam()));
    std::vector<std::string> names;
    for (size_t i = 0; i < aGroups.size(); i++)
    {
        com::Bstr bstr;
        aGroups[i]->get_Name(bstr.asOutParam());
        names.push_back(str(bstr));
    }
    return names;
}

// Fetches the group anew through the machine's bandwidth control, so the result belongs to
// whichever machine is passed in, plain or session. A failed lookup is reported with the name, but
// the helper still returns the pointer as it stands.
ComPtr<IBandwidthGroup> group(IMachine *pMachine, const char *pszName)
{
    ComPtr<IBandwidthControl> pControl;
    EXPECT_EQ(S_OK, pMachine->get_BandwidthControl(pControl.asOutParam()));
    ComPtr<IBandwidthGroup> pGroup;
    EXPECT_EQ(S_OK, pControl->GetBandwidthGroup(com::Bstr(pszName).raw(), pGroup.asOutParam())) << pszName;
    return pGroup;
}

ULONG references(IBandwidthGroup *pGroup)
{
    // The start value 99 keeps a failed call from passing as a count of 0 or 1, the counts the
    // tests expect.
    ULONG c = 99;
    EXPECT_EQ(S_OK, pGroup->get_Reference(&c));
    return c;
}

ComPtr<IStorageController> controller(IMachine *pMachine, const char *pszName)
{
    ComPtr<IStorageController> pCtl;
    EXPECT_EQ(S_OK, pMachine->GetStorageControllerByName(com::Bstr(pszName).raw(), pCtl.asOutParam())) << pszName;
    return pCtl;
}

// Compares the settings path as an exact string with the path the test built. A machine whose path
// can't be read is skipped, and without a match the result is a null pointer, which callers have
// to check.
ComPtr<IMachine> byFile(IQuillstone *pRoot, const fs::path &file)
{
    com::SafeIfaceArray<IMachine> aMachines;
    EXPECT_EQ(S_OK, pRoot->get_Machines(aMachines.outParam()));
    for (size_t i = 0; i < aMachines.size(); i++)
    {
        com::Bstr bstr;
        if (SUCCEEDED(aMachines[i]->get_SettingsFilePath(bstr.asOutParam())) && str(bstr) == file.string())
            return ComPtr<IMachine>(aMachines[i]);
    }
    return ComPtr<IMachine>();
}

BOOL settingsModified(IMachine *pMachine)
{
    // Starts as TRUE because the callers expect FALSE: a call that leaves the value alone then
    // fails their check too.
    BOOL f = TRUE;
    EXPECT_EQ(S_OK, pMachine->get_SettingsModified(&f));
    return f;
}

// Adds one preparation step to the shared fixture. It has to run before the test connects, because
// the file is rewritten while no server is running and is only read by the next one.
class StorageProcessTest : public HardwareProcessTest
{
protected:
    /** A registered machine "Store" with the controllers and groups above (and more XML). */
    fs::path createStorageMachine(const std::string &strMachineAttributes = "")
    {
        fs::path const file = createRegistered("Store");
        EXPECT_TRUE(patch(file, "<StorageControllers/>", g_szControllers)) << readFile(file);
        EXPECT_TRUE(patch(file, "<BandwidthGroups/>", g_szGroups)) << readFile(file);
        if (!strMachineAttributes.empty())
        {
            // Attributes go in right after the element name: stateFile="..." turns "<Machine "
            // into "<Machine stateFile="..." ". The space at the end of the pattern keeps it from
            // matching a longer element name that merely starts with Machine.
            EXPECT_TRUE(patch(file, "<Machine ", "<Machine " + strMachineAttributes + " ")) << readFile(file);
        }
        return file;
    }
};

// Follows the groups through four stages: a write on the plain machine, changes in a locked
// session, a discard, and a save that a new server reads back. The stages build on each other, so
// the group lists expected later depend on the creates and deletes before them.
TEST_F(StorageProcessTest, BandwidthGroupsAcrossSessionsDiscardSaveAndRestart)
{
    createStorageMachine();
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine = find(pRoot, "Store");
        ASSERT_TRUE(pMachine);

        // The drive from the file and the group it uses.
        ComPtr<IMediumAttachment> pAtt;
        ASSERT_EQ(S_OK, pMachine->GetMediumAttachment(com::Bstr("IDE").raw(), 1, 0, pAtt.asOutParam()))
            << lastErrorText();
        ComPtr<IMedium> pMedium;
        DeviceType enmType = DeviceType_Null;
        ComPtr<IBandwidthGroup> pAttGroup;
        EXPECT_EQ(S_OK, pAtt->get_Medium(pMedium.asOutParam()));
        // The call succeeds and hands back a null medium: an empty drive is a valid attachment,
        // not an error.
        EXPECT_FALSE(pMedium);
        EXPECT_EQ(S_OK, pAtt->get_Type(&enmType));
        EXPECT_EQ(DeviceType_DVD, enmType);
        ASSERT_EQ(S_OK, pAtt->get_BandwidthGroup(pAttGroup.asOutParam()));
        ASSERT_TRUE(pAttGroup);
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pAttGroup->get_Name(bstr.asOutParam()));
        EXPECT_EQ("Disk1", str(bstr));
        EXPECT_EQ(1u, references(pAttGroup));
        EXPECT_EQ(0u, references(group(pMachine, "Disk2")));

        // A registered machine's own group without a session is written in place; the session
        // made afterwards reads the value.
        ComPtr<IBandwidthGroup> pPlainDisk2 = group(pMachine, "Disk2");
        // Changes the 3 from the file to 7 before any lock is taken, so the 7 read through the
        // session below can only come from this write.
        ASSERT_EQ(S_OK, pPlainDisk2->put_MaxMbPerSec(7)) << lastErrorText();
        ComPtr<IMachine> pSessionMachine;
        ComPtr<FakeSession> pSession = lock(pMachine, &pSessionMachine);
        ASSERT_TRUE(pSessionMachine);
        ULONG cMax = 0;
        EXPECT_EQ(S_OK, group(pSessionMachine, "Disk2")->get_MaxMbPerSec(&cMax));
        EXPECT_EQ(7u, cMax);
        // While the session exists the plain object refuses.
        EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pPlainDisk2->put_MaxMbPerSec(8));
        EXPECT_EQ("The machine is not mutable (state is PoweredOff)", lastErrorText());

        ComPtr<IBandwidthControl> pControl;
        ASSERT_EQ(S_OK, pSessionMachine->get_BandwidthControl(pControl.asOutParam()));
        EXPECT_EQ(QUIL_E_OBJECT_IN_USE,
                  pControl->CreateBandwidthGroup(com::Bstr("Disk1").raw(), BandwidthGroupType_Disk, 1));
        EXPECT_EQ("Bandwidth group named 'Disk1' already exists", lastErrorText());
        // Group names are compared with case: "disk1" is accepted next to "Disk1", while the exact
        // duplicate above is refused.
        ASSERT_EQ(S_OK, pControl->CreateBandwidthGroup(com::Bstr("disk1").raw(), BandwidthGroupType_Network, 1));
        ComPtr<IBandwidthGroup> pCreated = group(pSessionMachine, "disk1");
        // The DVD drive still refers to Disk1, so the delete is refused. Disk2 has no reference
        // and goes, which leaves the loaded Disk1 followed by the new disk1.
        EXPECT_EQ(QUIL_E_OBJECT_IN_USE, pControl->DeleteBandwidthGroup(com::Bstr("Disk1").raw()));
        EXPECT_EQ("The bandwidth group 'Disk1' is still in use", lastErrorText());
        ASSERT_EQ(S_OK, pControl->DeleteBandwidthGroup(com::Bstr("Disk2").raw())) << lastErrorText();
        EXPECT_EQ((std::vector<std::string>{"Disk1", "disk1"}), groupNames(pControl));

        // Rate changes reach the session's console and do not count as a settings change.
        ASSERT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();
        // Earlier steps may have called the hook already, so the check below looks at the
        // difference and not at the total.
        size_t const cHooks = countCalls(pSession, "OnBandwidthGroupChange");
        ComPtr<IBandwidthGroup> pDisk1 = group(pSessionMachine, "Disk1");
        // The two ends of the 32-bit range. The first write repeats the 0 that came from the file
        // and still calls the hook, which is why two calls are expected.
        for (ULONG c : {0u, 4294967295u})
        {
            EXPECT_EQ(S_OK, pDisk1->put_MaxMbPerSec(c)) << c;
            EXPECT_FALSE(settingsModified(pSessionMachine)) << c;
        }
        EXPECT_EQ(cHooks + 2, countCalls(pSession, "OnBandwidthGroupChange"));

        // A discard drops the created group (its object is dead) and returns the deleted one.
        ASSERT_EQ(S_OK, pControl->DeleteBandwidthGroup(com::Bstr("disk1").raw()));
        ASSERT_EQ(S_OK, pControl->CreateBandwidthGroup(com::Bstr("Temp").raw(), BandwidthGroupType_Disk, 1));
        ComPtr<IBandwidthGroup> pTemp = group(pSessionMachine, "Temp");
        ASSERT_EQ(S_OK, pSessionMachine->DiscardSettings()) << lastErrorText();
        // The client still holds its pointer to Temp, so the call gets through, but the object
        // behind it has been shut down and answers with an error instead of a value.
        EXPECT_EQ(E_ACCESSDENIED, pTemp->get_MaxMbPerSec(&cMax));
        EXPECT_EQ("The object is not ready", lastErrorText());
        EXPECT_EQ((std::vector<std::string>{"Disk1", "disk1"}), groupNames(pControl));

        // New groups saved come back in their order after a restart, unused.
        ASSERT_EQ(S_OK, pControl->CreateBandwidthGroup(com::Bstr("Zed").raw(), BandwidthGroupType_Disk, 2));
        ASSERT_EQ(S_OK, pControl->CreateBandwidthGroup(com::Bstr("Alpha").raw(), BandwidthGroupType_Network, 3));
        ASSERT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();
        ASSERT_EQ(S_OK, pSession->UnlockMachine()) << lastErrorText();
    }
    // The next connect must reach a server that has loaded the file from disk. If the old one were
    // still running, the checks below would only read its memory.
    ASSERT_TRUE(waitForServerEnd(m_home));
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = find(pRoot, "Store");
    ASSERT_TRUE(pMachine);
    ComPtr<IBandwidthControl> pControl;
    ASSERT_EQ(S_OK, pMachine->get_BandwidthControl(pControl.asOutParam()));
    EXPECT_EQ((std::vector<std::string>{"Disk1", "disk1", "Zed", "Alpha"}), groupNames(pControl));
    // The count is built up again from the loaded attachment: the DVD drive names Disk1, so it is
    // 1, while Alpha is named by no device and stays at 0.
    EXPECT_EQ(1u, references(group(pMachine, "Disk1")));
    ComPtr<IBandwidthGroup> pAlpha = group(pMachine, "Alpha");
    EXPECT_EQ(0u, references(pAlpha));
    BandwidthGroupType enmType = BandwidthGroupType_Null;
    ULONG cMax = 0;
    EXPECT_EQ(S_OK, pAlpha->get_Type(&enmType));
    EXPECT_EQ(S_OK, pAlpha->get_MaxMbPerSec(&cMax));
    EXPECT_EQ(BandwidthGroupType_Network, enmType);
    EXPECT_EQ(3u, cMax);
    // The rate changes were backed up without a flag and went with the discard.
    EXPECT_EQ(S_OK, group(pMachine, "Disk1")->get_MaxMbPerSec(&cMax));
    EXPECT_EQ(0u, cMax);
}

// Covers a machine that is not registered yet: its group can be created without a session, and
// registering has to put it into the settings file.
TEST_F(StorageProcessTest, RegisterMachineWritesTheGroupsOfANewMachine)
{
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    fs::path const file = m_folder.path() / "vms/Fresh/Fresh.quil";
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr(file.c_str()).raw(), com::Bstr("Fresh").raw(), nullptr, nullptr,
                                         FALSE, pMachine.asOutParam()))
        << lastErrorText();
    ComPtr<IBandwidthControl> pControl;
    ASSERT_EQ(S_OK, pMachine->get_BandwidthControl(pControl.asOutParam()));
    ASSERT_EQ(S_OK, pControl->CreateBandwidthGroup(com::Bstr("Net").raw(), BandwidthGroupType_Network, 5))
        << lastErrorText();
    ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
    // The file is read while the server is still running, so the group must be on disk by the time
    // RegisterMachine returns. The whole element is compared, including attribute order.
    EXPECT_NE(std::string::npos, readFile(file).find("<BandwidthGroup name=\"Net\" type=\"Network\" maxMbPerSec=\"5\"/>"))
        << readFile(file);
}

// Takes controller values through the plain machine first and a session second. Later steps rely
// on earlier ones: the port count left by the first table sets the port range used by the second.
TEST_F(StorageProcessTest, ControllerValuesThroughThePlainMachineAndASession)
{
    fs::path const file = createStorageMachine();
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = find(pRoot, "Store");
    ASSERT_TRUE(pMachine);

    // The SCSI type is written in place on the plain machine (a session made later reads it).
    ComPtr<IStorageController> pPlainScsi = controller(pMachine, "SCSI");
    EXPECT_EQ(S_OK, pPlainScsi->put_ControllerType(StorageControllerType_BusLogic)) << lastErrorText();
    // An AHCI type does not fit a SCSI controller. The refused call must leave the BusLogic type
    // in place, which the read below confirms.
    EXPECT_EQ(E_INVALIDARG, pPlainScsi->put_ControllerType(StorageControllerType_IntelAhci));
    EXPECT_EQ("Invalid controller type 3", lastErrorText());
    StorageControllerType enmType = StorageControllerType_Null;
    EXPECT_EQ(S_OK, pPlainScsi->get_ControllerType(&enmType));
    EXPECT_EQ(StorageControllerType_BusLogic, enmType);

    ComPtr<IMachine> pSessionMachine;
    ComPtr<FakeSession> pSession = lock(pMachine, &pSessionMachine);
    ASSERT_TRUE(pSessionMachine);
    ComPtr<IStorageController> pSata = controller(pSessionMachine, "SATA");
    ComPtr<IStorageController> pIde = controller(pSessionMachine, "IDE");
    EXPECT_EQ(S_OK, controller(pSessionMachine, "SCSI")->get_ControllerType(&enmType));
    EXPECT_EQ(StorageControllerType_BusLogic, enmType);

    struct PortCountCase
    {
        ULONG cPorts;
        HRESULT hrc;
        const char *pszText;
    } const aPortCounts[] = {
        {0, E_INVALIDARG, "Invalid port count: 0 (must be in range [1, 30])"},
        {31, E_INVALIDARG, "Invalid port count: 31 (must be in range [1, 30])"},
        {1, S_OK, ""},
        {30, S_OK, ""},
    };
    for (const PortCountCase &c : aPortCounts)
    {
        EXPECT_EQ(c.hrc, pSata->put_PortCount(c.cPorts)) << c.cPorts;
        EXPECT_EQ(c.pszText, lastErrorText()) << c.cPorts;
    }
    // An unchanged count calls no hook.
    size_t const cHooks = countCalls(pSession, "OnStorageControllerChange");
    EXPECT_EQ(S_OK, pSata->put_PortCount(30));
    EXPECT_EQ(cHooks, countCalls(pSession, "OnStorageControllerChange"));

    BOOL fCache = FALSE;
    // A BOOL passed in as 2 comes back as 1: the value is normalised instead of being stored as
    // given.
    EXPECT_EQ(S_OK, pSata->put_UseHostIOCache(2));
    EXPECT_EQ(S_OK, pSata->get_UseHostIOCache(&fCache));
    EXPECT_EQ(1, fCache);

    struct EmulationCase
    {
        IStorageController *pCtl;
        LONG lDevice, lPort;
        HRESULT hrc;
        const char *pszText;
    } const aEmulation[] = {
        {pIde, 0, 0, E_NOTIMPL, "Invalid controller type"},
        {pSata, 1, 29, S_OK, ""},
        {pSata, 1, 30, E_INVALIDARG, "Invalid port number: 30 (must be in range [0, 29])"},
        {pSata, 1, -1, E_INVALIDARG, "Invalid port number: -1 (must be in range [0, 29])"},
        {pSata, 4, 0, E_INVALIDARG, ""},
    };
    for (const EmulationCase &c : aEmulation)
    {
        EXPECT_EQ(c.hrc, c.pCtl->SetIDEEmulationPort(c.lDevice, c.lPort)) << c.lDevice << "," << c.lPort;
        EXPECT_EQ(c.pszText, lastErrorText()) << c.lDevice << "," << c.lPort;
    }
    // Starts at a value no port can have. The 29 comes from the one accepted row and shows that
    // the refused rows after it did not overwrite the port.
    LONG lPort = -5;
    EXPECT_EQ(S_OK, pSata->GetIDEEmulationPort(1, &lPort));
    EXPECT_EQ(29, lPort);
    ASSERT_EQ(S_OK, pSession->UnlockMachine());
}

// A state file named in the settings makes the machine load as Saved. A write lock is still
// granted in that state; it is the changes made through the session that are refused.
TEST_F(StorageProcessTest, ASavedMachineRefusesControllerChangesInASession)
{
    createStorageMachine("stateFile=\"Snapshots/saved.sav\"");
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = find(pRoot, "Store");
    ASSERT_TRUE(pMachine);
    MachineState enmState = MachineState_Null;
    ASSERT_EQ(S_OK, pMachine->get_State(&enmState));
    ASSERT_EQ(MachineState_Saved, enmState);
    ComPtr<IMachine> pSessionMachine;
    ComPtr<FakeSession> pSession = lock(pMachine, &pSessionMachine);
    ASSERT_TRUE(pSessionMachine);
    // 5 is within the allowed range and the group name below is new, so both refusals can only
    // come from the machine state.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, controller(pSessionMachine, "SATA")->put_PortCount(5));
    EXPECT_EQ("The machine is not mutable (state is Saved)", lastErrorText());
    ComPtr<IBandwidthControl> pControl;
    ASSERT_EQ(S_OK, pSessionMachine->get_BandwidthControl(pControl.asOutParam()));
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE,
              pControl->CreateBandwidthGroup(com::Bstr("New").raw(), BandwidthGroupType_Disk, 1));
    EXPECT_EQ("The machine is not mutable (state is Saved)", lastErrorText());
    ASSERT_EQ(S_OK, pSession->UnlockMachine());
}

// Instance numbers start at 0, so Instance="1" asks for a second controller of its type. The
// default chipset refuses that for IDE and for SATA, while ICH9 takes SATA instances 0 to 7. The
// refusal shows up on loading, as an inaccessible machine with an error text.
TEST_F(StorageProcessTest, ControllerInstancesBeyondTheChipsetLeaveTheMachineInaccessible)
{
    std::string strIch9Sata = "<StorageControllers>";
    for (int i = 0; i < 8; i++)
        strIch9Sata += "<StorageController name=\"SATA" + std::to_string(i) + "\" type=\"AHCI\" Instance=\""
                     + std::to_string(i) + "\" PortCount=\"1\"/>";
    strIch9Sata += "</StorageControllers>";
    struct InstanceCase
    {
        const char *pszName;
        const char *pszChipset; // null: the default PIIX3
        std::string strControllers;
        bool fAccessible;
    } const aCases[] = {
        {"Ide1", nullptr,
         "<StorageControllers><StorageController name=\"IDE\" type=\"PIIX4\" Instance=\"1\" PortCount=\"2\"/>"
         "</StorageControllers>",
         false},
        {"Sata1", nullptr,
         "<StorageControllers><StorageController name=\"SATA\" type=\"AHCI\" Instance=\"1\" PortCount=\"2\"/>"
         "</StorageControllers>",
         false},
        {"Ich9", "ICH9", strIch9Sata, true},
    };
    std::vector<fs::path> files;
    for (const InstanceCase &c : aCases)
    {
        // createRegistered starts a server and waits for its end each time, so all files are
        // created and patched before the connect below, which loads them together.
        fs::path const file = files.emplace_back(createRegistered(c.pszName));
        EXPECT_TRUE(patch(file, "<StorageControllers/>", c.strControllers)) << c.pszName;
        if (c.pszChipset)
        {
            EXPECT_TRUE(patch(file, "<Chipset type=\"PIIX3\"/>", std::string("<Chipset type=\"") + c.pszChipset + "\"/>"))
                << readFile(file);
        }
    }
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    for (size_t i = 0; i < files.size(); i++)
    {
        const InstanceCase &c = aCases[i];
        // An inaccessible machine has no name: found by its file.
        ComPtr<IMachine> pMachine = byFile(pRoot, files[i]);
        ASSERT_TRUE(pMachine);
        // Seeded with the opposite of the expected value, so a call that succeeds without writing
        // its result fails the comparison.
        BOOL fAccessible = !c.fAccessible;
        EXPECT_EQ(S_OK, pMachine->get_Accessible(&fAccessible));
        EXPECT_EQ(c.fAccessible, fAccessible != FALSE) << c.pszName;
        if (c.fAccessible)
        {
            com::SafeIfaceArray<IStorageController> aCtls;
            EXPECT_EQ(S_OK, pMachine->get_StorageControllers(aCtls.outParam()));
            EXPECT_EQ(8u, aCtls.size());
            continue;
        }
        ComPtr<IQuillstoneErrorInfo> pError;
        ASSERT_EQ(S_OK, pMachine->get_AccessError(pError.asOutParam()));
        ASSERT_TRUE(pError);
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pError->get_Text(bstr.asOutParam()));
        EXPECT_EQ("Too many storage controllers of this type", str(bstr)) << c.pszName;
    }
}

} // namespace

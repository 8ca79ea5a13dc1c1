// Machines through the server program: a client creates and registers a machine, lists and
// finds it, reads the errors of the lookups and the registry, and offers an IMachine of its own.
#include "server-fixture.h"
#include "event-test-support.h"
#include "fake-session.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPINotImpl.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <cstdlib>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

/** An IMachine the client makes itself; the server may read its name and nothing else. */
class ClientMachine final : public quilapifake::IMachineNotImpl
{
public:
    // Answers for IUnknown, IDispatch and IMachine and refuses other interfaces, so the server can
    // treat the object as a machine but can find out nothing more about its class.
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IMachine)
        {
            *ppv = nullptr;
            // The out pointer was set to null first, as COM requires of a failing QueryInterface.
            return E_NOINTERFACE;
        }
        // The caller receives a counted reference and has to give it back with Release.
        AddRef();
        *ppv = static_cast<IMachine *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        // The new count is taken from the decrement itself. Reading m_cRefs again could see
        // another thread's change, and after the delete below the member no longer exists.
        ULONG const c = --m_cRefs;
        if (c == 0)
            delete this;
        return c;
    }
    HRESULT get_Name(BSTR *aName) override
    {
        // Counts the calls, so that the test can tell that the server really asked the object for
        // its name.
        ++m_cNameReads;
        // The caller receives its own copy of the string and has to free it, as with other BSTR
        // out parameters.
        com::Utf8Str("Impostor").cloneTo(aName);
        return S_OK;
    }
    // Atomic because calls from the server may arrive on another thread than the one that runs the
    // test.
    std::atomic<int> m_cNameReads{0};

private:
    // Starts at 1: whoever calls new owns the first reference and ends it with Release, without an
    // AddRef.
    std::atomic<ULONG> m_cRefs{1};
};

class MachineProcessTest : public ServerTest<>
{
};

// Registers one machine, then checks that the registry file, the machine list and the lookups
// agree on it, and that a second registration and a foreign object are turned down.
TEST_F(MachineProcessTest, CreateRegisterListAndFind)
{
    ComPtr<IQuillstone> pRoot;
    // Asks for a local server, so the root object lives in another process and the calls below go
    // through proxies.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(pRoot.asOutParam())));
    std::string const strFile = (m_folder.path() / "vms/Alpha/Alpha.quil").string();
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr(strFile.c_str()).raw(), com::Bstr("Alpha").raw(), nullptr, nullptr,
                                         FALSE, pMachine.asOutParam()))
        << lastErrorText();
    // The id is read before the registration and is compared afterwards with the registry file,
    // the lookups and an error text.
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, pMachine->get_Id(bstrId.asOutParam()));
    ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
    // The registry file must already name the machine when RegisterMachine returns; there is no
    // wait here.
    EXPECT_NE(readFile(m_home / "Quillstone.xml").find(str(bstrId)), std::string::npos);

    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(S_OK, pRoot->get_Machines(aMachines.outParam()));
    // ASSERT and not EXPECT, because the next lines read element 0.
    ASSERT_EQ(1u, aMachines.size());
    com::Bstr bstr;
    ASSERT_EQ(S_OK, aMachines[0]->get_Name(bstr.asOutParam()));
    EXPECT_EQ("Alpha", str(bstr));

    // The lookup takes three kinds of key: the name, the id and the full path of the settings
    // file. Each must lead to the same id.
    for (std::string const &strKey : {std::string("Alpha"), str(bstrId), strFile})
    {
        ComPtr<IMachine> pFound;
        ASSERT_EQ(S_OK, pRoot->FindMachine(com::Bstr(strKey.c_str()).raw(), pFound.asOutParam())) << strKey;
        ASSERT_EQ(S_OK, pFound->get_Id(bstr.asOutParam()));
        EXPECT_EQ(str(bstrId), str(bstr));
    }
    ComPtr<IMachine> pFound;
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pRoot->FindMachine(com::Bstr("Foobar").raw(), pFound.asOutParam()));
    // lastErrorText is read right after the failing call, before another call can replace the
    // error.
    EXPECT_EQ("Could not find a registered machine named 'Foobar'", lastErrorText());

    // The machine is still registered from above, so a second registration is refused with a text
    // that holds both its id and its file.
    EXPECT_EQ(E_INVALIDARG, pRoot->RegisterMachine(pMachine));
    EXPECT_EQ("Registered machine with UUID {" + str(bstrId) + "} ('" + strFile + "') already exists",
              lastErrorText());

    // An object of the client's own is not a machine of the server, whatever it answers.
    ClientMachine *pImpostor = new ClientMachine;
    // The pointer is a valid IMachine, but its object lives in the client, so the server has to
    // refuse it.
    EXPECT_EQ(E_INVALIDARG, pRoot->RegisterMachine(pImpostor));
    lastErrorText();
    // Exactly one read is expected. The count is taken before the Release below, which may delete
    // the object.
    EXPECT_EQ(1, pImpostor->m_cNameReads.load());
    // Gives back the reference from new. The object deletes itself once the last other holder has
    // let go as well.
    pImpostor->Release();
}

// Runs three servers one after the other on the same files: the first creates the machine, the
// second reads it back, and the third starts while the settings file is away and gets it back
// while running.
TEST_F(MachineProcessTest, SettingsSurviveARestartAndAMissingFileComesBack)
{
    fs::path const userHome = m_folder.path() / "user";
    fs::create_directories(userHome);
    // The default machine folder lies in the user's home folder; the old value comes back.
    struct HomeGuard
    {
        // Keeps the old value before it sets the new one. The guard is made before the first
        // connection, so the changed HOME is in place when a server is first asked for.
        explicit HomeGuard(const char *pszHome)
        {
            // The old value is copied into a string, because the pointer from getenv may no longer
            // be valid after setenv. Both assignments hang on the one condition through the comma.
            if (const char *psz = getenv("HOME"))
                strOld = psz, fHad = true;
            setenv("HOME", pszHome, 1);
        }
        // Also runs when an ASSERT leaves the test early, so the tests after this one see the old
        // HOME. A variable that was not set before is removed and not left behind empty.
        ~HomeGuard() { fHad ? setenv("HOME", strOld.c_str(), 1) : unsetenv("HOME"); }
        std::string strOld;
        // Tells a HOME that was unset from one that was set but empty; strOld is empty in both
        // cases.
        bool fHad = false;
    } homeGuard(userHome.c_str());
    // Holds a line break, an ampersand, angle brackets and both kinds of quotes, the characters
    // that have to be escaped on the way into the XML file and restored on the way back.
    std::string const strDescription = "two\nlines & <tags> \"quoted\" 'too'";
    // The place the server has to choose by itself: the default folder under the home folder, then
    // one folder per machine, then a file with the machine's name.
    fs::path const file = userHome / "Quillstone VMs/Alpha/Alpha.quil";
    // Returns an empty pointer when the connection fails, since a lambda with a return value
    // cannot use ASSERT. The callers check the pointer instead.
    auto connect = [] {
        ComPtr<IQuillstone> pRoot;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(pRoot.asOutParam())));
        return pRoot;
    };
    // Lives outside the blocks, because the third server is asked for the machine by this id.
    com::Bstr bstrId;
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr("").raw(), com::Bstr("Alpha").raw(),
                                             com::Bstr("WindowsXP").raw(), com::Bstr("").raw(), FALSE,
                                             pMachine.asOutParam()))
            << lastErrorText();
        ULONG cMB = 0;
        EXPECT_EQ(S_OK, pMachine->get_MemorySize(&cMB));
        // The value comes from the guest type's defaults. It differs from the 512 set below, so
        // the restart shows which of the two was saved.
        EXPECT_EQ(128u, cMB);
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pMachine->get_SnapshotFolder(bstr.asOutParam()));
        EXPECT_EQ((userHome / "Quillstone VMs/Alpha/Snapshots").string(), str(bstr));
        BOOL fModified = FALSE;
        EXPECT_EQ(S_OK, pMachine->get_SettingsModified(&fModified));
        // A machine that was only created counts as modified, and its file does not exist yet, as
        // the check below shows.
        EXPECT_TRUE(fModified);
        EXPECT_FALSE(fs::exists(file));
        // Settings of the plain machine can still be changed here because it is not registered
        // yet; after the registration the same call is refused, as the second block shows.
        ASSERT_EQ(S_OK, pMachine->put_MemorySize(512));
        ASSERT_EQ(S_OK, pMachine->put_Description(com::Bstr(strDescription.c_str()).raw()));
        ASSERT_EQ(S_OK, pMachine->get_Id(bstrId.asOutParam()));
        // Registering is also what writes the settings file: it was missing a few lines above and
        // must exist now.
        ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
        ASSERT_TRUE(fs::exists(file));
        EXPECT_NE(readFile(file).find("version=\"1.12-windows\""), std::string::npos);
        struct stat st = {};
        ASSERT_EQ(0, stat(file.c_str(), &st));
        // The mask drops the file type bits, so 0100600 becomes 0600: the owner may read and
        // write, and nobody else has access.
        EXPECT_EQ(0600u, st.st_mode & 0777u);
        EXPECT_NE(readFile(m_home / "Quillstone.xml").find("MachineEntry"), std::string::npos);
    }
    // The pointers of the block are released by now. Without this wait the next connection could
    // reach the old server, and nothing would be read back from the files.
    ASSERT_TRUE(waitForServerEnd(m_home));
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, pRoot->FindMachine(com::Bstr("Alpha").raw(), pMachine.asOutParam())) << lastErrorText();
        ULONG cMB = 0;
        EXPECT_EQ(S_OK, pMachine->get_MemorySize(&cMB));
        // This is the value set before the registration and not the default of 128.
        EXPECT_EQ(512u, cMB);
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pMachine->get_Description(bstr.asOutParam()));
        // Compares the whole text, so a character lost or escaped twice in the file would show.
        EXPECT_EQ(strDescription, str(bstr));
        EXPECT_EQ(S_OK, pMachine->get_OSTypeId(bstr.asOutParam()));
        EXPECT_EQ("WindowsXP", str(bstr));
        // The machine is registered now and pMachine belongs to no session, so a change is refused
        // even though the machine is powered off.
        EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pMachine->put_MemorySize(1024));
        EXPECT_EQ("The machine is not mutable (state is PoweredOff)", lastErrorText());
    }
    ASSERT_TRUE(waitForServerEnd(m_home));
    // Moved while no server is running, so the next one finds the machine in its registry but not
    // its file.
    fs::rename(file, file.string() + ".away");
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine;
        // Looks the machine up by id, because its name stands in the file that is now missing.
        ASSERT_EQ(S_OK, pRoot->FindMachine(bstrId.raw(), pMachine.asOutParam())) << lastErrorText();
        std::string const strAccessError = accessErrorText(pMachine);
        // The reason has to name the missing file, so that a user can tell which one to bring
        // back.
        EXPECT_NE(strAccessError.find(file.string()), std::string::npos) << strAccessError;
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pMachine->get_Id(bstr.asOutParam()));
        // The id and the file path still answer on a machine that is not accessible, while the
        // name below fails.
        EXPECT_EQ(S_OK, pMachine->get_SettingsFilePath(bstr.asOutParam()));
        EXPECT_EQ(file.string(), str(bstr));
        EXPECT_TRUE(FAILED(pMachine->get_Name(bstr.asOutParam())));
        lastErrorText();

        // The listener is registered before the file comes back, so neither of the two events can
        // be missed.
        ComPtr<IEventSource> pSource;
        ASSERT_EQ(S_OK, pRoot->get_EventSource(pSource.asOutParam()));
        ComPtr<IEventListener> pPassive;
        ASSERT_EQ(S_OK, pSource->CreateListener(pPassive.asOutParam()));
        // FALSE makes the listener a passive one: its events wait in the source until GetEvent
        // fetches them, and no callback runs.
        ASSERT_EQ(S_OK, pSource->RegisterListener(
                            pPassive, TestArray({QuilEventType_OnMachineStateChanged, QuilEventType_OnMachineDataChanged}),
                            FALSE));
        fs::rename(file.string() + ".away", file);
        BOOL fAccessible = FALSE;
        // Asking for the accessibility makes the server try the file again; no other call is
        // needed to bring the machine back.
        EXPECT_EQ(S_OK, pMachine->get_Accessible(&fAccessible));
        EXPECT_TRUE(fAccessible);
        std::vector<int> aTypes;
        // Fetches at most two events and waits up to 10 seconds for each. If one is missing the
        // loop stops, and the comparison below prints the short list.
        for (int i = 0; i < 2; i++)
        {
            ComPtr<IEvent> pEvent;
            if (FAILED(pSource->GetEvent(pPassive, 10000, pEvent.asOutParam())) || !pEvent)
                break;
            QuilEventType enmType = QuilEventType_Invalid;
            pEvent->get_Type(&enmType);
            aTypes.push_back(enmType);
            // Tells the source that this listener has finished with the event, after its type has
            // been read.
            pSource->EventProcessed(pPassive, pEvent);
        }
        // The order matters as well: the state change has to come before the data change.
        EXPECT_EQ((std::vector<int>{QuilEventType_OnMachineStateChanged, QuilEventType_OnMachineDataChanged}), aTypes);
        pSource->UnregisterListener(pPassive);
    }
}

// First checks the child objects and their defaults on new machines. Then it writes storage into
// the settings file by hand while no server runs, and checks the lookups and the changes made
// through a session.
TEST_F(MachineProcessTest, HardwareObjectsBySlotAndStorageLookups)
{
    auto connect = [] {
        ComPtr<IQuillstone> pRoot;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(pRoot.asOutParam())));
        return pRoot;
    };
    fs::path const file = m_folder.path() / "vms/Beta/Beta.quil";
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr(file.c_str()).raw(), com::Bstr("Beta").raw(),
                                             com::Bstr("WindowsXP_64").raw(), nullptr, FALSE, pMachine.asOutParam()))
            << lastErrorText();
        // The guest type's defaults, read through the child objects.
        ComPtr<IBIOSSettings> pBios;
        ASSERT_EQ(S_OK, pMachine->get_BIOSSettings(pBios.asOutParam()));
        ASSERT_TRUE(pBios);
        BOOL fOn = FALSE;
        EXPECT_EQ(S_OK, pBios->get_IOAPICEnabled(&fOn));
        // The value was preset to FALSE, so the default for this guest type has to be read from
        // the object.
        EXPECT_TRUE(fOn);
        // Takes the first slot, the second and the last; 8 is the first invalid one, as the range
        // check further down shows.
        for (ULONG uSlot : {0u, 1u, 7u})
        {
            ComPtr<INetworkAdapter> pAdapter;
            ASSERT_EQ(S_OK, pMachine->GetNetworkAdapter(uSlot, pAdapter.asOutParam())) << uSlot;
            ASSERT_TRUE(pAdapter);
            // Starts as TRUE, so slots 1 and 7 pass only if the getter writes FALSE.
            BOOL fEnabled = TRUE;
            EXPECT_EQ(S_OK, pAdapter->get_Enabled(&fEnabled));
            // Only slot 0 is enabled by default. The comparison with FALSE turns the BOOL into a
            // bool, so another nonzero value would count as true as well.
            EXPECT_EQ(uSlot == 0, fEnabled != FALSE) << uSlot;
            // The adapter and attachment types are compared for slot 0 alone.
            if (uSlot != 0)
                continue;
            NetworkAdapterType enmType = NetworkAdapterType_Null;
            EXPECT_EQ(S_OK, pAdapter->get_AdapterType(&enmType));
            EXPECT_EQ(NetworkAdapterType_I82540EM, enmType);
            NetworkAttachmentType enmAttachment = NetworkAttachmentType_Null;
            EXPECT_EQ(S_OK, pAdapter->get_AttachmentType(&enmAttachment));
            EXPECT_EQ(NetworkAttachmentType_NAT, enmAttachment);
        }
        ComPtr<IAudioAdapter> pAudio;
        ComPtr<IQRDEServer> pQrde;
        ComPtr<IBandwidthControl> pBwCtl;
        EXPECT_EQ(S_OK, pMachine->get_AudioAdapter(pAudio.asOutParam()));
        EXPECT_EQ(S_OK, pMachine->get_QRDEServer(pQrde.asOutParam()));
        EXPECT_EQ(S_OK, pMachine->get_BandwidthControl(pBwCtl.asOutParam()));
        EXPECT_TRUE(pAudio && pQrde && pBwCtl);
        // A null out pointer has to come back as an error code and must not crash the server.
        EXPECT_EQ(E_POINTER, pMachine->get_BIOSSettings(nullptr));

        // Slots out of range, each with its own wording.
        ComPtr<ISerialPort> pSerial;
        ComPtr<IParallelPort> pParallel;
        ComPtr<INetworkAdapter> pAdapter;
        EXPECT_EQ(S_OK, pMachine->GetSerialPort(1, pSerial.asOutParam()));
        EXPECT_EQ(S_OK, pMachine->GetParallelPort(1, pParallel.asOutParam()));
        EXPECT_TRUE(pSerial && pParallel);
        // Slot 1 was accepted above, so 2 is the first value past the end. The text repeats the
        // condition that was not met, with the name of the array.
        EXPECT_EQ(E_INVALIDARG, pMachine->GetSerialPort(2, pSerial.asOutParam()));
        EXPECT_EQ("Argument slot is invalid (must be slot < RT_ELEMENTS(mSerialPorts))", lastErrorText());
        EXPECT_EQ(E_INVALIDARG, pMachine->GetParallelPort(2, pParallel.asOutParam()));
        EXPECT_EQ("Argument slot is invalid (must be slot < RT_ELEMENTS(mParallelPorts))", lastErrorText());
        EXPECT_EQ(E_INVALIDARG, pMachine->GetNetworkAdapter(8, pAdapter.asOutParam()));
        EXPECT_EQ("Argument slot is invalid (must be slot < RT_ELEMENTS(mNetworkAdapters))", lastErrorText());

        ComPtr<IMachine> pOs2;
        ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr((m_folder.path() / "vms/Os2/Os2.quil").c_str()).raw(),
                                             com::Bstr("Os2").raw(), com::Bstr("OS2Warp4").raw(), nullptr, FALSE,
                                             pOs2.asOutParam()))
            << lastErrorText();
        // Holds the expected and the read values of one port side by side; the three members are
        // filled by three separate getters.
        struct SerialDefault
        {
            BOOL fEnabled;
            ULONG uIOBase, uIRQ;
        };
        for (ULONG uSlot : {0u, 1u})
        {
            // These are the usual PC values of the first two serial ports: COM1 at 0x3F8 with IRQ
            // 4 and COM2 at 0x2F8 with IRQ 3. For this guest type only the first is enabled.
            SerialDefault const expected = uSlot == 0 ? SerialDefault{TRUE, 0x3F8, 4} : SerialDefault{FALSE, 0x2F8, 3};
            ASSERT_EQ(S_OK, pOs2->GetSerialPort(uSlot, pSerial.asOutParam()));
            SerialDefault actual{};
            EXPECT_EQ(S_OK, pSerial->get_Enabled(&actual.fEnabled));
            EXPECT_EQ(S_OK, pSerial->get_IOBase(&actual.uIOBase));
            EXPECT_EQ(S_OK, pSerial->get_IRQ(&actual.uIRQ));
            EXPECT_EQ(expected.fEnabled, actual.fEnabled) << uSlot;
            EXPECT_EQ(expected.uIOBase, actual.uIOBase) << uSlot;
            EXPECT_EQ(expected.uIRQ, actual.uIRQ) << uSlot;
        }
        // Only Beta is registered; the other machine was needed just for its defaults and goes
        // away with the block.
        ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
    }
    // The server must have ended before the file is edited, because a running one would go on with
    // the settings it already has in memory.
    ASSERT_TRUE(waitForServerEnd(m_home));

    // Storage from the settings file: IDE with an empty DVD drive at 1:0, SATA with 4 ports.
    std::string strXml = readFile(file);
    size_t const off = strXml.find("<StorageControllers/>");
    // Stops the test if the empty element is not there, since replace throws when it is given npos
    // as the position.
    ASSERT_NE(off, std::string::npos) << strXml;
    strXml.replace(off, strlen("<StorageControllers/>"),
                   "<StorageControllers>"
                   "<StorageController name=\"IDE\" type=\"PIIX4\" PortCount=\"2\" Bootable=\"true\">"
                   "<AttachedDevice type=\"DVD\" port=\"1\" device=\"0\"/></StorageController>"
                   "<StorageController name=\"SATA\" type=\"AHCI\" PortCount=\"4\" Bootable=\"true\"/>"
                   "</StorageControllers>");
    {
        // The stream lives in a block of its own, so the file is written out and closed before the
        // new server reads it.
        std::ofstream out(file, std::ios::trunc);
        out << strXml;
    }
    // From here on the root pointer lives to the end of the test, so the remaining steps run
    // against one server.
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, pRoot->FindMachine(com::Bstr("Beta").raw(), pMachine.asOutParam())) << lastErrorText();
    com::SafeIfaceArray<IStorageController> aCtls;
    ASSERT_EQ(S_OK, pMachine->get_StorageControllers(aCtls.outParam())) << lastErrorText();
    // The two controllers and the one drive from the edited file.
    EXPECT_EQ(2u, aCtls.size());
    com::SafeIfaceArray<IMediumAttachment> aAtts;
    ASSERT_EQ(S_OK, pMachine->get_MediumAttachments(aAtts.outParam()));
    EXPECT_EQ(1u, aAtts.size());
    // IDE has the one drive and SATA has none. An unknown controller name is no error here either:
    // the call succeeds with an empty list.
    for (auto const &[pszName, cExpected] :
         std::initializer_list<std::pair<const char *, size_t>>{{"IDE", 1}, {"SATA", 0}, {"nope", 0}})
    {
        com::SafeIfaceArray<IMediumAttachment> aOf;
        ASSERT_EQ(S_OK, pMachine->GetMediumAttachmentsOfController(com::Bstr(pszName).raw(), aOf.outParam()));
        EXPECT_EQ(cExpected, aOf.size()) << pszName;
    }
    // The list's out pointer is checked, unlike that of GetStorageControllerByName further down,
    // which takes null.
    EXPECT_EQ(E_POINTER, pMachine->GetMediumAttachmentsOfController(com::Bstr("IDE").raw(), nullptr));
    ComPtr<IMediumAttachment> pAtt;
    ASSERT_EQ(S_OK, pMachine->GetMediumAttachment(com::Bstr("IDE").raw(), 1, 0, pAtt.asOutParam())) << lastErrorText();
    DeviceType enmDevice = DeviceType_Null;
    EXPECT_EQ(S_OK, pAtt->get_Type(&enmDevice));
    EXPECT_EQ(DeviceType_DVD, enmDevice);
    ComPtr<IMedium> pMedium;
    EXPECT_EQ(S_OK, pMachine->GetMedium(com::Bstr("IDE").raw(), 1, 0, pMedium.asOutParam()));
    // The drive is empty: the call succeeds and the medium is null, so a caller has to test the
    // pointer as well as the result.
    EXPECT_FALSE(pMedium);
    // The drive is at port 1, so port 0 of the same controller is empty, and for attachments that
    // is an error and not a null result.
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pMachine->GetMediumAttachment(com::Bstr("IDE").raw(), 0, 0, pAtt.asOutParam()));
    EXPECT_EQ("No storage device attached to device slot 0 on port 0 of controller 'IDE'", lastErrorText());
    // pAtt still held the DVD attachment before the failing call, and must not keep it afterwards.
    EXPECT_FALSE(pAtt);
    EXPECT_EQ(E_INVALIDARG, pMachine->GetMedium(com::Bstr("").raw(), 1, 0, pMedium.asOutParam()));
    EXPECT_EQ("Argument aControllerName is empty or NULL", lastErrorText());

    ComPtr<IStorageController> pCtl;
    // Names are compared with regard to case: the controller is called 'IDE', so 'ide' is not
    // found.
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pMachine->GetStorageControllerByName(com::Bstr("ide").raw(), pCtl.asOutParam()));
    EXPECT_EQ("Could not find a storage controller named 'ide'", lastErrorText());
    // Neither controller in the file was given an instance number, and no controller answers to 1.
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pMachine->GetStorageControllerByInstance(1, pCtl.asOutParam()));
    EXPECT_EQ("Could not find a storage controller with instance number '1'", lastErrorText());
    ASSERT_EQ(S_OK, pMachine->GetStorageControllerByInstance(0, pCtl.asOutParam()));
    com::Bstr bstr;
    EXPECT_EQ(S_OK, pCtl->get_Name(bstr.asOutParam()));
    EXPECT_EQ("IDE", str(bstr)); // the first with that instance, any bus
    // The lookup succeeds without an out pointer, which lets a caller test only whether the name
    // exists.
    EXPECT_EQ(S_OK, pMachine->GetStorageControllerByName(com::Bstr("SATA").raw(), nullptr));
    // On the plain machine the range check comes before the state check.
    EXPECT_EQ(E_INVALIDARG, pCtl->put_PortCount(3));
    EXPECT_EQ("Invalid port count: 3 (must be in range [2, 2])", lastErrorText());
    ASSERT_EQ(S_OK, pMachine->GetStorageControllerByName(com::Bstr("SATA").raw(), pCtl.asOutParam()));
    // 5 is a valid count for SATA, so the range check passes and the refusal now comes from the
    // missing session.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pCtl->put_PortCount(5));
    EXPECT_EQ("The machine is not mutable (state is PoweredOff)", lastErrorText());

    // PortCount through a write-locked session: discarded, then saved.
    ComPtr<FakeSession> pSession = FakeSession::create();
    // With the write lock held, the session's machine accepts the changes that the plain one
    // refused above.
    ASSERT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    ComPtr<IMachine> pSessionMachine;
    ASSERT_EQ(S_OK, pSession->get_Machine(pSessionMachine.asOutParam()));
    ComPtr<IStorageController> pSata;
    // The controller has to be fetched again from the session's machine; pCtl belongs to the plain
    // machine and stays unchangeable.
    ASSERT_EQ(S_OK, pSessionMachine->GetStorageControllerByName(com::Bstr("SATA").raw(), pSata.asOutParam()));
    ULONG cPorts = 0;
    ASSERT_EQ(S_OK, pSata->put_PortCount(10)) << lastErrorText();
    ASSERT_EQ(S_OK, pSessionMachine->DiscardSettings()) << lastErrorText();
    // The controller object from before the discard is still usable and reports 4 again, the count
    // from the file.
    EXPECT_EQ(S_OK, pSata->get_PortCount(&cPorts));
    EXPECT_EQ(4u, cPorts);
    // A value different from the discarded 10, so the checks below can tell which change was
    // saved.
    ASSERT_EQ(S_OK, pSata->put_PortCount(12)) << lastErrorText();
    ASSERT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();
    ASSERT_EQ(S_OK, pSession->UnlockMachine()) << lastErrorText();
    // Read through the plain machine after the unlock, so the save must have reached it and not
    // only the session's copy.
    ASSERT_EQ(S_OK, pMachine->GetStorageControllerByName(com::Bstr("SATA").raw(), pCtl.asOutParam()));
    EXPECT_EQ(S_OK, pCtl->get_PortCount(&cPorts));
    EXPECT_EQ(12u, cPorts);
    EXPECT_NE(readFile(file).find("PortCount=\"12\""), std::string::npos);

    // An unlock without a save leaves the machine as it was.
    pSession = FakeSession::create();
    ASSERT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    // The pointer is filled again from the new session, as the machine it held belonged to the one
    // that has ended.
    ASSERT_EQ(S_OK, pSession->get_Machine(pSessionMachine.asOutParam()));
    ASSERT_EQ(S_OK, pSessionMachine->GetStorageControllerByName(com::Bstr("SATA").raw(), pSata.asOutParam()));
    // Set but not saved on purpose; the plain machine must still report the earlier 12 after the
    // unlock.
    ASSERT_EQ(S_OK, pSata->put_PortCount(20)) << lastErrorText();
    ASSERT_EQ(S_OK, pSession->UnlockMachine()) << lastErrorText();
    // pCtl comes from the plain machine and was fetched before this second session.
    EXPECT_EQ(S_OK, pCtl->get_PortCount(&cPorts));
    EXPECT_EQ(12u, cPorts);
}

// Adds one rule on the plain machine, where no event may follow, and then adds and removes one
// through a session, where each change has to arrive with its details.
TEST_F(MachineProcessTest, NATRuleChangesReachListenersOnlyThroughASession)
{
    ComPtr<IQuillstone> pRoot;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(pRoot.asOutParam())));
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr((m_folder.path() / "vms/Nat/Nat.quil").c_str()).raw(),
                                         com::Bstr("Nat").raw(), nullptr, nullptr, FALSE, pMachine.asOutParam()))
        << lastErrorText();
    ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, pMachine->get_Id(bstrId.asOutParam()));
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, pRoot->get_EventSource(pSource.asOutParam()));
    ComPtr<IEventListener> pPassive;
    ASSERT_EQ(S_OK, pSource->CreateListener(pPassive.asOutParam()));
    // Registered passively and for this one event type, so other events of the lock or the
    // registration do not get in between.
    ASSERT_EQ(S_OK, pSource->RegisterListener(pPassive, TestArray({QuilEventType_OnNATRedirect}), FALSE));
    // Waits up to cMillies for the next event and returns it as a NAT event. The pointer is empty
    // when the time runs out, and the callers use that for both outcomes.
    auto nextEvent = [&](LONG cMillies) {
        ComPtr<IEvent> pEvent;
        ComPtr<INATRedirectEvent> pNat;
        if (SUCCEEDED(pSource->GetEvent(pPassive, cMillies, pEvent.asOutParam())) && pEvent)
        {
            pEvent->QueryInterface(IID_INATRedirectEvent, reinterpret_cast<void **>(pNat.asOutParam()));
            // Reported as processed before returning; pNat holds its own reference, so the event
            // can still be read afterwards.
            pSource->EventProcessed(pPassive, pEvent);
        }
        return pNat;
    };
    // Takes the adapter in slot 2 of whichever machine is passed in, so the plain and the session
    // machine go through the same steps. The slot number comes back in the events below.
    auto engineOf = [](IMachine *pOwner) {
        ComPtr<INetworkAdapter> pAdapter;
        ComPtr<INATEngine> pEngine;
        EXPECT_EQ(S_OK, pOwner->GetNetworkAdapter(2, pAdapter.asOutParam()));
        if (pAdapter)
        {
            EXPECT_EQ(S_OK, pAdapter->get_NatDriver(pEngine.asOutParam()));
        }
        return pEngine;
    };

    {
        // A new machine's adapter without a guest type's defaults.
        ComPtr<INetworkAdapter> pAdapter;
        ASSERT_EQ(S_OK, pMachine->GetNetworkAdapter(3, pAdapter.asOutParam()));
        // Each variable starts with a value other than the expected one, for instance Bridged for
        // an attachment that should be Null, so a getter that writes nothing cannot pass.
        NetworkAdapterType enmType = NetworkAdapterType_Null;
        NetworkAttachmentType enmAttachment = NetworkAttachmentType_Bridged;
        NetworkAdapterPromiscModePolicy enmPolicy = NetworkAdapterPromiscModePolicy_AllowAll;
        BOOL fEnabled = TRUE, fCable = FALSE;
        com::Bstr bstrMac;
        EXPECT_EQ(S_OK, pAdapter->get_AdapterType(&enmType));
        EXPECT_EQ(S_OK, pAdapter->get_AttachmentType(&enmAttachment));
        EXPECT_EQ(S_OK, pAdapter->get_PromiscModePolicy(&enmPolicy));
        EXPECT_EQ(S_OK, pAdapter->get_Enabled(&fEnabled));
        EXPECT_EQ(S_OK, pAdapter->get_CableConnected(&fCable));
        EXPECT_EQ(S_OK, pAdapter->get_MACAddress(bstrMac.asOutParam()));
        EXPECT_EQ(NetworkAdapterType_Am79C973, enmType);
        EXPECT_EQ(NetworkAttachmentType_Null, enmAttachment);
        EXPECT_EQ(NetworkAdapterPromiscModePolicy_Deny, enmPolicy);
        EXPECT_FALSE(fEnabled);
        EXPECT_TRUE(fCable);
        std::string const strMac = str(bstrMac);
        // Six bytes as two hex digits each, without separators, make 12 characters. The ASSERT
        // also protects the substr below.
        ASSERT_EQ(12u, strMac.size()) << strMac;
        EXPECT_EQ(std::string::npos, strMac.find_first_not_of("0123456789ABCDEF")) << strMac;
        // The second digit holds the lowest bit of the first byte, which marks a group address.
        // For an address starting with 08 the digit is 8 and 8 % 2 is 0, while 01 would give 1 and
        // fail.
        EXPECT_EQ(0, std::stoi(strMac.substr(1, 1), nullptr, 16) % 2) << strMac; // not a multicast address
    }

    // The plain machine has no client to tell.
    ComPtr<INATEngine> pPlain = engineOf(pMachine);
    ASSERT_TRUE(pPlain);
    // The rule itself is accepted; what is tested is that no event follows from it.
    ASSERT_EQ(S_OK, pPlain->AddRedirect(com::Bstr("plain").raw(), NATProtocol_UDP, nullptr, 53, nullptr, 53))
        << lastErrorText();
    // An absent event can only be shown by waiting, so the test spends half a second here. It also
    // makes sure that nothing from the plain machine is left in the queue for the loop below.
    EXPECT_FALSE(nextEvent(500));

    ComPtr<FakeSession> pSession = FakeSession::create();
    ASSERT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    ComPtr<IMachine> pSessionMachine;
    ASSERT_EQ(S_OK, pSession->get_Machine(pSessionMachine.asOutParam()));
    ComPtr<INATEngine> pEngine = engineOf(pSessionMachine);
    ASSERT_TRUE(pEngine);
    // The rule is later known as tcp_2222_22, a name put together from the protocol, the host port
    // 2222 and the guest port 22.
    ASSERT_EQ(S_OK, pEngine->AddRedirect(com::Bstr("").raw(), NATProtocol_TCP, com::Bstr("").raw(), 2222,
                                         com::Bstr("").raw(), 22))
        << lastErrorText();
    // Removes the rule by the name the server made for it, which also shows that the name was
    // stored.
    ASSERT_EQ(S_OK, pEngine->RemoveRedirect(com::Bstr("tcp_2222_22").raw())) << lastErrorText();
    // Both changes are already made when the loop starts, so it reads them from the queue in
    // order: first the added rule, then the removed one.
    for (BOOL fRemoved : {FALSE, TRUE})
    {
        ComPtr<INATRedirectEvent> pNat = nextEvent(10000);
        // Stops before a missing event would be used; the printed value tells which of the two did
        // not come.
        ASSERT_TRUE(pNat) << fRemoved;
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pNat->get_MachineId(bstr.asOutParam()));
        EXPECT_EQ(str(bstrId), str(bstr));
        ULONG uSlot = 0;
        // Preset to the opposite of what is expected in this round, so the getter has to write it.
        BOOL fRemove = !fRemoved;
        LONG lHostPort = 0, lGuestPort = 0;
        // Starts as UDP, because the rule was made for TCP.
        NATProtocol enmProto = NATProtocol_UDP;
        EXPECT_EQ(S_OK, pNat->get_Slot(&uSlot));
        EXPECT_EQ(S_OK, pNat->get_Remove(&fRemove));
        // Reuses bstr, so the machine id has to be compared before this call replaces it with the
        // rule's name.
        EXPECT_EQ(S_OK, pNat->get_Name(bstr.asOutParam()));
        EXPECT_EQ(S_OK, pNat->get_Proto(&enmProto));
        EXPECT_EQ(S_OK, pNat->get_HostPort(&lHostPort));
        EXPECT_EQ(S_OK, pNat->get_GuestPort(&lGuestPort));
        // The slot is the one engineOf picks, which lets a listener find the adapter the rule
        // belongs to.
        EXPECT_EQ(2u, uSlot);
        // fRemoved is the round's expected value: FALSE for the event of the added rule, TRUE for
        // that of the removed one.
        EXPECT_EQ(fRemoved, fRemove);
        EXPECT_EQ("tcp_2222_22", str(bstr));
        EXPECT_EQ(NATProtocol_TCP, enmProto);
        EXPECT_EQ(2222, lHostPort);
        EXPECT_EQ(22, lGuestPort);
    }
    EXPECT_EQ(S_OK, pSession->UnlockMachine()) << lastErrorText();
    // The listener is taken off the source while both pointers are still valid.
    pSource->UnregisterListener(pPassive);
}

} // namespace

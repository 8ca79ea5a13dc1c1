// The root object created in-process in a fresh home folder: its settings, extra data and
// vetoes, callback events, system properties and small operations.
#include <main/ext-pack-manager.h>
#include <main/progress.h>
#include <server/root/guest-os-type.h>
#include <server/medium/medium-format.h>
#include <server/root/quillstone.h>
#include <server/root/system-properties.h>

#include "event-test-support.h"
#include "scoped-env.h"
#include "wait-until.h"

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/buildconfig.h>
#include <rt/cpp-error.h>
#include <rt/err.h>
#include <rt/path.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <typeinfo>

namespace quillstone_test {

namespace fs = std::filesystem;

// Takes over the string: it is converted first and then freed, so the caller must not use or free
// the BSTR afterwards. That lets the tests reuse one BSTR variable for many getters without
// leaking.
std::string text(BSTR bstr)
{
    com::Utf8Str const str(bstr);
    SysFreeString(bstr);
    return str.c_str();
}

// A file that cannot be opened gives an empty string and no error, so callers check that what they
// look for was found before they edit the text.
std::string readFile(const std::string &strPath)
{
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/** A fresh QUIL_USER_HOME for each test; the previous value comes back afterwards. */
class RootTest : public ::testing::Test
{
protected:
    // Only the base folder is created. The home folder below it does not exist yet, so a test that
    // needs a file there before the root object runs has to create the folder itself. The variable
    // must be set before openRoot, since the root object takes its home folder from it.
    void SetUp() override
    {
        char szTemplate[] = "/tmp/quil-root-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strBase = szTemplate;
        m_strHome = m_strBase + "/home";
        m_userHome.set("QUIL_USER_HOME", m_strHome);
    }
    // The order matters: the root object ends while its home folder and the variable still exist,
    // and only then are they taken away. The error_code form of remove_all keeps a failed deletion
    // from throwing out of the teardown.
    void TearDown() override
    {
        closeRoot();
        lastErrorText(); // leaves no error behind for the next test on this thread
        m_userHome.restore();
        std::error_code ec;
        fs::remove_all(m_strBase, ec);
    }

    // Closing first makes a second call a restart: the new root object knows only what the
    // previous one left in the settings file. The result is returned unchecked because some tests
    // expect the creation to fail.
    HRESULT openRoot()
    {
        closeRoot();
        return m_pRoot.createObject();
    }
    // uninit is called explicitly because dropping this reference need not destroy the object when
    // others still hold one. After a failed creation the pointer is null and the call does
    // nothing.
    void closeRoot()
    {
        if (m_pRoot)
            m_pRoot->uninit();
        m_pRoot.setNull();
    }
    std::string settingsFile() const { return m_strHome + "/Quillstone.xml"; }

    // Asks the root object anew on each call, so it needs an open root and cannot be used after
    // closeRoot.
    ComPtr<IEventSource> source()
    {
        ComPtr<IEventSource> p;
        EXPECT_EQ(m_pRoot->get_EventSource(p.asOutParam()), S_OK);
        return p;
    }
    /** An active listener for the types, registered on the root object's source. */
    ComPtr<TestListener> listen(std::initializer_list<int32_t> types)
    {
        ComPtr<TestListener> p = TestListener::create();
        EXPECT_EQ(source()->RegisterListener(p, TestArray(types), TRUE), S_OK);
        return p;
    }
    HRESULT setExtra(const char *pszKey, const char *pszValue)
    {
        return m_pRoot->SetExtraData(com::Bstr(pszKey).raw(), com::Bstr(pszValue).raw());
    }
    // A key that does not exist also reads as S_OK with an empty string, so the result cannot tell
    // a missing key from a removed or refused one.
    std::string extra(const char *pszKey)
    {
        BSTR bstr = nullptr;
        EXPECT_EQ(m_pRoot->GetExtraData(com::Bstr(pszKey).raw(), &bstr), S_OK);
        return text(bstr);
    }
    static bool waitFor(const std::function<bool()> &fnDone) { return waitUntil(fnDone); }

    std::string m_strBase, m_strHome;
    ScopedEnv m_userHome;
    ComObjPtr<Quillstone> m_pRoot;
};

TEST_F(RootTest, FreshHomeAttributesAndDefaults)
{
    ASSERT_EQ(openRoot(), S_OK);
    BSTR bstr = nullptr;
    ASSERT_EQ(m_pRoot->get_Version(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "4.1.0_Nox");
    ASSERT_EQ(m_pRoot->get_APIVersion(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "4_1");
    ASSERT_EQ(m_pRoot->get_PackageType(&bstr), S_OK);
    // The expected package name follows the pointer size of the test's own build: 8 bytes select
    // the 64-bit name, anything else the 32-bit one.
    EXPECT_EQ(text(bstr), sizeof(void *) == 8 ? "LINUX_64BITS_GENERIC" : "LINUX_32BITS_GENERIC");
    ULONG uRevision = 0;
    ASSERT_EQ(m_pRoot->get_Revision(&uRevision), S_OK);
    EXPECT_EQ(uRevision, RTBldCfgRevision());
    ASSERT_EQ(m_pRoot->get_HomeFolder(&bstr), S_OK);
    EXPECT_EQ(text(bstr), m_strHome);
    ASSERT_EQ(m_pRoot->get_SettingsFilePath(&bstr), S_OK);
    EXPECT_EQ(text(bstr), settingsFile());
    // Reading the error text also clears it, so each refused call is followed at once by its own
    // check of the text.
    EXPECT_EQ(m_pRoot->get_Version(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aVersion is NULL");

    com::SafeIfaceArray<IGuestOSType> aTypes;
    ASSERT_EQ(m_pRoot->get_GuestOSTypes(aTypes.outParam()), S_OK);
    // The count and the first entry are pinned, so adding or removing a guest type means changing
    // the number here. The type at index 0 is also the one getUnknownOSType returns.
    ASSERT_EQ(aTypes.size(), 68u);
    ASSERT_EQ(aTypes[0]->get_Id(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "Other");

    ComPtr<ISystemProperties> pProps;
    ASSERT_EQ(m_pRoot->get_SystemProperties(pProps.asOutParam()), S_OK);
    char szHome[4100];
    // The default machine folder lies below the user's real home directory and not below
    // QUIL_USER_HOME, so the expected path is built from the runtime's answer.
    ASSERT_EQ(RTPathUserHome(szHome, sizeof(szHome)), VINF_SUCCESS);
    ASSERT_EQ(pProps->get_DefaultMachineFolder(&bstr), S_OK);
    EXPECT_EQ(text(bstr), std::string(szHome) + "/Quillstone VMs");
    ASSERT_EQ(pProps->get_DefaultHardDiskFormat(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "QDI");
    ASSERT_EQ(pProps->get_QRDEAuthLibrary(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "QuilAuth");
    ASSERT_EQ(pProps->get_WebServiceAuthLibrary(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "QuilAuth");
    ULONG c = 0;
    ASSERT_EQ(pProps->get_LogHistoryCount(&c), S_OK);
    EXPECT_EQ(c, 3u);
    AudioDriverType driver = AudioDriverType_Null;
    ASSERT_EQ(pProps->get_DefaultAudioDriver(&driver), S_OK);
    EXPECT_EQ(driver, AudioDriverType_DirectSound);

    // Creating the root object and reading attributes writes nothing; the settings file first
    // appears when a change is saved.
    EXPECT_FALSE(fs::exists(settingsFile()));
}

TEST_F(RootTest, ExtraDataIsSavedOrderedAndReadBack)
{
    ASSERT_EQ(openRoot(), S_OK);
    // Keys are case-sensitive: "b" and "B" become two entries, and both show up in the key list
    // below.
    for (const char *pszKey : {"b", "a", "B"})
        ASSERT_EQ(setExtra(pszKey, "1"), S_OK);
    ASSERT_EQ(setExtra("GUI/x", "1"), S_OK);
    ASSERT_EQ(setExtra("a", ""), S_OK); // removal
    // Removing a key that was never set succeeds as well and leaves no entry behind.
    ASSERT_EQ(setExtra("never", ""), S_OK);
    EXPECT_EQ(extra("missing"), "");
    EXPECT_TRUE(fs::exists(settingsFile()));

    // The restart drops everything held in memory, so the value read next can only come from the
    // settings file.
    ASSERT_EQ(openRoot(), S_OK);
    EXPECT_EQ(extra("GUI/x"), "1");
    ASSERT_EQ(setExtra("a", "1"), S_OK);
    com::SafeArray<BSTR> aKeys;
    ASSERT_EQ(m_pRoot->GetExtraDataKeys(aKeys.outParam()), S_OK);
    std::vector<std::string> keys;
    for (size_t i = 0; i < aKeys.size(); i++)
        keys.push_back(com::Utf8Str(aKeys[i]).c_str());
    // The keys come back in byte order, capitals before small letters: B (0x42), G (0x47), a
    // (0x61), b (0x62). The "a" set last still sorts before "b", so insertion order plays no part,
    // and the key "never" is absent.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "GUI/x", "a", "b"}));

    EXPECT_EQ(m_pRoot->SetExtraData(com::Bstr("").raw(), com::Bstr("1").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aKey is empty or NULL");
}

TEST_F(RootTest, VetoesRefuseWithTheFirstReason)
{
    ASSERT_EQ(openRoot(), S_OK);
    struct Case
    {
        std::vector<const char *> reasons; // null: a veto without reason
        const char *pszText;
    };
    // The reason follows the fixed text after a colon. With two vetoes only the first reason
    // appears, and a veto without a reason ends the message after the value, with no colon.
    const Case aCases[] = {
        {{"no"}, "Could not set extra data because someone refused the requested change of 'GUI/deny' to '1': no"},
        {{"first", "second"},
         "Could not set extra data because someone refused the requested change of 'GUI/deny' to '1': first"},
        {{nullptr}, "Could not set extra data because someone refused the requested change of 'GUI/deny' to '1'"},
    };
    for (Case const &c : aCases)
    {
        // Both listeners are new in each round, so their counts start at zero and nothing is
        // carried over from the case before.
        ComPtr<TestListener> pChanged = listen({QuilEventType_OnExtraDataChanged});
        ComPtr<TestListener> pVeto = listen({QuilEventType_OnExtraDataCanChange});
        // The handler adds its vetoes without looking at the key, so it refuses every extra data
        // change for as long as it is registered.
        pVeto->m_fnOnEvent = [&](IEvent *aEvent) {
            ComPtr<IVetoEvent> p;
            aEvent->QueryInterface(IID_IVetoEvent, reinterpret_cast<void **>(p.asOutParam()));
            for (const char *pszReason : c.reasons)
                p->AddVeto(pszReason ? com::Bstr(pszReason).raw() : nullptr);
        };
        EXPECT_EQ(setExtra("GUI/deny", "1"), E_ACCESSDENIED);
        EXPECT_EQ(lastErrorText(), c.pszText);
        EXPECT_EQ(extra("GUI/deny"), "");
        // The veto listener has to go before the next setExtra, which it would refuse as well.
        source()->UnregisterListener(pVeto);

        // Unvetoed, the change goes through and is announced with an empty machine id.
        std::string strMachineId = "unset";
        // The handler writes into a variable of this round, so the listener is unregistered before
        // the round ends. The starting text "unset" tells a handler that never ran from one that
        // received an empty machine id.
        pChanged->m_fnOnEvent = [&](IEvent *aEvent) {
            ComPtr<IExtraDataChangedEvent> p;
            aEvent->QueryInterface(IID_IExtraDataChangedEvent, reinterpret_cast<void **>(p.asOutParam()));
            BSTR bstr = nullptr;
            p->get_MachineId(&bstr);
            strMachineId = text(bstr);
        };
        // The three texts differ, so the stored value really changes in every round.
        ASSERT_EQ(setExtra("GUI/x", c.pszText), S_OK);
        // Announcements arrive asynchronously, hence the wait. pChanged was already listening
        // during the refused change, so a count of exactly 1 also shows that the refusal was not
        // announced.
        EXPECT_TRUE(waitFor([&] { return pChanged->count(QuilEventType_OnExtraDataChanged) == 1; }));
        EXPECT_EQ(strMachineId, "");
        source()->UnregisterListener(pChanged);
    }
}

TEST_F(RootTest, FailedSaveKeepsTheOldValueAndAnnouncesNothing)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<TestListener> pChanged = listen({QuilEventType_OnExtraDataChanged});
    ASSERT_EQ(setExtra("GUI/x", "old"), S_OK);
    // The first announcement must have arrived before the file is broken; otherwise it could not
    // be told from a wrong one in the final count.
    ASSERT_TRUE(waitFor([&] { return pChanged->count(QuilEventType_OnExtraDataChanged) == 1; }));
    // A folder where the file goes: the write fails for every user, root included.
    fs::remove(settingsFile());
    fs::create_directory(settingsFile());
    // Both ways of changing are tried: overwriting an existing key must leave "old" in place, and
    // adding a new key must leave no trace of it.
    EXPECT_TRUE(FAILED(setExtra("GUI/x", "new")));
    EXPECT_EQ(extra("GUI/x"), "old");
    EXPECT_TRUE(FAILED(setExtra("GUI/y", "1")));
    EXPECT_EQ(extra("GUI/y"), "");

    // The system property setters keep their new value when the save fails.
    ComPtr<ISystemProperties> pProps;
    ASSERT_EQ(m_pRoot->get_SystemProperties(pProps.asOutParam()), S_OK);
    EXPECT_TRUE(FAILED(pProps->put_LogHistoryCount(0)));
    // The variable starts at 9, neither the default 3 nor the new 0, so a getter that wrote
    // nothing would be noticed.
    ULONG c = 9;
    ASSERT_EQ(pProps->get_LogHistoryCount(&c), S_OK);
    EXPECT_EQ(c, 0u);

    // An event posted by mistake would arrive late, so the test gives it 100 ms before counting.
    // The one event counted belongs to the successful change to "old".
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pChanged->count(QuilEventType_OnExtraDataChanged), 1);
}

TEST_F(RootTest, BadSettingsFileFailsTheCreation)
{
    // No root object has run yet, so the home folder is still missing and the stream below could
    // not create its file.
    fs::create_directories(m_strHome);
    {
        std::ofstream out(settingsFile());
        // Neither element is closed, which makes the file malformed XML and not just an incomplete
        // set of settings.
        out << "<QuillstoneSettings><Global>";
    }
    EXPECT_TRUE(FAILED(openRoot()));
    EXPECT_NE(lastErrorText(), "");
    // A failed creation leaves the pointer null, so closeRoot has nothing to end and the next
    // openRoot starts afresh.
    EXPECT_FALSE(m_pRoot);

    // A relative default machine folder in an otherwise good file.
    fs::remove(settingsFile());
    ASSERT_EQ(openRoot(), S_OK);
    // Saving any change makes the root object write a complete, valid file, which is then edited
    // in one place only.
    ASSERT_EQ(setExtra("GUI/x", "1"), S_OK);
    closeRoot();
    std::string strXml = readFile(settingsFile());
    size_t const off = strXml.find("defaultMachineFolder=\"");
    ASSERT_NE(off, std::string::npos) << strXml;
    // The text searched for is 22 characters long (20 for the attribute name, then the equals sign
    // and the quote), so the value starts at off + 22 and has offEnd - off - 22 characters. With
    // off = 100 and the value "/vms", the closing quote is at 126 and 126 - 100 - 22 = 4
    // characters are replaced.
    size_t const offEnd = strXml.find('"', off + 22);
    strXml.replace(off + 22, offEnd - off - 22, "rel/VMs");
    {
        // The inner block closes the stream, so the text is on disk before the root object reads
        // it.
        std::ofstream out(settingsFile());
        out << strXml;
    }
    EXPECT_EQ(openRoot(), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Given default machine folder 'rel/VMs' is not fully qualified");
}

TEST_F(RootTest, GuestOSTypeLookups)
{
    ASSERT_EQ(openRoot(), S_OK);
    struct Case
    {
        const char *pszAsked, *pszFound;
    };
    // This lookup ignores case and also knows other names for a type: "winxp" finds WindowsXP and
    // "fedoracore" finds Fedora.
    for (Case const &c : {Case{"winxp", "WindowsXP"}, Case{"fedoracore", "Fedora"}, Case{"WINDOWSXP", "WindowsXP"},
                          Case{"other", "Other"}})
    {
        ComPtr<IGuestOSType> pType;
        ASSERT_EQ(m_pRoot->GetGuestOSType(com::Bstr(c.pszAsked).raw(), pType.asOutParam()), S_OK) << c.pszAsked;
        BSTR bstr = nullptr;
        ASSERT_EQ(pType->get_Id(&bstr), S_OK);
        EXPECT_EQ(text(bstr), c.pszFound);
    }
    ComPtr<IGuestOSType> pType;
    EXPECT_EQ(m_pRoot->GetGuestOSType(com::Bstr("").raw(), pType.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "'' is not a valid Guest OS type");
    EXPECT_EQ(m_pRoot->GetGuestOSType(com::Bstr("winxp").raw(), nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aType is NULL");

    ComObjPtr<GuestOSType> pFound;
    // The internal lookup is stricter: it compares case exactly and answers an unknown id with
    // another code and another text than GetGuestOSType does.
    EXPECT_EQ(m_pRoot->findGuestOSType("windowsxp", pFound), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Guest OS type 'windowsxp' is invalid");
    ASSERT_EQ(m_pRoot->findGuestOSType("WindowsXP", pFound), S_OK);
    EXPECT_EQ(pFound->id(), "WindowsXP");
    // An empty id is no error here but means no type. pFound still holds WindowsXP from the call
    // before, so the check below also shows that it is reset.
    EXPECT_EQ(m_pRoot->findGuestOSType("", pFound), S_OK);
    EXPECT_FALSE(pFound);
    ASSERT_NE(m_pRoot->getUnknownOSType(), nullptr);
    EXPECT_EQ(m_pRoot->getUnknownOSType()->id(), "Other");
}

TEST_F(RootTest, SystemPropertiesLimitsAndSetters)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<ISystemProperties> p;
    ASSERT_EQ(m_pRoot->get_SystemProperties(p.asOutParam()), S_OK);
    ULONG c = 0;
    ASSERT_EQ(p->GetMaxNetworkAdaptersOfType(ChipsetType_ICH9, NetworkAttachmentType_NAT, &c), S_OK);
    EXPECT_EQ(c, 36u);
    // The Null chipset is not refused. The limit for one attachment type still answers 8, while
    // the overall adapter limit below answers 0; both calls return S_OK.
    ASSERT_EQ(p->GetMaxNetworkAdaptersOfType(ChipsetType_Null, NetworkAttachmentType_HostOnly, &c), S_OK);
    EXPECT_EQ(c, 8u);
    ASSERT_EQ(p->GetMaxNetworkAdapters(ChipsetType_Null, &c), S_OK);
    EXPECT_EQ(c, 0u);
    // The limit depends on the chipset as well as on the bus: ICH9 takes 8 SATA controllers, PIIX3
    // just one.
    ASSERT_EQ(p->GetMaxInstancesOfStorageBus(ChipsetType_ICH9, StorageBus_SATA, &c), S_OK);
    EXPECT_EQ(c, 8u);
    ASSERT_EQ(p->GetMaxInstancesOfStorageBus(ChipsetType_PIIX3, StorageBus_SATA, &c), S_OK);
    EXPECT_EQ(c, 1u);
    ASSERT_EQ(p->GetMaxPortCountForStorageBus(StorageBus_Null, &c), S_OK);
    EXPECT_EQ(c, 0u);
    com::SafeArray<DeviceType> aTypes;
    ASSERT_EQ(p->GetDeviceTypesForStorageBus(StorageBus_IDE, aTypes.outParam()), S_OK);
    ASSERT_EQ(aTypes.size(), 2u);
    EXPECT_EQ(aTypes[0], DeviceType_DVD);
    EXPECT_EQ(aTypes[1], DeviceType_HardDisk);
    // Starts as TRUE so that the expected FALSE must have been written by the call.
    BOOL f = TRUE;
    ASSERT_EQ(p->GetDefaultIoCacheSettingForStorageController(StorageControllerType_IntelAhci, &f), S_OK);
    EXPECT_FALSE(f);

    LONG64 cb = 0;
    EXPECT_EQ(p->get_FreeDiskSpaceWarning(&cb), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "Method SystemProperties::get_FreeDiskSpaceWarning is not implemented");
    EXPECT_EQ(p->put_FreeDiskSpacePercentError(5), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "Method SystemProperties::put_FreeDiskSpacePercentError is not implemented");

    // Setters: value rules, a refused folder keeps the old one and saves nothing.
    BSTR bstr = nullptr;
    EXPECT_EQ(p->put_DefaultMachineFolder(com::Bstr("rel").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Given default machine folder 'rel' is not fully qualified");
    EXPECT_FALSE(fs::exists(settingsFile()));
    ASSERT_EQ(p->put_DefaultMachineFolder(com::Bstr("/vms").raw()), S_OK);
    // An empty format is accepted and puts the default back, so the getter answers QDI and not an
    // empty string.
    ASSERT_EQ(p->put_DefaultHardDiskFormat(com::Bstr("").raw()), S_OK);
    ASSERT_EQ(p->get_DefaultHardDiskFormat(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "QDI");
    // This name is accepted although no extension pack is installed; another unknown name is
    // looked up and refused. The two refused values that follow leave it in place.
    ASSERT_EQ(p->put_DefaultQRDEExtPack(com::Bstr("Built-in-QuilQRDP").raw()), S_OK);
    EXPECT_EQ(p->put_DefaultQRDEExtPack(com::Bstr("Nope").raw()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "No extension pack by the name 'Nope' was found");
    EXPECT_EQ(p->put_DefaultQRDEExtPack(nullptr), E_INVALIDARG);
    ASSERT_EQ(p->get_DefaultQRDEExtPack(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "Built-in-QuilQRDP");

    ASSERT_EQ(openRoot(), S_OK); // read back from the file
    // p still refers to the properties object of the root that was just closed, so it is dropped
    // before it is filled from the new one.
    p.setNull();
    ASSERT_EQ(m_pRoot->get_SystemProperties(p.asOutParam()), S_OK);
    ASSERT_EQ(p->get_DefaultMachineFolder(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "/vms");
    com::SafeIfaceArray<IMediumFormat> aFormats;
    ASSERT_EQ(p->get_MediumFormats(aFormats.outParam()), S_OK);
    EXPECT_GT(aFormats.size(), 0u);
    SystemProperties *pImpl = m_pRoot->getSystemProperties();
    ASSERT_TRUE(pImpl->mediumFormat("qdi"));
    EXPECT_EQ(pImpl->mediumFormat("qdi")->getId(), "QDI");
    // Both lookups ignore case, and they lead to the same object, not merely to two formats with
    // equal ids.
    EXPECT_EQ(pImpl->mediumFormatByExtension("QDI"), pImpl->mediumFormat("QDI"));
    EXPECT_FALSE(pImpl->mediumFormat("none"));
    // The name "Machines" is relative like "rel" above but is not refused: it selects the default
    // folder below the user's home.
    ASSERT_EQ(p->put_DefaultMachineFolder(com::Bstr("Machines").raw()), S_OK);
    char szHome[4100];
    ASSERT_EQ(RTPathUserHome(szHome, sizeof(szHome)), VINF_SUCCESS);
    ASSERT_EQ(p->get_DefaultMachineFolder(&bstr), S_OK);
    EXPECT_EQ(text(bstr), std::string(szHome) + "/Quillstone VMs");
}

TEST_F(RootTest, ComposeMachineFilenameStaysBelowItsBase)
{
    ASSERT_EQ(openRoot(), S_OK);
    struct Case
    {
        const char *pszName, *pszBase;
        std::string strFile;
    };
    char szHome[4100];
    ASSERT_EQ(RTPathUserHome(szHome, sizeof(szHome)), VINF_SUCCESS);
    // An empty base means the default machine folder, and a relative one is taken below the home
    // folder. In the name each slash becomes an underscore, so "a/../b" gives "a_.._b" and cannot
    // climb out of the base. A name that is only "." or ".." has its dots replaced too, while
    // "..x" is an ordinary name and stays as it is.
    const Case aCases[] = {
        {"Win", "", std::string(szHome) + "/Quillstone VMs/Win/Win.quil"},
        {"Win", "vms", m_strHome + "/vms/Win/Win.quil"},
        {"a/../b", "/base", "/base/a_.._b/a_.._b.quil"},
        {"..", "/base", "/base/__/__.quil"},
        {".", "/base", "/base/_/_.quil"},
        {"..x", "/base", "/base/..x/..x.quil"},
    };
    for (Case const &c : aCases)
    {
        BSTR bstr = nullptr;
        ASSERT_EQ(m_pRoot->ComposeMachineFilename(com::Bstr(c.pszName).raw(), com::Bstr(c.pszBase).raw(), &bstr),
                  S_OK);
        EXPECT_EQ(text(bstr), c.strFile) << c.pszName;
    }
    BSTR bstr = nullptr;
    EXPECT_EQ(m_pRoot->ComposeMachineFilename(com::Bstr("").raw(), nullptr, &bstr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");
    // A missing output pointer is told by E_POINTER, unlike the empty name above, which gives
    // E_INVALIDARG.
    EXPECT_EQ(m_pRoot->ComposeMachineFilename(com::Bstr("x").raw(), nullptr, nullptr), E_POINTER);
}

TEST_F(RootTest, CheckFirmwarePresent)
{
    ASSERT_EQ(openRoot(), S_OK);
    BOOL f = FALSE;
    BSTR bstrUrl = nullptr, bstrFile = nullptr;
    // BIOS counts as present although the test has put no firmware file anywhere, and no download
    // address is given.
    ASSERT_EQ(m_pRoot->CheckFirmwarePresent(FirmwareType_BIOS, nullptr, &bstrUrl, &bstrFile, &f), S_OK);
    EXPECT_TRUE(f);
    EXPECT_EQ(bstrUrl, nullptr);

    // For this type the call returns S_OK without touching its outputs. The marker string and the
    // 7, which is neither TRUE nor FALSE, would reveal any write. Both pointers hold the same
    // string, so it is freed just once.
    BSTR const bstrMark = SysAllocString(u"mark");
    bstrUrl = bstrFile = bstrMark;
    f = 7;
    ASSERT_EQ(m_pRoot->CheckFirmwarePresent(FirmwareType_EFI, nullptr, &bstrUrl, &bstrFile, &f), S_OK);
    EXPECT_EQ(f, 7);
    EXPECT_EQ(bstrUrl, bstrMark);
    EXPECT_EQ(bstrFile, bstrMark);
    SysFreeString(bstrMark);

    bstrUrl = bstrFile = nullptr;
    // A missing file is not an error: the result is FALSE with a download address and no path.
    // Once the file exists below the home folder it is the other way round, a path and no address.
    ASSERT_EQ(m_pRoot->CheckFirmwarePresent(FirmwareType_EFI64, nullptr, &bstrUrl, &bstrFile, &f), S_OK);
    EXPECT_FALSE(f);
    EXPECT_NE(text(bstrUrl), "");
    EXPECT_EQ(bstrFile, nullptr);

    fs::create_directories(m_strHome + "/Firmware");
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before the next check.
    std::ofstream(m_strHome + "/Firmware/QuilEFI64.fd") << "fd";
    bstrUrl = nullptr;
    ASSERT_EQ(m_pRoot->CheckFirmwarePresent(FirmwareType_EFI64, nullptr, &bstrUrl, &bstrFile, &f), S_OK);
    EXPECT_TRUE(f);
    EXPECT_EQ(text(bstrFile), m_strHome + "/Firmware/QuilEFI64.fd");
    EXPECT_EQ(bstrUrl, nullptr);
    EXPECT_EQ(m_pRoot->CheckFirmwarePresent(FirmwareType_EFI64, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(RootTest, CallbackEventsKeepPostingOrderAndNeedAReadyRoot)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<TestListener> p = listen({QuilEventType_OnMachineStateChanged});
    std::mutex lock;
    std::vector<int> states;
    p->m_fnOnEvent = [&](IEvent *aEvent) {
        ComPtr<IMachineStateChangedEvent> pEvent;
        aEvent->QueryInterface(IID_IMachineStateChangedEvent, reinterpret_cast<void **>(pEvent.asOutParam()));
        MachineState state = MachineState_Null;
        pEvent->get_State(&state);
        // The handler runs outside the test's own thread, so the vector is guarded here and again
        // where it is compared.
        std::lock_guard<std::mutex> guard(lock);
        states.push_back(state);
    };
    // Posts alternate between two threads, one after the other.
    com::Guid const id("6e1c4fd2-8b0b-4a4c-9d7c-3d1e2f405a11");
    // Each post comes from a thread of its own that is joined before the next one starts. The
    // posting order is therefore fixed as 1 to 6, and only the order of delivery is left to be
    // tested.
    for (int i = 1; i <= 6; i++)
        std::thread([&, i] { m_pRoot->onMachineStateChange(id, static_cast<MachineState>(i)); }).join();
    EXPECT_TRUE(waitFor([&] { return p->count(QuilEventType_OnMachineStateChanged) == 6; }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(RootTest, EachNotificationFiresItsOwnType)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<TestListener> pTaken = listen({QuilEventType_OnSnapshotTaken});
    ComPtr<TestListener> pOthers = listen({QuilEventType_OnSnapshotDeleted, QuilEventType_OnSnapshotChanged,
                                           QuilEventType_OnGuestPropertyChanged, QuilEventType_OnNATRedirect,
                                           QuilEventType_OnSessionStateChanged, QuilEventType_OnMachineRegistered});
    std::string strProperty;
    pOthers->m_fnOnEvent = [&](IEvent *aEvent) {
        ComPtr<IGuestPropertyChangedEvent> p;
        // The handler sees all six types, but the query succeeds only for the guest property
        // event, so the others leave strProperty alone.
        if (SUCCEEDED(aEvent->QueryInterface(IID_IGuestPropertyChangedEvent, reinterpret_cast<void **>(p.asOutParam()))))
        {
            BSTR bstrName = nullptr, bstrValue = nullptr, bstrFlags = nullptr;
            p->get_Name(&bstrName);
            p->get_Value(&bstrValue);
            p->get_Flags(&bstrFlags);
            strProperty = text(bstrName) + "=" + text(bstrValue) + "|" + text(bstrFlags);
        }
    };
    com::Guid const id("6e1c4fd2-8b0b-4a4c-9d7c-3d1e2f405a11");
    com::Guid const idSnap("0f3a9b6e-2f43-4d59-8d7a-7d6a5c4b3a21");
    m_pRoot->onSnapshotDeleted(id, idSnap);
    m_pRoot->onSnapshotChange(id, idSnap);
    // The flags are passed as null and reach the listener as an empty string, which is why the
    // expected text ends right after the bar.
    m_pRoot->onGuestPropertyChange(id, com::Bstr("/VM/x").raw(), com::Bstr("1").raw(), nullptr);
    m_pRoot->onSessionStateChange(id, SessionState_Locked);
    m_pRoot->onMachineRegistered(id, FALSE);
    m_pRoot->onNATRedirect(id, 0, false, com::Bstr("rule").raw(), NATProtocol_TCP, nullptr, 2222, nullptr, 22);
    EXPECT_TRUE(waitFor([&] { return pOthers->types().size() == 6; }));
    EXPECT_EQ(pOthers->count(QuilEventType_OnSnapshotDeleted), 1);
    EXPECT_EQ(pOthers->count(QuilEventType_OnSnapshotChanged), 1);
    EXPECT_EQ(pOthers->count(QuilEventType_OnNATRedirect), 1);
    EXPECT_EQ(strProperty, "/VM/x=1|");
    EXPECT_EQ(pTaken->count(QuilEventType_OnSnapshotTaken), 0);

    // Once the root object is gone nothing is queued any more.
    ComPtr<IEventSource> pSource = source();
    // uninit is called directly and not through closeRoot, because the pointer is still needed for
    // the calls below. The teardown then calls uninit a second time on the same object.
    m_pRoot->uninit();
    m_pRoot->onSnapshotTaken(id, idSnap);
    EXPECT_EQ(m_pRoot->postEvent(nullptr), E_FAIL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pTaken->count(QuilEventType_OnSnapshotTaken), 0);
    lastErrorText();
}

TEST_F(RootTest, SmallPathOperations)
{
    ASSERT_EQ(openRoot(), S_OK);
    com::Utf8Str str;
    // A path inside the home folder is kept in full; it is not shortened to one relative to that
    // folder.
    m_pRoot->copyHomeBasedPath((m_strHome + "/Machines/a.quil").c_str(), str);
    EXPECT_EQ(std::string(str.c_str()), m_strHome + "/Machines/a.quil");
    m_pRoot->copyHomeBasedPath("/elsewhere/a.quil", str);
    EXPECT_EQ(std::string(str.c_str()), "/elsewhere/a.quil");

    std::string const strFile = m_strBase + "/deep/er/file.qdi";
    // Creates the missing folders above the file, here two levels at once. The function is static
    // and does not depend on the open root object.
    EXPECT_EQ(Quillstone::ensureFilePathExists(strFile.c_str()), S_OK);
    EXPECT_TRUE(fs::is_directory(m_strBase + "/deep/er"));
    std::ofstream(m_strBase + "/plain") << "x";
    // "plain" is a regular file, so no folder can be created below it, and the error text names
    // the folder that failed, not the file asked for.
    EXPECT_EQ(Quillstone::ensureFilePathExists((m_strBase + "/plain/sub/f").c_str()), E_FAIL);
    EXPECT_NE(lastErrorText().find("Could not create the directory '" + m_strBase + "/plain/sub'"), std::string::npos);
    m_pRoot->updateClientWatcher(); // wakes the watcher, which carries on
}

TEST_F(RootTest, SlowVetoListenerDoesNotBlockTheChange)
{
    ASSERT_EQ(openRoot(), S_OK);
    // A client process listens passively: its slow answer comes from a thread of its own.
    ComPtr<IEventListener> pPassive;
    ASSERT_EQ(source()->CreateListener(pPassive.asOutParam()), S_OK);
    ASSERT_EQ(source()->RegisterListener(pPassive, TestArray({QuilEventType_OnExtraDataCanChange}), FALSE), S_OK);
    std::thread slow([&] {
        ComPtr<IEvent> pEvent;
        // The wait for the event is limited to 5 seconds, so the thread ends and can be joined
        // even if no event ever comes.
        if (SUCCEEDED(source()->GetEvent(pPassive, 5000, pEvent.asOutParam())) && pEvent)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            ComPtr<IVetoEvent> p;
            pEvent->QueryInterface(IID_IVetoEvent, reinterpret_cast<void **>(p.asOutParam()));
            p->AddVeto(com::Bstr("late").raw());
            source()->EventProcessed(pPassive, pEvent);
        }
    });
    // The answer takes 3.5 seconds and would be a veto. The change goes through all the same, so
    // the root object stops waiting earlier and treats a missing answer as consent.
    EXPECT_EQ(setExtra("GUI/slow", "1"), S_OK);
    EXPECT_EQ(extra("GUI/slow"), "1");
    // The thread still uses pPassive to report the event as processed, so it has to finish before
    // the listener is unregistered.
    slow.join();
    source()->UnregisterListener(pPassive);
}

TEST_F(RootTest, HostCollectorAndExtPackManagerLiveWithTheRoot)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IHost> pHost;
    ASSERT_EQ(m_pRoot->get_Host(pHost.asOutParam()), S_OK);
    ASSERT_TRUE(pHost);
    EXPECT_EQ(pHost->get_NetworkInterfaces(nullptr), E_POINTER);
    // Each MAC address is new, behind the same prefix.
    com::Bstr bstrMac1, bstrMac2;
    ASSERT_EQ(pHost->GenerateMACAddress(bstrMac1.asOutParam()), S_OK);
    ASSERT_EQ(pHost->GenerateMACAddress(bstrMac2.asOutParam()), S_OK);
    // The address is twelve characters without separators, two for each of its six bytes; the
    // first six characters are the common prefix.
    EXPECT_EQ(str(bstrMac1).size(), 12u);
    EXPECT_NE(str(bstrMac1), str(bstrMac2));
    EXPECT_EQ(str(bstrMac1).substr(0, 6), str(bstrMac2).substr(0, 6));
    EXPECT_EQ(pHost->GenerateMACAddress(nullptr), E_POINTER);
    // rfind with position 0 can only match at the start, so this compares the beginning of the
    // message and leaves its end open.
    EXPECT_EQ(lastErrorText().rfind("Output argument aAddress points to invalid memory location", 0), 0u);
    ComPtr<IPerformanceCollector> pCollector;
    ASSERT_EQ(m_pRoot->get_PerformanceCollector(pCollector.asOutParam()), S_OK);
    ASSERT_TRUE(pCollector);
    EXPECT_EQ(m_pRoot->get_PerformanceCollector(nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText().rfind("Output argument aPerformanceCollector points to invalid memory location", 0), 0u);

    ComPtr<IExtPackManager> pManager;
    ASSERT_EQ(m_pRoot->get_ExtensionPackManager(pManager.asOutParam()), S_OK);
    ASSERT_TRUE(pManager);
    com::SafeIfaceArray<IExtPack> aPacks;
    ASSERT_EQ(pManager->get_InstalledExtPacks(aPacks.outParam()), S_OK);
    EXPECT_EQ(aPacks.size(), 0u);
    EXPECT_EQ(pManager->get_InstalledExtPacks(nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText().rfind("Output argument a_paExtPacks points to invalid memory location", 0), 0u);
    ComPtr<IExtPack> pPack;
    EXPECT_EQ(pManager->Find(com::Bstr("Some Pack").raw(), pPack.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), ""); // a missing pack is told by the code alone
    EXPECT_EQ(pManager->Find(nullptr, pPack.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument a_bstrName is NULL");
    // The remote display library of a pack that is not installed: the same answer as its check.
    com::Utf8Str strLibrary("unchanged");
    EXPECT_EQ(m_pRoot->getExtPackManager()->getQrdeLibraryPathForExtPack("Some Pack", &strLibrary),
              QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "No extension pack by the name 'Some Pack' was found");
    EXPECT_EQ(strLibrary, "unchanged");
    BOOL fUsable = TRUE;
    ASSERT_EQ(pManager->IsExtPackUsable(com::Bstr("Some Pack").raw(), &fUsable), S_OK);
    EXPECT_FALSE(fUsable);
    com::SafeArray<BSTR> aModules;
    ASSERT_EQ(pManager->QueryAllPlugInsForFrontend(com::Bstr("GUI").raw(), aModules.outParam()), S_OK);
    EXPECT_EQ(aModules.size(), 0u);
    EXPECT_EQ(pManager->QueryAllPlugInsForFrontend(nullptr, aModules.outParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument a_bstrFrontend is NULL");
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(pManager->Uninstall(com::Bstr("Some Pack").raw(), FALSE, com::Bstr("").raw(), pProgress.asOutParam()),
              S_OK);
    // Removing an absent pack has nothing to do; cleaning up needs the helper program, which
    // does not lie beside this test.
    EXPECT_EQ(pManager->Cleanup(), QUIL_E_RUNTIME_ERROR);
    char szExecDir[4100];
    ASSERT_EQ(RTPathExecDir(szExecDir, sizeof(szExecDir)), VINF_SUCCESS);
    EXPECT_EQ(lastErrorText(),
              "Failed to launch the helper application '" + std::string(szExecDir) + "/QuilExtPackHelperApp' (VERR_FILE_NOT_FOUND)");

    ExtPackManager *pImpl = m_pRoot->getExtPackManager();
    EXPECT_EQ(std::string(pImpl->baseDir().c_str()), std::string(szExecDir) + "/ExtensionPacks");
    EXPECT_EQ(std::string(pImpl->certificateDir().c_str()), std::string(szExecDir) + "/ExtPackCertificates");
    // Having no default pack is a success with an empty name; the starting "x" shows that the
    // string is really cleared.
    com::Utf8Str strDefault("x");
    ASSERT_EQ(pImpl->findDefaultQrdeExtPack(strDefault), S_OK);
    EXPECT_TRUE(strDefault.isEmpty());
    EXPECT_EQ(pImpl->checkQrdeExtPack("Some Pack"), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "No extension pack by the name 'Some Pack' was found");
    // The system properties ask the manager for a default remote-display pack: none.
    ComPtr<ISystemProperties> pProps;
    ASSERT_EQ(m_pRoot->get_SystemProperties(pProps.asOutParam()), S_OK);
    BSTR bstr = nullptr;
    ASSERT_EQ(pProps->get_DefaultQRDEExtPack(&bstr), S_OK);
    EXPECT_EQ(text(bstr), "");

    // Once the root object is gone, a client that kept the manager finds it uninitialised.
    closeRoot();
    EXPECT_EQ(pManager->get_InstalledExtPacks(aPacks.outParam()), E_ACCESSDENIED);
}

TEST_F(RootTest, AnExtPackJobStillRunningEndsBeforeTheRootObject)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IExtPackManager> pManager;
    ASSERT_EQ(m_pRoot->get_ExtensionPackManager(pManager.asOutParam()), S_OK);
    // The job waits for the manager until its progress is held too: it then cannot complete
    // (through the root object) before the root object has begun to end.
    util::AutoWriteLock managerLock(m_pRoot->getExtPackManager());
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(pManager->Uninstall(com::Bstr("Some Pack").raw(), FALSE, com::Bstr("").raw(), pProgress.asOutParam()),
              S_OK);
    // The progress is locked before the manager is released. In the other order the job could run
    // and complete in between, and the test would no longer catch it running.
    util::AutoWriteLock progressLock(static_cast<Progress *>(static_cast<IProgress *>(pProgress)));
    managerLock.release();

    std::atomic<bool> fClosed{false};
    // closeRoot has to run on another thread: it waits for the job, the job waits for the
    // progress, and this thread holds the progress lock.
    std::thread closer([&] {
        closeRoot();
        fClosed = true;
    });
    // Nothing to wait for but the root object's end coming too early: a short look.
    auto const tsEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!fClosed && std::chrono::steady_clock::now() < tsEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fClosed) << "the root object ended while an uninstall job still ran";
    // Releasing the lock lets the job complete, which in turn lets closeRoot return. Joining first
    // would wait for ever.
    progressLock.release();
    closer.join();
    BOOL fCompleted = FALSE;
    // The progress outlives the root object through the test's own reference and can still be
    // read, which shows that the job was completed and not just abandoned.
    ASSERT_EQ(pProgress->get_Completed(&fCompleted), S_OK);
    EXPECT_TRUE(fCompleted);
}

TEST_F(RootTest, HostUsbFiltersSurviveASave)
{
    ASSERT_EQ(openRoot(), S_OK);
    // The save creates a file with an ExtraData element, which marks the place where the filters
    // are inserted.
    ASSERT_EQ(setExtra("GUI/x", "1"), S_OK);
    closeRoot();
    std::string strXml = readFile(settingsFile());
    size_t const off = strXml.find("<ExtraData>");
    ASSERT_NE(off, std::string::npos) << strXml;
    strXml.insert(off, "<USBDeviceFilters>"
                       "<DeviceFilter name=\"f1\" active=\"true\" vendorId=\"1234\" action=\"Ignore\"/>"
                       "</USBDeviceFilters>");
    std::ofstream(settingsFile()) << strXml;

    ASSERT_EQ(openRoot(), S_OK);
    // This save writes the file again from what the root object holds in memory, so the filter is
    // found afterwards only if it was loaded at the start and written back with its attributes.
    ASSERT_EQ(setExtra("GUI/x", "2"), S_OK);
    strXml = readFile(settingsFile());
    EXPECT_NE(strXml.find("name=\"f1\""), std::string::npos) << strXml;
    EXPECT_NE(strXml.find("vendorId=\"1234\""), std::string::npos) << strXml;
    EXPECT_NE(strXml.find("action=\"Ignore\""), std::string::npos) << strXml;
}

TEST_F(RootTest, UnexpectedExceptionsBecomeApiErrors)
{
    struct Case
    {
        std::function<void()> fnThrow;
        std::string strText;
    };
    std::string const strWhere = "\nroot.cpp[7] (Quillstone::test)";
    // Each kind of exception has its own form: a runtime error gives its message with a full stop,
    // another standard exception its message and type name, and anything else a fixed text. All of
    // them end with the place on a second line. The type name depends on the compiler, so it is
    // taken from typeid.
    const Case aCases[] = {
        {[] { throw RTCError("Cannot read"); }, "Cannot read." + strWhere},
        {[] { throw std::runtime_error("boom"); },
         std::string("Unexpected exception: boom [") + typeid(std::runtime_error).name() + "]" + strWhere},
        {[] { throw 42; }, "Unknown exception" + strWhere},
    };
    for (Case const &c : aCases)
    {
        HRESULT hrc = S_OK;
        try
        {
            c.fnThrow();
        }
        catch (...)
        {
            // The handler receives only the place, not the exception, so it has to be called
            // inside the catch block while the exception is still the current one.
            hrc = Quillstone::handleUnexpectedExceptions("root.cpp", 7, "Quillstone::test");
        }
        EXPECT_EQ(hrc, E_FAIL);
        EXPECT_EQ(lastErrorText(), c.strText);
    }
}

} // namespace quillstone_test

// The root object through the server program: a client in a fresh home folder, global extra
// data that the next server reads back, changes from a second client process that this one
// vetoes, hears or answers slowly, and settings files the server cannot read or save.
#include "server-process.h"

#include "event-test-support.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RootProcessTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerQuilAPIProxies(); }
    void SetUp() override
    {
        m_home = m_folder.path() / "home";
        ASSERT_EQ(0, registerServerIn(m_folder.path()));
    }
    void TearDown() override
    {
        endServerIn(m_home);
    }

    HRESULT activate(IQuillstone **ppRoot)
    {
        *ppRoot = nullptr;
        return CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                reinterpret_cast<void **>(ppRoot));
    }
    bool waitForServerEnd() { return ::waitForServerEnd(m_home); }
    /** The second client's one line: "0x%08X text". */
    static std::string otherClient(const std::vector<std::string> &args)
    {
        std::string strLine = runProgram(QUIL_TEST_CLIENT_PATH, args, {}).strStdout;
        if (!strLine.empty() && strLine.back() == '\n')
            strLine.pop_back();
        return strLine;
    }
    /** Writes the settings file of a server that saved once, with the changed text. */
    void writeSettingsWith(const std::string &strFrom, const std::string &strTo)
    {
        IQuillstone *pRoot = nullptr;
        ASSERT_EQ(S_OK, activate(&pRoot));
        ASSERT_EQ(S_OK, pRoot->SetExtraData(com::Bstr("GUI/x").raw(), com::Bstr("1").raw()));
        pRoot->Release();
        ASSERT_TRUE(waitForServerEnd());
        std::string strXml = readFile(m_home / "Quillstone.xml");
        size_t const off = strXml.find(strFrom);
        ASSERT_NE(off, std::string::npos) << strXml;
        strXml.replace(off, strFrom.size(), strTo);
        std::ofstream(m_home / "Quillstone.xml") << strXml;
    }

    TestFolder m_folder;
    fs::path m_home;
};

TEST_F(RootProcessTest, FreshHomeThenExtraDataSurvivesTheServer)
{
    IQuillstone *pRoot = nullptr;
    ASSERT_EQ(S_OK, activate(&pRoot));
    com::Bstr bstr;
    EXPECT_EQ(S_OK, pRoot->get_Version(bstr.asOutParam()));
    EXPECT_EQ("4.1.0_Nox", str(bstr));
    EXPECT_EQ(S_OK, pRoot->get_HomeFolder(bstr.asOutParam()));
    EXPECT_EQ(m_home.string(), str(bstr));
    EXPECT_EQ(S_OK, pRoot->get_SettingsFilePath(bstr.asOutParam()));
    EXPECT_EQ((m_home / "Quillstone.xml").string(), str(bstr));
    {
        com::SafeIfaceArray<IGuestOSType> aTypes;
        ASSERT_EQ(S_OK, pRoot->get_GuestOSTypes(aTypes.outParam()));
        ASSERT_EQ(68u, aTypes.size());
        EXPECT_EQ(S_OK, aTypes[0]->get_Id(bstr.asOutParam()));
        EXPECT_EQ("Other", str(bstr));
    }
    ISystemProperties *pProps = nullptr;
    ASSERT_EQ(S_OK, pRoot->get_SystemProperties(&pProps));
    EXPECT_EQ(S_OK, pProps->get_DefaultHardDiskFormat(bstr.asOutParam()));
    EXPECT_EQ("QDI", str(bstr));
    pProps->Release();
    EXPECT_FALSE(fs::exists(m_home / "Quillstone.xml"));

    EXPECT_EQ(S_OK, pRoot->SetExtraData(com::Bstr("GUI/x").raw(), com::Bstr("1").raw()));
    pRoot->Release();
    ASSERT_TRUE(waitForServerEnd());

    ASSERT_EQ(S_OK, activate(&pRoot)); // a new server reads the file
    EXPECT_EQ(S_OK, pRoot->GetExtraData(com::Bstr("GUI/x").raw(), bstr.asOutParam()));
    EXPECT_EQ("1", str(bstr));
    pRoot->Release();
}

TEST_F(RootProcessTest, MalformedSettingsFailTheActivation)
{
    fs::create_directories(m_home);
    std::ofstream(m_home / "Quillstone.xml") << "<QuillstoneSettings><Global>";
    IQuillstone *pRoot = nullptr;
    EXPECT_EQ(E_FAIL, activate(&pRoot));
    EXPECT_EQ(nullptr, pRoot);
    // The reader's text reaches the client.
    std::string const strText = lastErrorText();
    EXPECT_EQ(0u, strText.rfind("Error parsing '" + (m_home / "Quillstone.xml").string() + "': ", 0)) << strText;
}

TEST_F(RootProcessTest, AnotherClientsChangesAreVetoedHeardAndNotHeldUp)
{
    IQuillstone *pRoot = nullptr;
    ASSERT_EQ(S_OK, activate(&pRoot));
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, pRoot->get_EventSource(pSource.asOutParam()));
    // This process's listener vetoes one key and notes every change it hears of.
    std::mutex lock;
    std::vector<std::string> changes;
    ComPtr<TestListener> pListener = TestListener::create();
    pListener->m_fnOnEvent = [&](IEvent *aEvent) {
        ComPtr<IExtraDataCanChangeEvent> pCanChange(aEvent);
        ComPtr<IExtraDataChangedEvent> pChanged(aEvent);
        com::Bstr bstrKey, bstrValue, bstrMachineId;
        if (pCanChange.isNotNull())
        {
            pCanChange->get_Key(bstrKey.asOutParam());
            if (str(bstrKey) == "GUI/deny")
                pCanChange->AddVeto(com::Bstr("no").raw());
        }
        else if (pChanged.isNotNull())
        {
            pChanged->get_MachineId(bstrMachineId.asOutParam());
            pChanged->get_Key(bstrKey.asOutParam());
            pChanged->get_Value(bstrValue.asOutParam());
            std::lock_guard<std::mutex> guard(lock);
            changes.push_back("[" + str(bstrMachineId) + "] " + str(bstrKey) + "=" + str(bstrValue));
        }
    };
    ASSERT_EQ(S_OK, pSource->RegisterListener(
                        pListener, TestArray({QuilEventType_OnExtraDataCanChange, QuilEventType_OnExtraDataChanged}),
                        TRUE));
    auto const heard = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return changes;
    };

    EXPECT_EQ("0x80070005 Could not set extra data because someone refused the requested change of 'GUI/deny' to "
              "'1': no",
              otherClient({"set", "GUI/deny", "1"}));
    EXPECT_EQ("0x00000000 ", otherClient({"get", "GUI/deny"}));

    EXPECT_EQ("0x00000000 ", otherClient({"set", "GUI/x", "1"}));
    EXPECT_TRUE(waitFor([&] { return heard().size() == 1; }));
    EXPECT_EQ(std::vector<std::string>{"[] GUI/x=1"}, heard());

    // A passive listener here that answers only once the change is made, or 20 s after it
    // heard of it, long after the server's 3000 ms: the change is made before the answer comes.
    ComPtr<IEventListener> pPassive;
    ASSERT_EQ(S_OK, pSource->CreateListener(pPassive.asOutParam()));
    ASSERT_EQ(S_OK, pSource->RegisterListener(pPassive, TestArray({QuilEventType_OnExtraDataCanChange}), FALSE));
    std::atomic<bool> fSlowAnswered{false};
    std::mutex letGoLock;
    std::condition_variable letGo;
    bool fLetGo = false;
    std::thread slow([&] {
        ComPtr<IEvent> pEvent;
        if (SUCCEEDED(pSource->GetEvent(pPassive, 20000, pEvent.asOutParam())) && pEvent)
        {
            {
                std::unique_lock<std::mutex> guard(letGoLock);
                letGo.wait_for(guard, 20s, [&] { return fLetGo; });
            }
            fSlowAnswered = true;
            pSource->EventProcessed(pPassive, pEvent);
        }
    });
    EXPECT_EQ("0x00000000 ", otherClient({"set", "GUI/slow", "1"}));
    EXPECT_EQ("0x00000000 1", otherClient({"get", "GUI/slow"}));
    EXPECT_FALSE(fSlowAnswered);
    {
        std::lock_guard<std::mutex> guard(letGoLock);
        fLetGo = true;
    }
    letGo.notify_all();
    slow.join();
    pSource->UnregisterListener(pPassive);

    // A save that fails: the other client is told, the old value stands and nobody hears of it.
    ASSERT_TRUE(waitFor([&] { return heard().size() == 2; }));
    fs::remove(m_home / "Quillstone.xml");
    fs::create_directory(m_home / "Quillstone.xml");
    std::string const strFailed = otherClient({"set", "GUI/x", "2"});
    EXPECT_EQ(0u, strFailed.rfind("0x80004005 ", 0)) << strFailed;
    EXPECT_EQ("0x00000000 1", otherClient({"get", "GUI/x"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(2u, heard().size());

    pSource->UnregisterListener(pListener);
    pSource.setNull();
    pRoot->Release();
}

TEST_F(RootProcessTest, ALoneSurrogateInAnyTextArgumentIsAnInvalidArgument)
{
    IQuillstone *pRoot = nullptr;
    ASSERT_EQ(S_OK, activate(&pRoot));
    OLECHAR const awcBad[] = {u'a', 0xD800, u'b', 0}; // a lone high surrogate
    BSTR const bad = SysAllocString(awcBad);
    com::Bstr const ok("ok");
    BSTR bstrOut = nullptr;
    IMachine *pMachine = nullptr;
    IMedium *pMedium = nullptr;
    IGuestOSType *pType = nullptr;
    IDHCPServer *pServer = nullptr;
    struct
    {
        const char *pszArg;
        std::function<HRESULT()> fnCall;
    } const aCases[] = {
        {"aName", [&] { return pRoot->ComposeMachineFilename(bad, ok.raw(), &bstrOut); }},
        {"aBaseFolder", [&] { return pRoot->ComposeMachineFilename(ok.raw(), bad, &bstrOut); }},
        {"aSettingsFile", [&] { return pRoot->CreateMachine(bad, ok.raw(), nullptr, nullptr, FALSE, &pMachine); }},
        {"aName", [&] { return pRoot->CreateMachine(nullptr, bad, nullptr, nullptr, FALSE, &pMachine); }},
        {"aOSTypeId", [&] { return pRoot->CreateMachine(nullptr, ok.raw(), bad, nullptr, FALSE, &pMachine); }},
        {"aSettingsFile", [&] { return pRoot->OpenMachine(bad, &pMachine); }},
        {"aNameOrId", [&] { return pRoot->FindMachine(bad, &pMachine); }},
        {"aFormat", [&] { return pRoot->CreateHardDisk(bad, ok.raw(), &pMedium); }},
        {"aLocation", [&] { return pRoot->CreateHardDisk(ok.raw(), bad, &pMedium); }},
        {"aLocation", [&] { return pRoot->OpenMedium(bad, DeviceType_HardDisk, AccessMode_ReadWrite, FALSE, &pMedium); }},
        {"aLocation", [&] { return pRoot->FindMedium(bad, DeviceType_DVD, &pMedium); }},
        {"aId", [&] { return pRoot->GetGuestOSType(bad, &pType); }},
        {"aName", [&] { return pRoot->CreateSharedFolder(bad, ok.raw(), TRUE, FALSE); }},
        {"aHostPath", [&] { return pRoot->CreateSharedFolder(ok.raw(), bad, TRUE, FALSE); }},
        {"aName", [&] { return pRoot->RemoveSharedFolder(bad); }},
        {"aKey", [&] { return pRoot->GetExtraData(bad, &bstrOut); }},
        {"aKey", [&] { return pRoot->SetExtraData(bad, ok.raw()); }},
        {"aValue", [&] { return pRoot->SetExtraData(ok.raw(), bad); }},
        {"aName", [&] { return pRoot->CreateDHCPServer(bad, &pServer); }},
        {"aName", [&] { return pRoot->FindDHCPServerByNetworkName(bad, &pServer); }},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(E_INVALIDARG, c.fnCall()) << c.pszArg;
        EXPECT_EQ("Argument " + std::string(c.pszArg) + " is invalid (must be well-formed UTF-16 text)", lastErrorText());
    }
    SysFreeString(bad);
    pRoot->Release();
    ASSERT_TRUE(waitForServerEnd());
    std::string const strLog = readFile(m_home / "QuilSVC.log");
    EXPECT_EQ(std::string::npos, strLog.find("AssertLogRel")) << strLog;
}

TEST_F(RootProcessTest, RelativeMachineFolderFailsTheActivationWithItsReason)
{
    writeSettingsWith("defaultMachineFolder=\"", "defaultMachineFolder=\"rel/VMs\" x=\"");
    IQuillstone *pRoot = nullptr;
    EXPECT_EQ(E_INVALIDARG, activate(&pRoot));
    EXPECT_EQ("Given default machine folder 'rel/VMs' is not fully qualified", lastErrorText());
}

TEST_F(RootProcessTest, ExtraDataThatWouldMakeTheFileUnreadableIsRefusedAndTheHomeStaysLoadable)
{
    // A quote takes six bytes in the file: 1.6 million of them are 9.6 million bytes, which the
    // reader takes in one value; ten and a half million bytes in one value it does not.
    std::string const strQuotes(1600000, '"');
    std::string const strLong(10500000, 'a');
    IQuillstone *pRoot = nullptr;
    ASSERT_EQ(S_OK, activate(&pRoot));
    ASSERT_EQ(S_OK, pRoot->SetExtraData(com::Bstr("T808/small").raw(), com::Bstr("1").raw()));
    ASSERT_EQ(S_OK, pRoot->SetExtraData(com::Bstr("T808/K0").raw(), com::Bstr(strQuotes.c_str()).raw())) << lastErrorText();
    uintmax_t const cbBefore = fs::file_size(m_home / "Quillstone.xml");
    EXPECT_GT(cbBefore, 9600000u);
    EXPECT_TRUE(FAILED(pRoot->SetExtraData(com::Bstr("T808/K1").raw(), com::Bstr(strLong.c_str()).raw())));
    std::string const strText = lastErrorText().substr(0, 400);
    EXPECT_EQ(0u, strText.rfind("The settings for '" + (m_home / "Quillstone.xml").string() + "' (", 0)) << strText;
    EXPECT_NE(std::string::npos, strText.find("could not be read back: Error parsing")) << strText;
    EXPECT_NE(std::string::npos, strText.find("nothing was written (VERR_FILE_TOO_BIG)")) << strText;
    com::Bstr bstr;
    EXPECT_EQ(S_OK, pRoot->GetExtraData(com::Bstr("T808/K1").raw(), bstr.asOutParam()));
    EXPECT_EQ(0u, bstr.length());
    EXPECT_EQ(cbBefore, fs::file_size(m_home / "Quillstone.xml"));
    // Later saves still work.
    EXPECT_EQ(S_OK, pRoot->SetExtraData(com::Bstr("T808/small").raw(), com::Bstr("2").raw())) << lastErrorText();
    pRoot->Release();
    ASSERT_TRUE(waitForServerEnd());

    // The file, and its "-prev" in its place, each start a server that reads the value taken.
    for (const char *pszFrom : {"Quillstone.xml", "Quillstone.xml-prev"})
    {
        if (std::string(pszFrom).ends_with("-prev"))
            fs::copy_file(m_home / pszFrom, m_home / "Quillstone.xml", fs::copy_options::overwrite_existing);
        ASSERT_EQ(S_OK, activate(&pRoot)) << pszFrom << ": " << lastErrorText().substr(0, 400);
        EXPECT_EQ(S_OK, pRoot->GetExtraData(com::Bstr("T808/K0").raw(), bstr.asOutParam()));
        EXPECT_EQ(strQuotes.size(), bstr.length()) << pszFrom;
        EXPECT_EQ(S_OK, pRoot->GetExtraData(com::Bstr("T808/small").raw(), bstr.asOutParam()));
        EXPECT_EQ(std::string(pszFrom).ends_with("-prev") ? "1" : "2", str(bstr));
        pRoot->Release();
        ASSERT_TRUE(waitForServerEnd());
    }
}

} // namespace

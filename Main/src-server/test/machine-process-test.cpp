// Machines through the server program: a client creates and registers a machine, lists and
// finds it, reads the errors of the lookups and the registry, and offers an IMachine of its own.
#include "server-process.h"
#include "event-test-support.h"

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
#include <cstdlib>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

std::string str(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}

std::string lastErrorText()
{
    com::ErrorInfo info;
    info.initFromCurrentThread();
    return com::Utf8Str(info.getText()).c_str();
}

/** An IMachine the client makes itself; the server may read its name and nothing else. */
class ClientMachine final : public quilapifake::IMachineNotImpl
{
public:
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IMachine)
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *ppv = static_cast<IMachine *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        ULONG const c = --m_cRefs;
        if (c == 0)
            delete this;
        return c;
    }
    HRESULT get_Name(BSTR *aName) override
    {
        ++m_cNameReads;
        com::Utf8Str("Impostor").cloneTo(aName);
        return S_OK;
    }
    std::atomic<int> m_cNameReads{0};

private:
    std::atomic<ULONG> m_cRefs{1};
};

class MachineProcessTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerQuilAPIProxies(); }
    void SetUp() override
    {
        m_home = m_folder.path() / "home";
        setenv("QUIL_USER_HOME", m_home.c_str(), 1);
        setenv("QUIL_COM_REGISTRY", (m_folder.path() / "registry").c_str(), 1);
        ASSERT_EQ(0, runServer({"--regserver"}, {}).rcExit);
    }
    void TearDown() override
    {
        EXPECT_TRUE(waitForServerEnd(m_home));
        unsetenv("QUIL_USER_HOME");
        unsetenv("QUIL_COM_REGISTRY");
    }

    TestFolder m_folder;
    fs::path m_home;
};

TEST_F(MachineProcessTest, CreateRegisterListAndFind)
{
    ComPtr<IQuillstone> pRoot;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(pRoot.asOutParam())));
    std::string const strFile = (m_folder.path() / "vms/Alpha/Alpha.quil").string();
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr(strFile.c_str()).raw(), com::Bstr("Alpha").raw(), nullptr, nullptr,
                                         FALSE, pMachine.asOutParam()))
        << lastErrorText();
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, pMachine->get_Id(bstrId.asOutParam()));
    ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
    EXPECT_NE(readFile(m_home / "Quillstone.xml").find(str(bstrId)), std::string::npos);

    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(S_OK, pRoot->get_Machines(aMachines.outParam()));
    ASSERT_EQ(1u, aMachines.size());
    com::Bstr bstr;
    ASSERT_EQ(S_OK, aMachines[0]->get_Name(bstr.asOutParam()));
    EXPECT_EQ("Alpha", str(bstr));

    for (std::string const &strKey : {std::string("Alpha"), str(bstrId), strFile})
    {
        ComPtr<IMachine> pFound;
        ASSERT_EQ(S_OK, pRoot->FindMachine(com::Bstr(strKey.c_str()).raw(), pFound.asOutParam())) << strKey;
        ASSERT_EQ(S_OK, pFound->get_Id(bstr.asOutParam()));
        EXPECT_EQ(str(bstrId), str(bstr));
    }
    ComPtr<IMachine> pFound;
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pRoot->FindMachine(com::Bstr("Foobar").raw(), pFound.asOutParam()));
    EXPECT_EQ("Could not find a registered machine named 'Foobar'", lastErrorText());

    EXPECT_EQ(E_INVALIDARG, pRoot->RegisterMachine(pMachine));
    EXPECT_EQ("Registered machine with UUID {" + str(bstrId) + "} ('" + strFile + "') already exists",
              lastErrorText());

    // An object of the client's own is not a machine of the server, whatever it answers.
    ClientMachine *pImpostor = new ClientMachine;
    EXPECT_EQ(E_INVALIDARG, pRoot->RegisterMachine(pImpostor));
    lastErrorText();
    EXPECT_EQ(1, pImpostor->m_cNameReads.load());
    pImpostor->Release();
}

TEST_F(MachineProcessTest, SettingsSurviveARestartAndAMissingFileComesBack)
{
    fs::path const userHome = m_folder.path() / "user";
    fs::create_directories(userHome);
    // The default machine folder lies in the user's home folder; the old value comes back.
    struct HomeGuard
    {
        explicit HomeGuard(const char *pszHome)
        {
            if (const char *psz = getenv("HOME"))
                strOld = psz, fHad = true;
            setenv("HOME", pszHome, 1);
        }
        ~HomeGuard() { fHad ? setenv("HOME", strOld.c_str(), 1) : unsetenv("HOME"); }
        std::string strOld;
        bool fHad = false;
    } homeGuard(userHome.c_str());
    std::string const strDescription = "two\nlines & <tags> \"quoted\" 'too'";
    fs::path const file = userHome / "Quillstone VMs/Alpha/Alpha.quil";
    auto connect = [] {
        ComPtr<IQuillstone> pRoot;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(pRoot.asOutParam())));
        return pRoot;
    };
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
        EXPECT_EQ(128u, cMB);
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pMachine->get_SnapshotFolder(bstr.asOutParam()));
        EXPECT_EQ((userHome / "Quillstone VMs/Alpha/Snapshots").string(), str(bstr));
        BOOL fModified = FALSE;
        EXPECT_EQ(S_OK, pMachine->get_SettingsModified(&fModified));
        EXPECT_TRUE(fModified);
        EXPECT_FALSE(fs::exists(file));
        ASSERT_EQ(S_OK, pMachine->put_MemorySize(512));
        ASSERT_EQ(S_OK, pMachine->put_Description(com::Bstr(strDescription.c_str()).raw()));
        ASSERT_EQ(S_OK, pMachine->get_Id(bstrId.asOutParam()));
        ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
        ASSERT_TRUE(fs::exists(file));
        EXPECT_NE(readFile(file).find("version=\"1.12-windows\""), std::string::npos);
        struct stat st = {};
        ASSERT_EQ(0, stat(file.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777u);
        EXPECT_NE(readFile(m_home / "Quillstone.xml").find("MachineEntry"), std::string::npos);
    }
    ASSERT_TRUE(waitForServerEnd(m_home));
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, pRoot->FindMachine(com::Bstr("Alpha").raw(), pMachine.asOutParam())) << lastErrorText();
        ULONG cMB = 0;
        EXPECT_EQ(S_OK, pMachine->get_MemorySize(&cMB));
        EXPECT_EQ(512u, cMB);
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pMachine->get_Description(bstr.asOutParam()));
        EXPECT_EQ(strDescription, str(bstr));
        EXPECT_EQ(S_OK, pMachine->get_OSTypeId(bstr.asOutParam()));
        EXPECT_EQ("WindowsXP", str(bstr));
        EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pMachine->put_MemorySize(1024));
        EXPECT_EQ("The machine is not mutable (state is PoweredOff)", lastErrorText());
    }
    ASSERT_TRUE(waitForServerEnd(m_home));
    fs::rename(file, file.string() + ".away");
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, pRoot->FindMachine(bstrId.raw(), pMachine.asOutParam())) << lastErrorText();
        BOOL fAccessible = TRUE;
        EXPECT_EQ(S_OK, pMachine->get_Accessible(&fAccessible));
        EXPECT_FALSE(fAccessible);
        ComPtr<IQuillstoneErrorInfo> pError;
        ASSERT_EQ(S_OK, pMachine->get_AccessError(pError.asOutParam()));
        ASSERT_TRUE(pError);
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pError->get_Text(bstr.asOutParam()));
        EXPECT_NE(str(bstr).find(file.string()), std::string::npos) << str(bstr);
        EXPECT_EQ(S_OK, pMachine->get_Id(bstr.asOutParam()));
        EXPECT_EQ(S_OK, pMachine->get_SettingsFilePath(bstr.asOutParam()));
        EXPECT_EQ(file.string(), str(bstr));
        EXPECT_TRUE(FAILED(pMachine->get_Name(bstr.asOutParam())));
        lastErrorText();

        ComPtr<IEventSource> pSource;
        ASSERT_EQ(S_OK, pRoot->get_EventSource(pSource.asOutParam()));
        ComPtr<IEventListener> pPassive;
        ASSERT_EQ(S_OK, pSource->CreateListener(pPassive.asOutParam()));
        ASSERT_EQ(S_OK, pSource->RegisterListener(
                            pPassive, TestArray({QuilEventType_OnMachineStateChanged, QuilEventType_OnMachineDataChanged}),
                            FALSE));
        fs::rename(file.string() + ".away", file);
        EXPECT_EQ(S_OK, pMachine->get_Accessible(&fAccessible));
        EXPECT_TRUE(fAccessible);
        std::vector<int> aTypes;
        for (int i = 0; i < 2; i++)
        {
            ComPtr<IEvent> pEvent;
            if (FAILED(pSource->GetEvent(pPassive, 10000, pEvent.asOutParam())) || !pEvent)
                break;
            QuilEventType enmType = QuilEventType_Invalid;
            pEvent->get_Type(&enmType);
            aTypes.push_back(enmType);
            pSource->EventProcessed(pPassive, pEvent);
        }
        EXPECT_EQ((std::vector<int>{QuilEventType_OnMachineStateChanged, QuilEventType_OnMachineDataChanged}), aTypes);
        pSource->UnregisterListener(pPassive);
    }
}

} // namespace

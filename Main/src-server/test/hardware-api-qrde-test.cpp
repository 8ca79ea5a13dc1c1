// The remote display settings' API: the port list rule, ordinary properties written in place,
// the state dependency of Enabled, the extension pack and library lookups and the property
// names of the server module.
#include <server/hardware/qrde-server.h>

#include "hardware-test-support.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <filesystem>
#include <functional>

#include <stdlib.h>

using namespace hwtest;
using hardware::StateDependency;

namespace {

namespace fs = std::filesystem;

class QrdeApiTest : public HardwareTest
{
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        m_p = create<QRDEServer>();
        ASSERT_EQ(m_p->init(g_pMachine), S_OK);
        m_pI = m_p;
    }
    void TearDown() override
    {
        m_p->uninit();
        HardwareTest::TearDown();
    }

    HRESULT setProperty(const char *pszKey, const char *pszValue)
    {
        return m_pI->SetQRDEProperty(com::Bstr(pszKey).raw(), com::Bstr(pszValue).raw());
    }
    std::string property(const char *pszKey)
    {
        com::Bstr bstr;
        EXPECT_EQ(m_pI->GetQRDEProperty(com::Bstr(pszKey).raw(), bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    std::vector<std::string> properties(HRESULT hrcExpected = S_OK)
    {
        com::SafeArray<BSTR> aNames;
        EXPECT_EQ(m_pI->get_QRDEProperties(aNames.outParam()), hrcExpected);
        std::vector<std::string> v;
        for (size_t i = 0; i < aNames.size(); i++)
            v.push_back(str(com::Bstr(aNames[i])));
        return v;
    }

    ComObjPtr<QRDEServer> m_p;
    IQRDEServer *m_pI = nullptr;
};

} // namespace

TEST(QrdePortList, Grammar)
{
    for (const char *psz : {"3389", "5000-5010", "3389,5000-5010,", "65535", "5000-5000", "00001"})
        EXPECT_TRUE(QRDEServer::isValidPortList(psz)) << psz;
    // A reversed range is refused: no server could bind it.
    for (const char *psz : {"", "0", "65536", "123456", ",3389", "1,,2", "5000-", "-5000", "1-2-3", "3389 ", "3389,,",
                            "a", "1-0", "5010-5000", "6000-5990"})
        EXPECT_FALSE(QRDEServer::isValidPortList(psz)) << psz;
}

TEST_F(QrdeApiTest, PortsAreBackedUpOrdinaryKeysChangeInPlace)
{
    EXPECT_EQ(setProperty("TCP/Ports", "1,,2"), E_INVALIDARG);
    EXPECT_EQ(lastErrorText().rfind("Invalid remote display port list '1,,2': ", 0), 0u) << lastErrorText();
    EXPECT_TRUE(takeHooks().empty());
    EXPECT_EQ(setProperty("tcp/ports", "any text"), S_OK) << "another case is an ordinary key";
    EXPECT_EQ(setProperty("Custom", "1"), S_OK);
    EXPECT_EQ(setProperty("Custom", "1"), S_OK);
    EXPECT_FALSE(m_p->isBackedUp()) << "ordinary keys change in place";
    EXPECT_EQ(setProperty("TCP/Ports", "5000-5010"), S_OK);
    EXPECT_TRUE(m_p->isBackedUp());
    EXPECT_EQ(takeHooks(), (std::vector<std::string>{"qrde:1", "qrde:1", "qrde:1"}));
    EXPECT_EQ(g_fModified, uint32_t(hardware::Modified_QRDEServer));

    m_p->rollback();
    EXPECT_EQ(property("TCP/Ports"), "");
    EXPECT_EQ(property("tcp/ports"), "any text");
    EXPECT_EQ(property("Custom"), "1");
    EXPECT_EQ(setProperty("Custom", ""), S_OK);
    EXPECT_EQ(property("Custom"), "");
    EXPECT_EQ(m_p->data().mapProperties.count("Custom"), 0u) << "an empty value removes the key";
    EXPECT_EQ(setProperty("Bad", "\x01"), E_INVALIDARG);

    g_hrcDependency = QUIL_E_INVALID_VM_STATE;
    EXPECT_EQ(setProperty("Custom", "2"), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(property("Custom"), "");
}

TEST_F(QrdeApiTest, SettersDependenciesAndHooks)
{
    EXPECT_EQ(m_pI->put_Enabled(TRUE), S_OK);
    EXPECT_EQ(g_enmLastDependency, StateDependency::MutableOrSaved);
    EXPECT_EQ(m_pI->put_AllowMultiConnection(2), S_OK);
    EXPECT_EQ(m_pI->put_AuthType(AuthType_External), S_OK);
    EXPECT_EQ(g_enmLastDependency, StateDependency::Mutable);
    EXPECT_EQ(takeHooks(), (std::vector<std::string>{"qrde:1", "qrde:1", "qrde:1"}));
    EXPECT_EQ(m_pI->put_AuthTimeout(5000), S_OK);
    EXPECT_TRUE(takeHooks().empty()) << "the timeout is flagged without hook";
    EXPECT_EQ(m_pI->put_AuthTimeout(5000), S_OK);

    // A type the settings file cannot name is refused, nothing changes.
    EXPECT_EQ(m_pI->put_AuthType(static_cast<AuthType>(7)), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aType is invalid (must be an AuthType value)");
    AuthType enmType = AuthType_Null;
    BOOL fMulti = FALSE;
    EXPECT_EQ(m_pI->get_AuthType(&enmType), S_OK);
    EXPECT_EQ(m_pI->get_AllowMultiConnection(&fMulti), S_OK);
    EXPECT_EQ(enmType, AuthType_External);
    EXPECT_EQ(fMulti, 2) << "kept as given";

    // The machine state refuses AuthType; Enabled asks for the kind that also allows Saved.
    g_hrcDependency = QUIL_E_INVALID_VM_STATE;
    EXPECT_EQ(m_pI->put_AuthType(AuthType_Guest), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is Saved)");
}

// The running machine's server could not start with the change: the old value comes back and
// the server is restarted with it; the failure and its text are the answer.
TEST_F(QrdeApiTest, AChangeTheServerCannotStartWithIsUndone)
{
    ASSERT_EQ(setProperty("TCP/Ports", "5990"), S_OK);
    ASSERT_EQ(setProperty("TCP/Address", "127.0.0.1"), S_OK);
    ASSERT_EQ(m_pI->put_AllowMultiConnection(FALSE), S_OK);
    takeHooks();
    g_hrcHook = E_FAIL;
    struct
    {
        const char *pszWhat;
        std::function<HRESULT()> fnChange;
        std::function<bool()> fnOld;
    } const aCases[] = {
        {"ports", [&] { return setProperty("TCP/Ports", "5991"); }, [&] { return property("TCP/Ports") == "5990"; }},
        {"an ordinary key", [&] { return setProperty("TCP/Address", "127.0.0.2"); },
         [&] { return property("TCP/Address") == "127.0.0.1"; }},
        {"a new key", [&] { return setProperty("Other", "1"); },
         [&] { return m_p->data().mapProperties.count("Other") == 0; }},
        {"enabled", [&] { return m_pI->put_Enabled(TRUE); }, [&] { return !m_p->data().fEnabled; }},
        {"a flag", [&] { return m_pI->put_AllowMultiConnection(TRUE); },
         [&] { return !m_p->data().fAllowMultiConnection; }},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(c.fnChange(), E_FAIL) << c.pszWhat;
        EXPECT_TRUE(c.fnOld()) << c.pszWhat;
        EXPECT_EQ(takeHooks(), (std::vector<std::string>{"qrde:1", "qrde:1"})) << c.pszWhat << ": restarted with the old value";
    }
    g_hrcHook = S_OK;
    EXPECT_EQ(setProperty("TCP/Ports", "5991"), S_OK);
    EXPECT_EQ(property("TCP/Ports"), "5991");
}

TEST_F(QrdeApiTest, ExtPackAndLibrary)
{
    EXPECT_EQ(m_pI->put_QRDEExtPack(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aExtPack is NULL");
    EXPECT_EQ(m_pI->put_QRDEExtPack(com::Bstr("nope").raw()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "No extension pack by the name 'nope' was found");
    EXPECT_TRUE(takeHooks().empty());
    for (const char *psz : {"Built-in-QuilQRDP", "TestPack", ""})
    {
        EXPECT_EQ(m_pI->put_QRDEExtPack(com::Bstr(psz).raw()), S_OK) << psz;
        EXPECT_EQ(m_p->data().strQrdeExtPack, psz);
    }

    // No library of its own: the global one, whose failure is named.
    com::Bstr bstrLibrary;
    EXPECT_EQ(m_pI->get_AuthLibrary(bstrLibrary.asOutParam()), E_FAIL);
    EXPECT_EQ(lastErrorText(), "failed to query the library setting\n");
    EXPECT_EQ(m_pI->put_AuthLibrary(com::Bstr("MyAuth").raw()), S_OK);
    EXPECT_EQ(m_pI->get_AuthLibrary(bstrLibrary.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrLibrary), "MyAuth");
    EXPECT_EQ(m_pI->put_AuthLibrary(com::Bstr("").raw()), S_OK);
    EXPECT_TRUE(m_p->data().strAuthLibrary.isEmpty());
    takeHooks();
    EXPECT_EQ(m_pI->put_AuthLibrary(nullptr), S_OK);
    EXPECT_TRUE(takeHooks().empty()) << "empty was stored as null: no change";
}

TEST_F(QrdeApiTest, PropertyNamesOfTheServerModule)
{
    char szDir[] = "/tmp/quil-qrde-api-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    fs::copy_file(QUIL_QRDE_MODULE, fs::path(szDir) / "QuilQRDP.so");
    g_strQrdeModule = (fs::path(szDir) / "QuilQRDP.so").string();

    EXPECT_TRUE(properties().empty()) << "disabled";
    EXPECT_EQ(m_pI->get_QRDEProperties(nullptr), E_POINTER);
    ASSERT_EQ(m_pI->put_Enabled(TRUE), S_OK);
    ASSERT_EQ(m_pI->put_QRDEExtPack(com::Bstr("TestPack").raw()), S_OK);
    EXPECT_EQ(properties(), (std::vector<std::string>{"TCP/Ports", "TCP/Address"}));
    ASSERT_EQ(m_pI->put_QRDEExtPack(com::Bstr("Missing").raw()), S_OK);
    EXPECT_TRUE(properties(E_FAIL).empty());
    // No pack named and no global default to ask: E_FAIL.
    ASSERT_EQ(m_pI->put_QRDEExtPack(com::Bstr("").raw()), S_OK);
    EXPECT_TRUE(properties(E_FAIL).empty());
    fs::remove_all(szDir);
}

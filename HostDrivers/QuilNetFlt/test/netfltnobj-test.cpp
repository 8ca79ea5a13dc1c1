// The bridged filter's notify object through the engine harness and a registry store of the
// test's own: registration, the object's references, and where the filter binds.
#include "../win/nobj/QuilNetFltNobj.h"

#include <netcfg/harness.h>

#include <com/activation.h>
#include <com/apartment.h>
#include <com/registry.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace netfltnobj_test {

using netcfg::ComponentSpec;
using netcfg::EngineHarness;

constexpr char g_szClassKey[] = "CLSID\\{3c5f6a21-9e84-4b7d-a1c6-5d20e8b7f493}";

HRESULT canUnloadNow()
{
    void *hModule = ::dlopen(QUIL_NETFLT_NOBJ, RTLD_NOW | RTLD_NOLOAD);
    if (!hModule)
        return E_FAIL;
    auto pfn = reinterpret_cast<HRESULT (*)()>(::dlsym(hModule, "DllCanUnloadNow"));
    HRESULT const hrc = pfn ? pfn() : E_FAIL;
    ::dlclose(hModule);
    return hrc;
}

class NetFltNobjTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quilnetflt-nobj-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(szDir));
        m_strDir = szDir;
        ::setenv("QUIL_COM_REGISTRY", (m_strDir + "/store").c_str(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(S_OK, EngineHarness::registerLibrary(QUIL_NETFLT_NOBJ));
    }
    void TearDown() override
    {
        CoUninitialize();
        ::unsetenv("QUIL_COM_REGISTRY");
        EXPECT_EQ(0, std::system(("rm -rf '" + m_strDir + "'").c_str()));
    }

    /** The adapters of the rule's table, by device node. */
    static void writeAdapters()
    {
        struct Adapter
        {
            const char16_t *pwszDevNode;
            const char *pszDriver;
            netcfg::RegValues classValues, interfaceValues;
            bool fNoInterfaces;
        };
        Adapter const aAdapters[] = {
            {u"ROOT\\NET\\0000", "{c1a55}\\0000", {{"Medium", "0"}}, {}, false},
            {u"ROOT\\NET\\0001", "{c1a55}\\0001", {{"Medium", "2"}}, {}, false},
            {u"ROOT\\NET\\0002", "{c1a55}\\0002", {}, {}, false},
            {u"ROOT\\NET\\0003", "{c1a55}\\0003", {{"Medium", "0x0"}}, {}, false},
            {u"ROOT\\NET\\0004", "{c1a55}\\0004", {{"Medium", "abc"}}, {}, false},
            {u"PCI\\ETH", "{c1a55}\\0010", {}, {{"LowerRange", "ndis5,ethernet"}}, false},
            {u"PCI\\WAN", "{c1a55}\\0011", {}, {{"LowerRange", "wan"}}, false},
            {u"PCI\\TOKENRING", "{c1a55}\\0012", {}, {{"LowerRange", "tokenring"}}, false},
            {u"PCI\\CAPITAL", "{c1a55}\\0013", {}, {{"LowerRange", "Ethernet"}}, false},
            {u"PCI\\NORANGE", "{c1a55}\\0014", {}, {}, false},
            {u"PCI\\NOINTERFACES", "{c1a55}\\0015", {{"LowerRange", "ethernet"}}, {}, true},
        };
        for (const Adapter &r : aAdapters)
            ASSERT_EQ(S_OK, EngineHarness::writeAdapterKeys(r.pwszDevNode, r.pszDriver, r.classValues,
                                                            r.interfaceValues, r.fNoInterfaces));
    }

    std::string m_strDir;
};

TEST_F(NetFltNobjTest, RegistrationWritesAndRemovesTheClassKey)
{
    std::string strValue;
    EXPECT_EQ(S_OK, com::RegQueryValue(g_szClassKey, "", strValue));
    EXPECT_EQ("Quillstone Bridged Networking Driver Notify Object v1.1", strValue);
    char szReal[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(QUIL_NETFLT_NOBJ, szReal));
    EXPECT_EQ(S_OK, com::RegQueryValue(std::string(g_szClassKey) + "\\InprocServer32", "", strValue));
    EXPECT_EQ(szReal, strValue);
    EXPECT_EQ(S_OK, com::RegQueryValue(std::string(g_szClassKey) + "\\InprocServer32", "ThreadingModel", strValue));
    EXPECT_EQ("Both", strValue);

    // Registering again writes the class key anew: what was there before goes.
    ASSERT_EQ(S_OK, com::RegSetValue(std::string(g_szClassKey) + "\\Stale", "", "x"));
    ASSERT_EQ(S_OK, EngineHarness::registerLibrary(QUIL_NETFLT_NOBJ));
    EXPECT_EQ(REGDB_E_KEYMISSING, com::RegOpenKey(std::string(g_szClassKey) + "\\Stale"));

    ASSERT_EQ(S_OK, EngineHarness::registerLibrary(QUIL_NETFLT_NOBJ, false));
    EXPECT_EQ(REGDB_E_KEYMISSING, com::RegOpenKey(g_szClassKey));
    EXPECT_EQ(S_OK, com::RegOpenKey("CLSID"));
    EngineHarness harness;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, harness.createNotifyObject(CLSID_QuilNetFltNobj));
}

TEST_F(NetFltNobjTest, ObjectHoldsEngineAndComponentWhileItLives)
{
    EngineHarness harness;
    ASSERT_EQ(S_OK, canUnloadNow());
    ASSERT_EQ(S_OK, harness.createNotifyObject(CLSID_QuilNetFltNobj, true));
    EXPECT_EQ(S_FALSE, canUnloadNow());
    EXPECT_EQ(1u, harness.engineReferences());
    EXPECT_EQ(1u, harness.ownComponentReferences());
    INetCfgComponentControl *pControl = harness.control();
    EXPECT_EQ(S_OK, pControl->ApplyRegistryChanges());
    EXPECT_EQ(S_OK, pControl->ApplyPnpChanges(nullptr));
    EXPECT_EQ(S_OK, pControl->CancelChanges());

    // Initialize again gives up what it held before; null references are not kept.
    EXPECT_EQ(S_OK, pControl->Initialize(nullptr, nullptr, FALSE));
    EXPECT_EQ(0u, harness.engineReferences());
    EXPECT_EQ(0u, harness.ownComponentReferences());

    ASSERT_EQ(S_OK, harness.createNotifyObject(CLSID_QuilNetFltNobj));
    EXPECT_EQ(1u, harness.engineReferences());
    harness.releaseNotifyObject();
    EXPECT_EQ(0u, harness.engineReferences());
    EXPECT_EQ(0u, harness.ownComponentReferences());
    EXPECT_EQ(S_OK, canUnloadNow());
}

struct RuleCase
{
    const char *pszWhat;
    ComponentSpec component;
    HRESULT hrcExpected;
};

TEST_F(NetFltNobjTest, ComponentRule)
{
    writeAdapters();
    RuleCase const aCases[] = {
        {"host-only adapter", {u"mol_QuilNetAdp", 0, u"PCI\\ETH"}, NETCFG_S_DISABLE_QUERY},
        {"host-only adapter, upper case", {u"MOL_QUILNETADP", 0, u"PCI\\ETH"}, NETCFG_S_DISABLE_QUERY},
        {"host-only adapter, mixed case", {u"Mol_quilNetadp", 0, u"PCI\\ETH"}, NETCFG_S_DISABLE_QUERY},
        {"loopback, medium 0", {u"*msloop", 0, u"ROOT\\NET\\0000"}, S_OK},
        {"loopback in upper case, medium 0", {u"*MSLOOP", 0, u"ROOT\\NET\\0000"}, S_OK},
        {"loopback, medium 2", {u"*msloop", 0, u"ROOT\\NET\\0001"}, NETCFG_S_DISABLE_QUERY},
        {"loopback, no medium", {u"*msloop", 0, u"ROOT\\NET\\0002"}, S_OK},
        {"loopback, medium 0x0", {u"*msloop", 0, u"ROOT\\NET\\0003"}, S_OK},
        {"loopback, medium abc", {u"*msloop", 0, u"ROOT\\NET\\0004"}, S_OK},
        {"loopback without keys", {u"*msloop", 0, u"ROOT\\NET\\0099"}, NETCFG_S_DISABLE_QUERY},
        {"ndis5 and ethernet", {u"pci\\ven_1", 0, u"PCI\\ETH"}, S_OK},
        {"wan", {u"ms_wan", 0, u"PCI\\WAN"}, S_OK},
        {"tokenring", {u"pci\\ven_2", 0, u"PCI\\TOKENRING"}, NETCFG_S_DISABLE_QUERY},
        {"Ethernet with a capital E", {u"pci\\ven_3", 0, u"PCI\\CAPITAL"}, NETCFG_S_DISABLE_QUERY},
        {"no LowerRange", {u"pci\\ven_4", 0, u"PCI\\NORANGE"}, NETCFG_S_DISABLE_QUERY},
        {"no Ndi\\Interfaces", {u"pci\\ven_5", 0, u"PCI\\NOINTERFACES"}, NETCFG_S_DISABLE_QUERY},
        {"device node not in Enum", {u"pci\\ven_6", 0, u"PCI\\MISSING"}, NETCFG_S_DISABLE_QUERY},
        {"component failing", {u"pci\\ven_1", 0, u"PCI\\ETH", E_FAIL}, NETCFG_S_DISABLE_QUERY},
    };
    EngineHarness harness;
    ASSERT_EQ(S_OK, harness.createNotifyObject(CLSID_QuilNetFltNobj));
    for (const RuleCase &rCase : aCases)
        EXPECT_EQ(rCase.hrcExpected, harness.queryBindingPath(NCN_ADD | NCN_ENABLE, {rCase.component})) << rCase.pszWhat;
    EXPECT_EQ(0, harness.livePathObjects());
}

TEST_F(NetFltNobjTest, HiddenComponentIsRefusedWithoutRegistryAccess)
{
    writeAdapters();
    EngineHarness harness;
    ASSERT_EQ(S_OK, harness.createNotifyObject(CLSID_QuilNetFltNobj));
    uint64_t cReads = com::registryReadCount();
    EXPECT_EQ(NETCFG_S_DISABLE_QUERY, harness.queryBindingPath(NCN_ADD, {{u"pci\\ven_1", NCF_HIDDEN | 0x1, u"PCI\\ETH"}}));
    EXPECT_EQ(cReads, com::registryReadCount());
    // The same adapter shown is looked up, and bound.
    EXPECT_EQ(S_OK, harness.queryBindingPath(NCN_ADD, {{u"pci\\ven_1", 0x1, u"PCI\\ETH"}}));
    EXPECT_LT(cReads, com::registryReadCount());
}

TEST_F(NetFltNobjTest, PathsAreDecidedByTheirFirstRefusal)
{
    writeAdapters();
    EngineHarness harness;
    ASSERT_EQ(S_OK, harness.createNotifyObject(CLSID_QuilNetFltNobj));
    ComponentSpec const eth{u"pci\\ven_1", 0, u"PCI\\ETH"};
    ComponentSpec const wan{u"ms_wan", 0, u"PCI\\WAN"};
    ComponentSpec const tokenRing{u"pci\\ven_2", 0, u"PCI\\TOKENRING"};

    EXPECT_EQ(S_OK, harness.queryBindingPath(NCN_ADD, {eth, wan, eth}));
    EXPECT_EQ(3u, harness.componentsTaken().size());
    // The second interface refuses: the third is never looked at.
    EXPECT_EQ(NETCFG_S_DISABLE_QUERY, harness.queryBindingPath(NCN_ADD, {eth, tokenRing, wan}));
    std::vector<std::u16string> const expected = {eth.strId, wan.strId, eth.strId, eth.strId, tokenRing.strId};
    EXPECT_EQ(expected, harness.componentsTaken());
    // A path without binding interfaces is not bound.
    EXPECT_EQ(NETCFG_S_DISABLE_QUERY, harness.queryBindingPath(NCN_ADD, {}));
    EXPECT_EQ(0, harness.livePathObjects());
}

TEST_F(NetFltNobjTest, NotifyEvaluatesOnlyEnabledPaths)
{
    writeAdapters();
    EngineHarness harness;
    ASSERT_EQ(S_OK, harness.createNotifyObject(CLSID_QuilNetFltNobj));
    ComponentSpec const tokenRing{u"pci\\ven_2", 0, u"PCI\\TOKENRING"};
    struct
    {
        DWORD fFlags;
        HRESULT hrcExpected;
        unsigned cEnumerations;
    } const aCases[] = {
        {NCN_ENABLE | NCN_REMOVE, S_OK, 0},
        {NCN_ADD, S_OK, 0},
        {NCN_DISABLE, S_OK, 0},
        {NCN_ENABLE, NETCFG_S_DISABLE_QUERY, 1},
        {NCN_ADD | NCN_ENABLE, NETCFG_S_DISABLE_QUERY, 1},
    };
    for (const auto &rCase : aCases)
    {
        unsigned const cBefore = harness.enumerations();
        EXPECT_EQ(rCase.hrcExpected, harness.notifyBindingPath(rCase.fFlags, {tokenRing})) << rCase.fFlags;
        EXPECT_EQ(rCase.cEnumerations, harness.enumerations() - cBefore) << rCase.fFlags;
    }
    EXPECT_EQ(S_OK, harness.notifyBindingPath(NCN_ENABLE, {{u"ms_wan", 0, u"PCI\\WAN"}}));
}

} // namespace netfltnobj_test

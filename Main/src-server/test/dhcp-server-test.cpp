// DHCP servers in the root object created in-process: creation and lookup, the records in the
// global settings file, failed saves, and the command line of the DHCP program.
#include <server/dhcp/dhcp-server-process.h>
#include <server/dhcp/dhcp-server.h>
#include <server/dhcp/network-name-list.h>
#include <server/root/quillstone.h>

#include "event-test-support.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/process.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Drives the DHCP methods of a root object living in the test process, with its settings file in a
// temporary home folder. The fixture prepares folder and environment, openRoot() creates the root,
// and the helpers turn its answers into plain strings and result codes. Tests read lastErrorText()
// right after the call it belongs to. Opening the root a second time tells what was written to the
// file from what was only in memory. Some later tests need no root and check the program path, the
// argument list and the sorted name list directly.
const char *const kAny = "0.0.0.0";

/** A root object in a fresh home folder of its own. */
class DHCPRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp() writes the final name over the six X in place, so this has to be a writable
        // array, not a pointer to a literal.
        char szTemplate[] = "/tmp/quil-dhcp-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_base = szTemplate;
        m_home = m_base / "home";
        // Must be set before a test calls openRoot(). The variable belongs to the whole process,
        // so TearDown() takes it away again.
        setenv("QUIL_USER_HOME", m_home.c_str(), 1);
        lastErrorText();
    }
    void TearDown() override
    {
        // The root goes first, while its folder and the variable that names it still exist.
        closeRoot();
        lastErrorText();
        unsetenv("QUIL_USER_HOME");
        // With an error_code, remove_all() reports a failed delete here instead of throwing out of
        // TearDown().
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }
    // Closes the former root first, so the fixture never holds two over one settings file. The
    // result is returned unchecked because one test expects the start to fail.
    HRESULT openRoot()
    {
        closeRoot();
        return m_pRoot.createObject();
    }
    void closeRoot()
    {
        // The pointer is null before the first openRoot() and after a failed one. uninit() is
        // called outright, so the shutdown does not depend on who else still holds a reference.
        if (m_pRoot)
            m_pRoot->uninit();
        m_pRoot.setNull();
    }
    fs::path settingsFile() const { return m_home / "Quillstone.xml"; }
    // A missing file gives an empty string, since nothing can be read from a stream that did not
    // open.
    std::string settingsText() const
    {
        std::ifstream in(settingsFile());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    /** A folder where the settings file goes: every save fails, for root too. */
    void breakSaves()
    {
        // The home folder may not exist yet. The file has to go before the next step, because a
        // folder cannot be created over a regular file of the same name.
        fs::create_directories(m_home);
        fs::remove(settingsFile());
        fs::create_directory(settingsFile());
    }
    // Hands the result code back unchecked, so the same helper serves calls that must succeed and
    // calls that must be refused.
    HRESULT create(const char *pszName, ComPtr<IDHCPServer> &rServer)
    {
        return m_pRoot->CreateDHCPServer(com::Bstr(pszName).raw(), rServer.asOutParam());
    }
    HRESULT find(const char *pszName, ComPtr<IDHCPServer> &rServer)
    {
        return m_pRoot->FindDHCPServerByNetworkName(com::Bstr(pszName).raw(), rServer.asOutParam());
    }
    // Keeps the order in which the root lists its servers, so comparing the whole vector also
    // catches a wrong place or a duplicate. EXPECT is used because ASSERT needs a function
    // returning void.
    std::vector<std::string> names()
    {
        com::SafeIfaceArray<IDHCPServer> aServers;
        EXPECT_EQ(m_pRoot->get_DHCPServers(aServers.outParam()), S_OK);
        std::vector<std::string> list;
        for (size_t i = 0; i < aServers.size(); i++)
        {
            com::Bstr bstr;
            EXPECT_EQ(aServers[i]->get_NetworkName(bstr.asOutParam()), S_OK);
            list.push_back(str(bstr));
        }
        return list;
    }
    /** Network name, address, mask, lower and upper address and the flag as text. */
    static std::vector<std::string> values(IDHCPServer *pServer)
    {
        com::Bstr aBstr[5];
        // 2 is neither TRUE nor FALSE. If the getter leaves the variable alone, the text becomes
        // "?" and matches no expected list.
        BOOL fEnabled = 2;
        EXPECT_EQ(pServer->get_NetworkName(aBstr[0].asOutParam()), S_OK);
        EXPECT_EQ(pServer->get_IPAddress(aBstr[1].asOutParam()), S_OK);
        EXPECT_EQ(pServer->get_NetworkMask(aBstr[2].asOutParam()), S_OK);
        EXPECT_EQ(pServer->get_LowerIP(aBstr[3].asOutParam()), S_OK);
        EXPECT_EQ(pServer->get_UpperIP(aBstr[4].asOutParam()), S_OK);
        EXPECT_EQ(pServer->get_Enabled(&fEnabled), S_OK);
        return {str(aBstr[0]), str(aBstr[1]), str(aBstr[2]), str(aBstr[3]), str(aBstr[4]),
                fEnabled == TRUE ? "on" : fEnabled == FALSE ? "off" : "?"};
    }

    fs::path m_base, m_home;
    ComObjPtr<Quillstone> m_pRoot;
};

// The network a root with a new settings file starts with. No test creates it, yet it leads every
// expected list.
const char *const kDefaultNetwork = "HostInterfaceNetworking-Quillstone Host-Only Ethernet Adapter";

// Covers the life of a name: created with defaults, saved, refused the second time, and found only
// by its exact spelling.
TEST_F(DHCPRootTest, CreateFindAndRefuse)
{
    ASSERT_EQ(openRoot(), S_OK);
    EXPECT_EQ(names(), std::vector<std::string>{kDefaultNetwork}); // a new settings file has one
    // Starting alone writes nothing: the default server exists only in memory until the first
    // create() saves.
    EXPECT_FALSE(fs::exists(settingsFile()));

    ComPtr<IDHCPServer> pServer;
    ASSERT_EQ(create("hostonly-net0", pServer), S_OK);
    EXPECT_EQ(values(pServer), (std::vector<std::string>{"hostonly-net0", kAny, kAny, kAny, kAny, "off"}));
    // Kept to compare with the file after the refused second creation, which must not have changed
    // a byte of the text.
    std::string const strXml = settingsText(); // saved at once
    EXPECT_NE(strXml.find("<DHCPServer networkName=\"hostonly-net0\" IPAddress=\"0.0.0.0\""), std::string::npos)
        << strXml;

    // The same name again: refused without a text, nothing changes.
    ComPtr<IDHCPServer> pOther;
    EXPECT_EQ(create("hostonly-net0", pOther), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "");
    EXPECT_FALSE(pOther);
    EXPECT_EQ(names(), (std::vector<std::string>{kDefaultNetwork, "hostonly-net0"}));
    EXPECT_EQ(settingsText(), strXml);

    // Another letter case is another network.
    ASSERT_EQ(create("HostOnly-Net0", pOther), S_OK);
    ComPtr<IDHCPServer> pFound;
    ASSERT_EQ(find("hostonly-net0", pFound), S_OK);
    // Compares raw interface pointers: the lookup has to hand out the very object that create()
    // returned, not a second one with equal values.
    EXPECT_EQ(static_cast<IDHCPServer *>(pFound), static_cast<IDHCPServer *>(pServer));
    ASSERT_EQ(find("HostOnly-Net0", pFound), S_OK);
    EXPECT_EQ(static_cast<IDHCPServer *>(pFound), static_cast<IDHCPServer *>(pOther));
    // Two spellings are registered and this is neither, so a lookup that ignored case would
    // wrongly succeed here.
    EXPECT_EQ(find("HOSTONLY-NET0", pFound), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "");

    // Argument checks, then the getters' output checks.
    struct Case
    {
        HRESULT hrc;
        std::string strText;
    };
    // A raw pointer is enough, as every call below is expected to fail and so to hand out no
    // reference.
    IDHCPServer *pOut = nullptr;
    // Braced initialisers are evaluated from left to right, so in each entry the call runs before
    // lastErrorText() fetches its text. Ordinary function arguments would not promise that order.
    Case const aCases[] = {
        {m_pRoot->CreateDHCPServer(nullptr, &pOut), lastErrorText()},
        {m_pRoot->CreateDHCPServer(com::Bstr("").raw(), &pOut), lastErrorText()},
        {m_pRoot->CreateDHCPServer(com::Bstr("x").raw(), nullptr), lastErrorText()},
        {m_pRoot->FindDHCPServerByNetworkName(com::Bstr("").raw(), &pOut), lastErrorText()},
        {m_pRoot->FindDHCPServerByNetworkName(com::Bstr("x").raw(), nullptr), lastErrorText()},
        {m_pRoot->RemoveDHCPServer(nullptr), lastErrorText()},
    };
    std::string const aExpected[] = {"Argument aName is empty or NULL", "Argument aName is empty or NULL",
                                     "Argument aServer is NULL", "Argument aName is empty or NULL",
                                     "Argument aServer is NULL", "Argument aServer is NULL"};
    for (size_t i = 0; i < std::size(aCases); i++)
    {
        EXPECT_EQ(aCases[i].hrc, E_INVALIDARG) << i;
        EXPECT_EQ(aCases[i].strText, aExpected[i]) << i;
    }
    // The default server and the two spellings make three. The refused calls, among them the
    // creation of "x" without an output pointer, have registered nothing.
    EXPECT_EQ(names().size(), 3u);
    // The list getter answers a null output without a text, while the getters of a server below
    // name the argument.
    EXPECT_EQ(m_pRoot->get_DHCPServers(nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText(), "");
    EXPECT_EQ(pServer->get_IPAddress(nullptr), E_POINTER);
    // rfind() with position 0 matches only at the beginning, so this is a prefix check and the
    // rest of the message stays open.
    EXPECT_EQ(lastErrorText().rfind("Output argument aIPAddress points to invalid memory location", 0), 0u);
    EXPECT_EQ(pServer->get_Enabled(nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText().rfind("Output argument aEnabled points", 0), 0u);
}

// Each round changes a server, opens a new root and compares, so a value that was set but never
// written would show up as the old one.
TEST_F(DHCPRootTest, ChangesAreSavedAndReadBack)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IDHCPServer> pServer;
    ASSERT_EQ(create("intnet-a", pServer), S_OK);
    com::Bstr const bstrEmpty("");
    // Null and empty differ: a null argument is refused, here tried in first and last place, while
    // four empty strings are accepted further down.
    EXPECT_EQ(pServer->SetConfiguration(nullptr, bstrEmpty.raw(), bstrEmpty.raw(), bstrEmpty.raw()), E_INVALIDARG);
    EXPECT_EQ(pServer->SetConfiguration(bstrEmpty.raw(), bstrEmpty.raw(), bstrEmpty.raw(), nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "");
    // The last text is no address at all and is still stored, which shows that the values are
    // taken as plain text.
    ASSERT_EQ(pServer->SetConfiguration(com::Bstr("10.0.0.1").raw(), com::Bstr("255.0.0.0").raw(),
                                        com::Bstr("10.0.0.2").raw(), com::Bstr("not checked").raw()),
              S_OK);
    ASSERT_EQ(pServer->put_Enabled(TRUE), S_OK);
    // Gives up the object of the old root before openRoot() closes that root. The lookup then
    // fills the pointer from the new one.
    pServer.setNull();

    // A new root object reads the records back, in registration order.
    ASSERT_EQ(openRoot(), S_OK);
    EXPECT_EQ(names(), (std::vector<std::string>{kDefaultNetwork, "intnet-a"}));
    ASSERT_EQ(find("intnet-a", pServer), S_OK);
    EXPECT_EQ(values(pServer),
              (std::vector<std::string>{"intnet-a", "10.0.0.1", "255.0.0.0", "10.0.0.2", "not checked", "on"}));

    // Empty values are stored as given.
    ASSERT_EQ(pServer->SetConfiguration(bstrEmpty.raw(), bstrEmpty.raw(), bstrEmpty.raw(), bstrEmpty.raw()), S_OK);
    // Switched back so that the flag, too, differs from the round before. Otherwise a lost second
    // save could pass for this one.
    ASSERT_EQ(pServer->put_Enabled(FALSE), S_OK);
    pServer.setNull();
    ASSERT_EQ(openRoot(), S_OK);
    ASSERT_EQ(find("intnet-a", pServer), S_OK);
    EXPECT_EQ(values(pServer), (std::vector<std::string>{"intnet-a", "", "", "", "", "off"}));

    // Removed, it is gone from the file as well.
    ASSERT_EQ(m_pRoot->RemoveDHCPServer(pServer), S_OK);
    EXPECT_EQ(names(), std::vector<std::string>{kDefaultNetwork});
    EXPECT_EQ(settingsText().find("intnet-a"), std::string::npos);
    // The list above could be right in memory only, so a fresh root confirms the removal from the
    // file.
    ASSERT_EQ(openRoot(), S_OK);
    EXPECT_EQ(names(), std::vector<std::string>{kDefaultNetwork});
}

// Everything needed is registered while saving still works. After breakSaves() each change fails,
// and the checks tell what is rolled back from what is kept.
TEST_F(DHCPRootTest, FailedSavesLeaveTheRegistryAsItWas)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IDHCPServer> pA, pB;
    ASSERT_EQ(create("net-a", pA), S_OK);
    ASSERT_EQ(create("net-b", pB), S_OK);
    ComPtr<IDHCPServer> pGone;
    ASSERT_EQ(create("net-gone", pGone), S_OK);
    // The server leaves the registry, but pGone keeps the object alive, so a later call can offer
    // it for removal once more.
    ASSERT_EQ(m_pRoot->RemoveDHCPServer(pGone), S_OK);
    breakSaves();

    ComPtr<IDHCPServer> pC;
    EXPECT_TRUE(FAILED(create("net-c", pC)));
    EXPECT_NE(lastErrorText(), ""); // the writer's text
    EXPECT_FALSE(pC);
    // The name must be free again: a creation that could not be saved leaves no entry in memory
    // either.
    EXPECT_EQ(find("net-c", pC), E_INVALIDARG);

    // A failed removal puts the server back where it was.
    EXPECT_TRUE(FAILED(m_pRoot->RemoveDHCPServer(pA)));
    // net-a stood in the middle, which makes its place visible: appending it again would give
    // net-b before net-a.
    EXPECT_EQ(names(), (std::vector<std::string>{kDefaultNetwork, "net-a", "net-b"}));
    // One that was not registered any more does not come back.
    EXPECT_TRUE(FAILED(m_pRoot->RemoveDHCPServer(pGone)));
    EXPECT_EQ(names(), (std::vector<std::string>{kDefaultNetwork, "net-a", "net-b"}));

    // Changes of a server keep their value but report the failure.
    EXPECT_TRUE(FAILED(pB->put_Enabled(TRUE)));
    // Four different texts, so swapped fields would show. The "on" expected below comes from the
    // failed put_Enabled() before, so both failed calls have kept their values.
    EXPECT_TRUE(FAILED(pB->SetConfiguration(com::Bstr("1").raw(), com::Bstr("2").raw(), com::Bstr("3").raw(),
                                            com::Bstr("4").raw())));
    EXPECT_EQ(values(pB), (std::vector<std::string>{"net-b", "1", "2", "3", "4", "on"}));
}

// Doubles a record in the file by hand, since CreateDHCPServer() itself refuses a second server of
// the same name.
TEST_F(DHCPRootTest, TwoRecordsOfOneNetworkFailTheStart)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IDHCPServer> pServer;
    ASSERT_EQ(create("n", pServer), S_OK);
    pServer.setNull();
    // The root is closed before the file is edited, so nothing it does can overwrite the edit.
    closeRoot();
    std::string strXml = settingsText();
    size_t const off = strXml.find("<DHCPServer networkName=\"n\"");
    ASSERT_NE(off, std::string::npos) << strXml;
    // Adding 2 takes in the "/>" itself. With the record at 100 and "/>" found at 180, offEnd is
    // 182: 82 characters are copied and inserted at 182, directly behind the original.
    size_t const offEnd = strXml.find("/>", off) + 2;
    strXml.insert(offEnd, strXml.substr(off, offEnd - off));
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before openRoot() reads it.
    std::ofstream(settingsFile()) << strXml;
    EXPECT_EQ(openRoot(), E_INVALIDARG);
    // A failed start leaves the pointer null, so TearDown() has nothing to shut down.
    EXPECT_FALSE(m_pRoot);
}

TEST_F(DHCPRootTest, StartWithoutTheProgramFails)
{
    // No DHCP program lies beside this test program.
    char szSelf[4100];
    ASSERT_NE(RTProcGetExecutablePath(szSelf, sizeof(szSelf)), nullptr);
    // The precondition of the whole test: with a program at that place, the E_FAIL expected below
    // would mean nothing.
    ASSERT_FALSE(fs::exists(DHCPServerProcess::programPath(szSelf)));
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IDHCPServer> pServer;
    ASSERT_EQ(create("net-a", pServer), S_OK);
    // The same call is made twice. Disabled, the server reports success without needing the
    // program; once enabled, it has to launch it and fails.
    EXPECT_EQ(pServer->Start(com::Bstr("net-a").raw(), com::Bstr("").raw(), com::Bstr("").raw()), S_OK); // disabled
    ASSERT_EQ(pServer->put_Enabled(TRUE), S_OK);
    EXPECT_EQ(pServer->Start(com::Bstr("net-a").raw(), com::Bstr("").raw(), com::Bstr("").raw()), E_FAIL);
    EXPECT_EQ(lastErrorText(), "");
    // After a start that failed there is nothing to stop, and that counts as success.
    EXPECT_EQ(pServer->Stop(), S_OK);
}

/** An IDHCPServer of the caller's own: not a server of this process. */
class ForeignDHCPServer : public QuillstoneBase, public com::DispatchImpl<IDHCPServer>
{
public:
    QUIL_API_OBJECT(ForeignDHCPServer, IDHCPServer)
    HRESULT get_Enabled(BOOL *) override { return E_NOTIMPL; }
    // Each method answers E_NOTIMPL, so the E_INVALIDARG expected by the test below is the root's
    // own verdict and not passed on from this object.
    HRESULT put_Enabled(BOOL) override { return E_NOTIMPL; }
    HRESULT get_IPAddress(BSTR *) override { return E_NOTIMPL; }
    HRESULT get_NetworkMask(BSTR *) override { return E_NOTIMPL; }
    HRESULT get_NetworkName(BSTR *) override { return E_NOTIMPL; }
    HRESULT get_LowerIP(BSTR *) override { return E_NOTIMPL; }
    HRESULT get_UpperIP(BSTR *) override { return E_NOTIMPL; }
    HRESULT SetConfiguration(BSTR, BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT Start(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
};

TEST_F(DHCPRootTest, ForeignServersAreRefused)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComObjPtr<ForeignDHCPServer> pForeign;
    ASSERT_EQ(pForeign.createObject(), S_OK);
    // The pointer is valid and of the right interface, so this is another refusal than the one for
    // null, and it has its own text.
    EXPECT_EQ(m_pRoot->RemoveDHCPServer(pForeign), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aServer is not a DHCP server of this server");
    EXPECT_EQ(names(), std::vector<std::string>{kDefaultNetwork});
}

// What follows the last slash is replaced by the program name and the folder part stays.
// "/opt/quil/" has nothing after its slash, so the name is just added; a path without a slash, an
// empty one or null gives the bare name.
TEST(DHCPServerProcess, ProgramPathIsBesideTheServer)
{
    struct Case
    {
        const char *pszServer;
        const char *pszProgram;
    } const aCases[] = {
        {"/opt/quil/QuilSVC", "/opt/quil/QuilNetDHCP"},
        {"/QuilSVC", "/QuilNetDHCP"},
        {"/opt/quil/", "/opt/quil/QuilNetDHCP"},
        {"QuilSVC", "QuilNetDHCP"},
        {"", "QuilNetDHCP"},
        {nullptr, "QuilNetDHCP"},
        {"C:\\quil\\QuilSVC", "QuilNetDHCP"}, // a backslash separates nothing here
    };
    for (Case const &rCase : aCases)
        EXPECT_EQ(DHCPServerProcess::programPath(rCase.pszServer), rCase.pszProgram)
            << (rCase.pszServer ? rCase.pszServer : "(null)");
}

TEST(DHCPServerProcess, ArgumentsInIdOrderEveryValueOptionWithItsValue)
{
    DHCPServerProcess Process;
    // With no option set, only the program name is left, as the first argument.
    EXPECT_EQ(Process.arguments("p"), std::vector<std::string>{"p"});
    // Set in another order than the ids; empty values and flags.
    Process.setOption(DHCPServerProcess::BeginConfig, "");
    Process.setOption(DHCPServerProcess::Netmask, "255.255.255.0");
    // The empty value is kept as an argument of its own behind "--trunk-type", whereas "--verbose"
    // and "--begin-config", also set to empty texts, stand alone.
    Process.setOption(DHCPServerProcess::TrunkType, "");
    Process.setOption(DHCPServerProcess::Network, "net");
    Process.setOption(DHCPServerProcess::Verbose, "");
    Process.setOption(DHCPServerProcess::Name, "n");
    Process.setOption(DHCPServerProcess::Help, "x");
    EXPECT_EQ(Process.arguments("/b/QuilNetDHCP"),
              (std::vector<std::string>{"/b/QuilNetDHCP", "--name", "n", "--network", "net", "--trunk-type", "",
                                        "--verbose", "--netmask", "255.255.255.0", "--help", "x", "--begin-config"}));
    // Nothing runs: stopping is no failure.
    EXPECT_FALSE(Process.isRunning());
    // Despite its name this is an informational status and so counts as success.
    EXPECT_EQ(Process.stop(), VINF_OBJECT_DESTROYED);
}

// Nine names go in and six come out: the second "intnet", the empty string and the null string are
// dropped.
TEST(NetworkNameList, SortedByCodeUnitEachOnceWithoutEmptyNames)
{
    NetworkNameList list;
    // U+FF21 sorts before U+1F600 by UTF-8 bytes, but after it by UTF-16 code units.
    for (const char *psz : {"intnet", "", "Intnet", "b", "intnet", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1", "B"})
        list.add(com::Bstr(psz));
    list.add(com::Bstr());
    std::vector<std::string> names;
    for (com::Bstr const &rName : list.sorted())
        names.push_back(str(rName));
    // Code units decide: B is 0x42, I 0x49, b 0x62 and i 0x69. U+1F600 begins with the surrogate
    // 0xD83D, which is below 0xFF21.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "Intnet", "b", "intnet", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
}

TEST_F(DHCPRootTest, NetworkNameListsWithoutAdaptersAreEmpty)
{
    ASSERT_EQ(openRoot(), S_OK);
    // A new machine's adapters name no network and no driver.
    ComPtr<IMachine> pMachine;
    // Without a registered machine the lists would be empty for want of anything to look through,
    // and the checks below would say little.
    ASSERT_EQ(m_pRoot->CreateMachine(com::Bstr((m_base / "Alpha/Alpha.quil").c_str()).raw(), com::Bstr("Alpha").raw(),
                                     nullptr, nullptr, FALSE, pMachine.asOutParam()),
              S_OK);
    ASSERT_EQ(m_pRoot->RegisterMachine(pMachine), S_OK) << lastErrorText();
    com::SafeArray<BSTR> aNames;
    // Having no names is a success with an array of size 0, not an error.
    EXPECT_EQ(m_pRoot->get_InternalNetworks(aNames.outParam()), S_OK);
    EXPECT_EQ(aNames.size(), 0u);
    EXPECT_EQ(m_pRoot->get_GenericNetworkDrivers(aNames.outParam()), S_OK);
    EXPECT_EQ(aNames.size(), 0u);
    EXPECT_EQ(m_pRoot->get_InternalNetworks(nullptr), E_POINTER);
    EXPECT_EQ(m_pRoot->get_GenericNetworkDrivers(nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText(), "");
}

} // namespace

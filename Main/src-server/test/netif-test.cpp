// The host's network interfaces in process: the host object lists and finds interfaces over the
// recording configuration, and the changes go to the test program started as its own helper
// (see netif-test-main.cpp), which carries them out with the real request handler.
#include "netif-recording-backend.h"
#include "progress-outcome.h"
#include "registry-fixture.h"
#include "wait-until.h"

#include <server/host/host.h>
#include <server/netif/host-network-interface.h>
#include <server/netif/netcfg.h>
#include <server/netif/netif.h>

#include <win/process-launcher.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>

namespace netiftest {
namespace {

/** Starts the helpers plainly (no elevation prompt in tests) and counts them. */
class CountingLauncher : public win::ProcessLauncher
{
public:
    // The flag the caller passes is dropped and false is handed on, so the child starts the same
    // way whatever was asked for. Counting comes first: a launch that then fails still counts as
    // one.
    int launch(const char *pszProgram, const std::vector<std::string> &args, bool,
               std::unique_ptr<win::ChildProcess> &pChild) override
    {
        ++m_cLaunches;
        return win::defaultProcessLauncher().launch(pszProgram, args, false, pChild);
    }
    // Atomic, so the count can be read while a launch runs on another thread.
    std::atomic<int> m_cLaunches{0};
};

// Last parts of the extra data keys that hold an adapter's settings. Tests put "HostOnly/" and the
// interface name in front, which gives keys such as HostOnly/quilnet0/IPAddress.
constexpr const char *kapszNetIfKeys[] = {"IPAddress", "IPNetMask", "IPV6Address", "IPV6NetMask"};

// Gives each test a new table file with two links, a backend over it, the counting launcher and an
// open root. This process and its helpers share nothing but that table: the helper finds the file
// through the environment variable, and the test reads back what the helper recorded.
class NetIfTest : public RegistryTest
{
protected:
    // The base fixture is set up first because the table's path is built from its m_base.
    // Variable, table, backend and launcher are then in place before the root opens, so nothing
    // the root does can meet a half-prepared host.
    void SetUp() override
    {
        RegistryTest::SetUp();
        m_strTable = (m_base / "links").string();
        m_tableEnv.set("QUIL_TEST_NETIF_TABLE", m_strTable);
        // A link line holds name, index, flags, hardware address, IPv4 list and IPv6 list, with
        // "-" for none. "default 2" points to the link with index 2, here eth0.
        RecordingBackend::writeTable(m_strTable, {"default 2", "link lo 1 LUO 000000000000 127.0.0.1/8 ::1/128",
                                                  "link eth0 2 UO 0011223344aa 10.0.0.5/24 -"});
        m_pBackend = std::make_unique<RecordingBackend>(m_strTable);
        // A raw pointer is handed over; the fixture owns the backend and must keep it until
        // TearDown has cleared this pointer.
        netif::setNetCfgBackend(m_pBackend.get());
        Quillstone::setSVCHelperLauncher(&m_launcher);
        ASSERT_EQ(S_OK, openRoot()) << lastErrorText();
        m_pHost = m_pRoot->host();
    }
    // The order matters. The helpers must end and the root's objects must be gone before launcher,
    // backend and variable are taken away, since objects still alive could call them.
    void TearDown() override
    {
        m_pHost = nullptr;
        // Waits until this process has no children left. WNOHANG makes each poll return at once,
        // and WNOWAIT leaves an ended child's status for the code that started it. So the
        // condition holds only once that code has collected every child and waitid fails with
        // ECHILD.
        EXPECT_TRUE(waitUntil([] {
            siginfo_t info = {};
            return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
        }));
        RegistryTest::TearDown();
        // Polled rather than checked once, so that a last reference dropped a little later on
        // another thread still passes.
        EXPECT_TRUE(waitUntil([] { return Quillstone::liveObjects() == 0; }));
        Quillstone::setSVCHelperLauncher(nullptr);
        netif::setNetCfgBackend(nullptr);
        m_tableEnv.restore();
    }

    // Replaces the table after SetUp has opened the root. The tests using it expect the next call
    // on the host to see the new links, so interfaces must not be remembered from opening.
    void setLinks(const std::vector<std::string> &lines) { RecordingBackend::writeTable(m_strTable, lines); }
    // The changes recorded for this table, oldest first; back() is therefore the latest one. They
    // are read through the path, which is how changes made in a helper process become visible
    // here.
    std::vector<std::string> journal() const { return RecordingBackend::journal(m_strTable); }
    // Reads through the root's public method. A key that was never set is expected to succeed with
    // an empty text, so this cannot tell a missing key from an empty one.
    std::string extraData(const std::string &strKey)
    {
        com::Bstr bstr;
        EXPECT_EQ(S_OK, m_pRoot->GetExtraData(com::Bstr(strKey.c_str()).raw(), bstr.asOutParam()));
        return str(bstr);
    }
    // Collects the interfaces in smart pointers, because the array releases its own references
    // when this function returns.
    std::vector<ComPtr<IHostNetworkInterface>> listed()
    {
        com::SafeIfaceArray<IHostNetworkInterface> array;
        EXPECT_EQ(S_OK, m_pHost->get_NetworkInterfaces(array.outParam()));
        std::vector<ComPtr<IHostNetworkInterface>> result;
        for (size_t i = 0; i < array.size(); ++i)
            result.emplace_back(array[i]);
        return result;
    }
    // Takes the getter as a member pointer, so one helper serves all text attributes. A failing
    // getter is reported without ending the test.
    static std::string text(IHostNetworkInterface *pIf, HRESULT (IHostNetworkInterface::*pfnGet)(BSTR *))
    {
        com::Bstr bstr;
        EXPECT_EQ(S_OK, (pIf->*pfnGet)(bstr.asOutParam()));
        return str(bstr);
    }
    // Looks the interface up anew on each call, so its values show the latest change; pointers
    // fetched earlier are not relied on for that. A failed lookup is reported and gives an empty
    // pointer, which a caller has to check before using it.
    ComPtr<IHostNetworkInterface> byName(const char *pszName)
    {
        ComPtr<IHostNetworkInterface> pIf;
        EXPECT_EQ(S_OK, m_pHost->FindHostNetworkInterfaceByName(com::Bstr(pszName).raw(), pIf.asOutParam()));
        return pIf;
    }

    std::string m_strTable;
    // Set in this process's environment, from where the helpers inherit it.
    ScopedEnv m_tableEnv;
    std::unique_ptr<RecordingBackend> m_pBackend;
    // A new fixture object is made for each test, so the count starts at zero.
    CountingLauncher m_launcher;
    // Borrowed from the root and not counted, which is why TearDown clears it before the root
    // goes.
    Host *m_pHost = nullptr;
};

// Follows one adapter through creation, static addresses, refused changes and removal. Later
// counts build on earlier ones through cLaunches, so a step added in between shifts the expected
// numbers.
TEST_F(NetIfTest, HostOnlyAdapterFromCreationToRemoval)
{
    ComPtr<IHostNetworkInterface> pCreated;
    ComPtr<IProgress> pProgress;
    // Success here only means that the work has started. Its outcome arrives through the progress,
    // and the created object is not read before finish has returned.
    ASSERT_EQ(S_OK, m_pHost->CreateHostOnlyNetworkInterface(pCreated.asOutParam(), pProgress.asOutParam()));
    auto const [hrcCreate, strCreate] = finish(pProgress);
    ASSERT_EQ(S_OK, hrcCreate) << strCreate;
    // One helper does both steps, making the link and giving it its address.
    EXPECT_EQ(1, m_launcher.m_cLaunches.load());

    // The helper made quilnet0 for this process's user and gave it .1 of a free 192.168.X.0/24.
    std::vector<std::string> lines = journal();
    // Must end the test on failure, as both lines are indexed below.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("create quilnet0 uid=" + std::to_string(getuid()) + " alias=Quillstone Host-Only Network", lines[0]);
    unsigned uX = 0;
    // sscanf returns 1 as soon as the number is read, whatever follows it. The next check
    // therefore compares the line with one rebuilt from that number.
    ASSERT_EQ(1, std::sscanf(lines[1].c_str(), "ipv4 quilnet0 192.168.%u.1/24", &uX)) << lines[1];
    ASSERT_EQ("ipv4 quilnet0 192.168." + std::to_string(uX) + ".1/24", lines[1]);
    std::string const strAddress = "192.168." + std::to_string(uX) + ".1";

    // The object handed out is ready now, and the listing shows the adapter after eth0.
    EXPECT_EQ("quilnet0", text(pCreated, &IHostNetworkInterface::get_Name));
    // The id follows from the name alone, so the test can compute it without asking the host.
    EXPECT_EQ(hostNetIfIdOfName("quilnet0").toString().c_str(), text(pCreated, &IHostNetworkInterface::get_Id));
    EXPECT_EQ(strAddress, text(pCreated, &IHostNetworkInterface::get_IPAddress));
    auto const all = listed();
    // Two and not three, because the loopback link of the table is left out of the listing.
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("eth0", text(all[0], &IHostNetworkInterface::get_Name));
    EXPECT_EQ("quilnet0", text(all[1], &IHostNetworkInterface::get_Name));
    HostNetworkInterfaceType enmType = HostNetworkInterfaceType_Null;
    ASSERT_EQ(S_OK, all[1]->get_InterfaceType(&enmType));
    EXPECT_EQ(HostNetworkInterfaceType_HostOnly, enmType);
    EXPECT_EQ(strAddress, text(all[1], &IHostNetworkInterface::get_IPAddress));
    EXPECT_EQ("255.255.255.0", text(all[1], &IHostNetworkInterface::get_NetworkMask));

    // A static address with no mask: 255.255.255.0 applied, the address recorded, the mask key gone.
    ComPtr<IHostNetworkInterface> pIf = byName("quilnet0");
    // Plants an old mask first, so that its absence afterwards proves that the call removed the
    // key.
    ASSERT_EQ(S_OK, m_pRoot->SetExtraData(com::Bstr("HostOnly/quilnet0/IPNetMask").raw(),
                                          com::Bstr("255.0.0.0").raw()));
    ASSERT_EQ(S_OK, pIf->EnableStaticIpConfig(com::Bstr("10.1.2.3").raw(), com::Bstr("").raw())) << lastErrorText();
    EXPECT_EQ("ipv4 quilnet0 10.1.2.3/24", journal().back());
    EXPECT_EQ("10.1.2.3", extraData("HostOnly/quilnet0/IPAddress"));
    EXPECT_EQ("", extraData("HostOnly/quilnet0/IPNetMask"));
    EXPECT_EQ("10.1.2.3", text(byName("quilnet0"), &IHostNetworkInterface::get_IPAddress));
    int const cLaunches = m_launcher.m_cLaunches.load();
    EXPECT_EQ(S_OK, pIf->EnableStaticIpConfig(com::Bstr("10.1.2.3").raw(), com::Bstr("").raw()));
    EXPECT_EQ(cLaunches, m_launcher.m_cLaunches.load()) << "the same configuration again needs no helper";

    // Refusals: bad texts before the helper; IPv6 and DHCP by the helper, recording nothing.
    EXPECT_EQ(E_FAIL, pIf->EnableStaticIpConfig(com::Bstr("300.1.1.1").raw(), nullptr));
    // The address is good here, so the bad mask alone must cause the refusal.
    EXPECT_EQ(E_FAIL, pIf->EnableStaticIpConfig(com::Bstr("10.1.2.4").raw(), com::Bstr("255.255.0.x").raw()));
    EXPECT_EQ(cLaunches, m_launcher.m_cLaunches.load());
    // A mask that is no prefix cannot be given to a link: the helper refuses it.
    EXPECT_EQ(E_FAIL, pIf->EnableStaticIpConfig(com::Bstr("10.1.2.4").raw(), com::Bstr("255.0.255.0").raw()));
    // A refused change leaves the earlier record as it was.
    EXPECT_EQ("10.1.2.3", extraData("HostOnly/quilnet0/IPAddress"));
    EXPECT_EQ(E_INVALIDARG, pIf->EnableStaticIpConfigV6(com::Bstr("fd00::1").raw(), 129));
    EXPECT_EQ(cLaunches + 1, m_launcher.m_cLaunches.load()) << "no helper for a prefix over 128";
    EXPECT_EQ(E_FAIL, pIf->EnableStaticIpConfigV6(com::Bstr("fd00::1").raw(), 0));
    EXPECT_EQ("", extraData("HostOnly/quilnet0/IPV6Address"));
    EXPECT_EQ("", extraData("HostOnly/quilnet0/IPV6NetMask"));
    EXPECT_EQ(E_FAIL, pIf->EnableDynamicIpConfig());
    EXPECT_EQ(E_FAIL, pIf->DhcpRediscover());
    // Four helpers since cLaunches was read: the mask that is no prefix, the IPv6 address with
    // prefix 0, the switch to DHCP and the rediscovery.
    EXPECT_EQ(cLaunches + 4, m_launcher.m_cLaunches.load());

    // Removal: the helper deletes the link, the keys go at once.
    for (const char *pszKey : kapszNetIfKeys)
        ASSERT_EQ(S_OK, m_pRoot->SetExtraData(com::Bstr((std::string("HostOnly/quilnet0/") + pszKey).c_str()).raw(),
                                              com::Bstr("x").raw()));
    ComPtr<IProgress> pRemoval;
    ASSERT_EQ(S_OK, m_pHost->RemoveHostOnlyNetworkInterface(
                        com::Bstr(hostNetIfIdOfName("quilnet0").toString()).raw(), pRemoval.asOutParam()));
    // Checked before finish is called, so the keys must be gone when the removal call returns, not
    // when the helper is done.
    for (const char *pszKey : kapszNetIfKeys)
        EXPECT_EQ("", extraData(std::string("HostOnly/quilnet0/") + pszKey)) << pszKey;
    auto const [hrcRemove, strRemove] = finish(pRemoval);
    EXPECT_EQ(S_OK, hrcRemove) << strRemove;
    EXPECT_EQ("delete quilnet0", journal().back());
    EXPECT_EQ(1u, listed().size());
}

TEST_F(NetIfTest, NewAdapterTakesTheLowestFreeNumber)
{
    // Numbers 0 and 2 are taken, so the new adapter fills the gap as quilnet1. quilnet2 has no
    // address and still holds its number. "default -1" names no link.
    setLinks({"default -1", "link quilnet0 3 U - 192.168.60.1/24 -", "link quilnet2 4 U - - -"});
    ComPtr<IHostNetworkInterface> pCreated;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pHost->CreateHostOnlyNetworkInterface(pCreated.asOutParam(), pProgress.asOutParam()));
    EXPECT_EQ(S_OK, finish(pProgress).first);
    EXPECT_EQ("quilnet1", text(pCreated, &IHostNetworkInterface::get_Name));
    EXPECT_NE("192.168.60.1", text(pCreated, &IHostNetworkInterface::get_IPAddress)) << "a network in use";
}

// The helper refuses to change a link that is no host-only adapter: the method fails and records
// nothing (the progress's failure is not taken for success).
TEST_F(NetIfTest, RefusedChangeRecordsNothing)
{
    ComPtr<IHostNetworkInterface> pIf = byName("eth0");
    ASSERT_TRUE(pIf);
    EXPECT_EQ(E_FAIL, pIf->EnableStaticIpConfig(com::Bstr("10.0.0.6").raw(), nullptr));
    // The helper was started, so the refusal came from it and not from a check in this process.
    EXPECT_EQ(1, m_launcher.m_cLaunches.load());
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ("", extraData("HostOnly/eth0/IPAddress"));
    // Looked up again after the refusal, so this shows the link itself unchanged and not an old
    // value.
    EXPECT_EQ("10.0.0.5", text(byName("eth0"), &IHostNetworkInterface::get_IPAddress));
}

TEST_F(NetIfTest, ListingOrderAndValues)
{
    // Each link covers one case: loopback, a default link that is neither first in the table nor
    // lowest in index, a host-only adapter in the middle, several addresses, none at all, and a
    // hardware address of two bytes.
    setLinks({"default 4", "link lo 1 LUO 000000000000 127.0.0.1/8 -",
              "link eth1 2 U 0011223344bb 172.16.5.9/20 fe80::1/64",
              "link quilnet3 3 UO - - -",
              "link eth0 4 UO 0011223344aa 10.0.0.5/24,10.0.0.6/24 -",
              "link adapter#3 5 - 0102 - 2001:db8::/0",
              "link wide 6 UO - - 2001:db8::1/128,2001:db8::2/64", "link net200 7 UO - - -"});
    auto const all = listed();
    std::vector<std::string> names;
    for (const auto &p : all)
        names.push_back(text(p, &IHostNetworkInterface::get_Name));
    // The default link (index 4) comes first, then the other bridged links in table order, and
    // host-only adapters last although quilnet3 has index 3. The loopback link is missing.
    EXPECT_EQ((std::vector<std::string>{"eth0", "eth1", "adapter#3", "wide", "net200", "quilnet3"}), names);

    struct
    {
        const char *pszName;
        // The first address of the link. Without one it is 192.168.(56+N).1, with N the number in
        // the name, or 0 if there is none: adapter#3 gives 59 and wide gives 56. For net200 the
        // sum is 256, so the third byte becomes 0 and the carry turns the last byte from 1 into 2.
        const char *pszIPv4;
        // Made from the prefix: /20 sets the top four bits of the third byte, which gives
        // 255.255.240.0.
        const char *pszMask;
        // Written with all eight groups of four digits, never shortened with "::". Of several
        // addresses the first one counts, as for the link wide.
        const char *pszIPv6;
        ULONG cPrefix6;
        const char *pszMac;
        // Up needs the O flag: eth1 carries U alone and is down.
        HostNetworkInterfaceStatus enmStatus;
        // Depends on the name: quilnet3 is host-only, while adapter#3, also without an IPv4
        // address, is bridged.
        HostNetworkInterfaceType enmType;
    } const aCases[] = {
        {"eth0", "10.0.0.5", "255.255.255.0", "", 0, "00:11:22:33:44:aa", HostNetworkInterfaceStatus_Up,
         HostNetworkInterfaceType_Bridged},
        {"eth1", "172.16.5.9", "255.255.240.0", "fe80:0000:0000:0000:0000:0000:0000:0001", 64,
         "00:11:22:33:44:bb", HostNetworkInterfaceStatus_Down, HostNetworkInterfaceType_Bridged},
        // No address: the default one from the number in the name; a short hardware address: zeros.
        {"adapter#3", "192.168.59.1", "255.255.255.0", "2001:0db8:0000:0000:0000:0000:0000:0000", 0,
         "00:00:00:00:00:00", HostNetworkInterfaceStatus_Down, HostNetworkInterfaceType_Bridged},
        {"wide", "192.168.56.1", "255.255.255.0", "2001:0db8:0000:0000:0000:0000:0000:0001", 128,
         "00:00:00:00:00:00", HostNetworkInterfaceStatus_Up, HostNetworkInterfaceType_Bridged},
        // From 200 on the third byte's carry goes into the last one.
        {"net200", "192.168.0.2", "255.255.255.0", "", 0, "00:00:00:00:00:00", HostNetworkInterfaceStatus_Up,
         HostNetworkInterfaceType_Bridged},
        {"quilnet3", "192.168.59.1", "255.255.255.0", "", 0, "00:00:00:00:00:00", HostNetworkInterfaceStatus_Up,
         HostNetworkInterfaceType_HostOnly},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        ComPtr<IHostNetworkInterface> pIf = byName(c.pszName);
        ASSERT_TRUE(pIf);
        EXPECT_EQ(c.pszIPv4, text(pIf, &IHostNetworkInterface::get_IPAddress));
        EXPECT_EQ(c.pszMask, text(pIf, &IHostNetworkInterface::get_NetworkMask));
        EXPECT_EQ(c.pszIPv6, text(pIf, &IHostNetworkInterface::get_IPV6Address));
        EXPECT_EQ(c.pszMac, text(pIf, &IHostNetworkInterface::get_HardwareAddress));
        EXPECT_EQ(std::string("HostInterfaceNetworking-") + c.pszName,
                  text(pIf, &IHostNetworkInterface::get_NetworkName));
        // No row expects 99, so a getter that succeeds without writing its result is caught. The
        // enum variables below start from unexpected values for the same reason.
        ULONG cPrefix = 99;
        EXPECT_EQ(S_OK, pIf->get_IPV6NetworkMaskPrefixLength(&cPrefix));
        EXPECT_EQ(c.cPrefix6, cPrefix);
        HostNetworkInterfaceStatus enmStatus = HostNetworkInterfaceStatus_Unknown;
        EXPECT_EQ(S_OK, pIf->get_Status(&enmStatus));
        EXPECT_EQ(c.enmStatus, enmStatus);
        HostNetworkInterfaceType enmType = HostNetworkInterfaceType_Null;
        EXPECT_EQ(S_OK, pIf->get_InterfaceType(&enmType));
        EXPECT_EQ(c.enmType, enmType);
        HostNetworkInterfaceMediumType enmMedium = HostNetworkInterfaceMediumType_Unknown;
        EXPECT_EQ(S_OK, pIf->get_MediumType(&enmMedium));
        EXPECT_EQ(HostNetworkInterfaceMediumType_Ethernet, enmMedium);
        // Starts as TRUE, the opposite of what is expected, and is set back before the second
        // getter.
        BOOL f = TRUE;
        EXPECT_EQ(S_OK, pIf->get_DhcpEnabled(&f));
        EXPECT_FALSE(f);
        f = TRUE;
        EXPECT_EQ(S_OK, pIf->get_IPV6Supported(&f));
        EXPECT_FALSE(f);
    }

    com::SafeIfaceArray<IHostNetworkInterface> hostOnly;
    ASSERT_EQ(S_OK, m_pHost->FindHostNetworkInterfacesOfType(HostNetworkInterfaceType_HostOnly,
                                                              hostOnly.outParam()));
    ASSERT_EQ(1u, hostOnly.size());
    EXPECT_EQ("quilnet3", text(hostOnly[0], &IHostNetworkInterface::get_Name));
    ComPtr<IHostNetworkInterface> pNone;
    // The table does hold a link named lo; lookups by name skip the loopback just as the listing
    // does.
    EXPECT_EQ(E_INVALIDARG, m_pHost->FindHostNetworkInterfaceByName(com::Bstr("lo").raw(), pNone.asOutParam()));
    EXPECT_EQ("The host network interface with the given name could not be found", lastErrorText());
}

TEST_F(NetIfTest, IdsAndTheirSpellings)
{
    com::Utf8Str const strId = hostNetIfIdOfName("eth0").toString();
    EXPECT_EQ(strId, hostNetIfIdOfName("eth0").toString()) << "stable";
    EXPECT_NE(strId, hostNetIfIdOfName("eth1").toString());
    // Index 14 is the first digit of the third group (eight digits, hyphen, four digits, hyphen),
    // where a UUID keeps its version. Version 5 is the one made by hashing a name with SHA-1.
    EXPECT_EQ('5', strId.c_str()[14]) << "a name-based UUID";

    ComPtr<IHostNetworkInterface> pIf;
    ASSERT_EQ(S_OK, m_pHost->FindHostNetworkInterfaceById(com::Bstr(strId).raw(), pIf.asOutParam()));
    EXPECT_EQ("eth0", text(pIf, &IHostNetworkInterface::get_Name));

    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    std::string strUpper = strId.c_str();
    for (char &ch : strUpper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The lookup compares spellings exactly: only the lower-case form without braces, as toString
    // writes it, finds the interface.
    for (const std::string &strOther : {strUpper, "{" + std::string(strId.c_str()) + "}"})
    {
        EXPECT_EQ(E_INVALIDARG, m_pHost->FindHostNetworkInterfaceById(com::Bstr(strOther.c_str()).raw(),
                                                                      pIf.asOutParam()));
        EXPECT_EQ("The host network interface with the given GUID could not be found", lastErrorText());
    }

    ComPtr<IProgress> pProgress;
    // Well formed but matching no link, so the removal fails because the interface is unknown and
    // not because the text cannot be read.
    const char *const pszUnknown = "0a1b2c3d-0000-4000-8000-000000000001";
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND,
              m_pHost->RemoveHostOnlyNetworkInterface(com::Bstr(pszUnknown).raw(), pProgress.asOutParam()));
    EXPECT_EQ(std::string("Host network interface with UUID {") + pszUnknown + "} does not exist", lastErrorText());
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND,
              m_pHost->RemoveHostOnlyNetworkInterface(com::Bstr("").raw(), pProgress.asOutParam()));
    EXPECT_EQ("Host network interface with UUID {00000000-0000-0000-0000-000000000000} does not exist",
              lastErrorText());
    // An unknown id is refused in this process, before a helper is needed.
    EXPECT_EQ(0, m_launcher.m_cLaunches.load());
}

TEST(NetIfPickerTest, NeverProposesAnOccupiedNetwork)
{
    netif::LinkTable table;
    // inet_pton stores the address in network byte order, so the results below go through ntohl
    // before their bytes are examined.
    auto const fnAddress = [](const char *pszAddress, unsigned cPrefix) {
        netif::LinkAddress4 addr;
        inet_pton(AF_INET, pszAddress, &addr.u32Address);
        addr.cPrefix = cPrefix;
        return addr;
    };
    netif::LinkRecord link;
    link.strName = "eth0";
    link.addresses4 = {fnAddress("192.168.0.77", 17), fnAddress("192.168.200.5", 24), fnAddress("192.168.201.9", 32),
                       fnAddress("10.0.0.1", 8)};
    table.links.push_back(link);
    std::set<unsigned> seen;
    // The pick is random, hence the many rounds. 127 networks are free (128 to 255 without 200);
    // if all are equally likely, the chance that 3000 draws miss a given one is below one in a
    // billion.
    for (int i = 0; i < 3000; ++i)
    {
        uint32_t u32Network = 0, u32Mask = 0;
        ASSERT_EQ(S_OK, netif::QuilNetCfgPickHostOnlyNetwork(table, u32Network, u32Mask));
        uint32_t const uHost = ntohl(u32Network);
        // 0xc0a8 is 192.168. The comparison mask skips the third byte, so this also demands that
        // the last byte is zero.
        ASSERT_EQ(0xc0a80000u, uHost & 0xffff00ffu);
        unsigned const uX = (uHost >> 8) & 0xff;
        EXPECT_GE(uX, 128u) << "inside 192.168.0.0/17";
        EXPECT_NE(200u, uX);
        EXPECT_EQ(0xffffff00u, ntohl(u32Mask));
        seen.insert(uX);
    }
    EXPECT_TRUE(seen.count(201)) << "a /32 address holds no network";
    EXPECT_TRUE(seen.count(255)) << "the whole range is drawn";

    // A /16 covers all 256 candidates, so the pick has to fail instead of searching on.
    table.links[0].addresses4 = {fnAddress("192.168.1.1", 16)};
    uint32_t u32Network = 0, u32Mask = 0;
    EXPECT_EQ(static_cast<HRESULT>(0x80071004), netif::QuilNetCfgPickHostOnlyNetwork(table, u32Network, u32Mask));
}

} // namespace
} // namespace netiftest

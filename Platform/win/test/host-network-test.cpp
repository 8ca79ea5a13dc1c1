// The host network configuration: adapters found by the GUID of their interface name, their
// bind names, the wireless question from a table and from /sys/class/net.
#include <win/host-network.h>

#include <rt/utf16.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace hostnettest {

bool sameGuid(const RTUUIDVALUE &a, const RTUUIDVALUE &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

struct NetCfgFree
{
    void operator()(QuilNetCfg *p) const { QuilNetCfgWinFreeINetCfg(p, false); }
};

/** The bind name of the adapter with that GUID; empty when there is none. */
std::string bindNameOf(const RTUUIDVALUE &rGuid, const RTUUIDVALUE &rClass = GUID_DEVCLASS_NET)
{
    QuilNetCfg *pRaw = nullptr;
    EXPECT_EQ(S_OK, QuilNetCfgWinQueryINetCfg(&pRaw, false, u"Quillstone", 10, nullptr));
    std::unique_ptr<QuilNetCfg, NetCfgFree> pNetCfg(pRaw);
    QuilNetCfgComponent *pComponent = nullptr;
    if (QuilNetCfgWinGetComponentByGuid(pNetCfg.get(), rClass, rGuid, &pComponent) != S_OK)
    {
        EXPECT_EQ(nullptr, pComponent);
        return "";
    }
    char16_t *pwsz = nullptr;
    EXPECT_EQ(S_OK, QuilNetCfgWinGetBindName(pComponent, &pwsz));
    std::string strName;
    for (const char16_t *pwc = pwsz; *pwc; pwc++)
        strName += static_cast<char>(*pwc);
    RTUtf16Free(pwsz);
    return strName;
}

TEST(HostNetworkTest, InterfaceGuidsAreNameBased)
{
    RTUUIDVALUE const eth0 = QuilHostNetInterfaceGuid("eth0");
    EXPECT_TRUE(sameGuid(eth0, QuilHostNetInterfaceGuid("eth0")));
    EXPECT_FALSE(sameGuid(eth0, QuilHostNetInterfaceGuid("eth1")));
    EXPECT_EQ(0x5000, eth0.u16TimeHiAndVersion & 0xf000);     // version 5
    EXPECT_EQ(0x80, eth0.u8ClockSeqHiAndReserved & 0xc0);     // the standard variant
}

TEST(HostNetworkTest, AdaptersOfATable)
{
    std::vector<QuilHostNetTestInterface> const table = {{"eth0", false, false}, {"wlan0", true, false},
                                                         {"broken0", false, true}};
    QuilHostNetSetTestTable(&table);
    EXPECT_EQ("wlan0", bindNameOf(QuilHostNetInterfaceGuid("wlan0")));
    EXPECT_EQ("", bindNameOf(QuilHostNetInterfaceGuid("eth7")));
    EXPECT_EQ("", bindNameOf(QuilHostNetInterfaceGuid("eth0"), QuilHostNetInterfaceGuid("not-a-class")));

    struct Case
    {
        const char *pszName;
        HRESULT hrc;
        bool fWireless;
    } const aCases[] = {{"eth0", S_OK, false}, {"wlan0", S_OK, true}, {"broken0", E_FAIL, false}, {"eth7", E_FAIL, false}};
    for (Case const &c : aCases)
    {
        bool fWireless = true;
        EXPECT_EQ(c.hrc, QuilHostNetIsWireless(c.pszName, &fWireless)) << c.pszName;
        EXPECT_EQ(c.fWireless, fWireless) << c.pszName;
    }
    QuilHostNetSetTestTable(nullptr);
}

TEST(HostNetworkTest, WirelessFromSysfs)
{
    // The loopback interface exists everywhere and is never wireless; a missing one cannot be asked.
    bool fWireless = true;
    EXPECT_EQ(S_OK, QuilHostNetIsWireless("lo", &fWireless));
    EXPECT_FALSE(fWireless);
    EXPECT_EQ(E_FAIL, QuilHostNetIsWireless("no-such-if0", &fWireless));
    EXPECT_EQ("lo", bindNameOf(QuilHostNetInterfaceGuid("lo")));
}

} // namespace hostnettest

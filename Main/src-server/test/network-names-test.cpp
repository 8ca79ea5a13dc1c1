// The root object's lists of the internal networks and generic drivers that the registered
// machines' network adapters name, with machines loaded from settings files.
#include "registry-fixture.h"

#include <glue/safearray.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/** What one adapter slot of a fixture names. */
struct NicNames
{
    uint32_t ulSlot;
    const char *pszInternal;
    const char *pszGeneric;
};

class NetworkNamesTest : public RegistryTest
{
protected:
    /** A machine file whose adapters name these networks and drivers; fBadMac makes it inaccessible. */
    std::string writeMachine(const char *pszName, const com::Guid &id, const std::vector<NicNames> &nics,
                             bool fBadMac = false)
    {
        settings::NetworkAdaptersList llNics;
        for (NicNames const &rNames : nics)
        {
            settings::NetworkAdapter &nic = llNics.emplace_back();
            nic.ulSlot = rNames.ulSlot;
            nic.type = NetworkAdapterType_I82540EM;
            nic.strMACAddress = com::Utf8StrFmt("0800270000%02X", rNames.ulSlot * 2);
            nic.strInternalNetworkName = rNames.pszInternal;
            nic.strGenericDriver = rNames.pszGeneric;
            // Attached to the internal network it names, else to nothing (a driver is read all
            // the same; attaching gives an adapter without an internal network "intnet").
            nic.mode = *rNames.pszInternal ? NetworkAttachmentType_Internal : NetworkAttachmentType_Null;
        }
        if (fBadMac)
            llNics.back().strMACAddress = "0800270000"; // fails the load
        std::string const strPath = (m_base / "vms" / pszName / (std::string(pszName) + ".quil")).string();
        writeMachineFile(strPath, id, pszName, {}, llNics);
        return strPath;
    }
    std::vector<std::string> list(HRESULT (IQuillstone::*pfnGet)(SAFEARRAY **))
    {
        com::SafeArray<BSTR> aNames;
        EXPECT_EQ((static_cast<IQuillstone *>(m_pRoot)->*pfnGet)(aNames.outParam()), S_OK);
        std::vector<std::string> names;
        for (size_t i = 0; i < aNames.size(); ++i)
            names.push_back(str(com::Bstr(aNames[i])));
        return names;
    }
};

TEST_F(NetworkNamesTest, AdaptersOfAccessibleMachinesInTheFirstFourSlots)
{
    com::Guid const idA("51111111-2222-4333-8444-555555555555");
    com::Guid const idB("52222222-2222-4333-8444-555555555555");
    com::Guid const idHidden("53333333-2222-4333-8444-555555555555");
    std::string const strA = writeMachine("A", idA,
                                          {{0, "lab", "VDE"},
                                           {1, "", ""}, // names nothing
                                           {2, "Lab", "vde"},
                                           {3, "", "UDPTunnel"},
                                           {4, "fifth", "fifth"}, // beyond the fourth slot
                                           {7, "last", "last"}});
    std::string const strB = writeMachine("B", idB, {{0, "", ""}, {1, "", "VDE"}, {3, "lab", ""}, {5, "sixth", ""}});
    std::string const strHidden = writeMachine("Hidden", idHidden, {{0, "hidden", "hidden"}, {1, "", ""}}, true);
    writeGlobalFile({{idA, strA.c_str()}, {idHidden, strHidden.c_str()}, {idB, strB.c_str()}});
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();

    ComPtr<IMachine> pHidden;
    ASSERT_EQ(find(idHidden.toString().c_str(), pHidden), S_OK);
    BOOL fAccessible = TRUE;
    ASSERT_EQ(pHidden->get_Accessible(&fAccessible), S_OK);
    ASSERT_FALSE(fAccessible);

    // Upper case first; each name once; "", the inaccessible machine's and later slots' names left out.
    EXPECT_EQ(list(&IQuillstone::get_InternalNetworks), (std::vector<std::string>{"Lab", "lab"}));
    EXPECT_EQ(list(&IQuillstone::get_GenericNetworkDrivers), (std::vector<std::string>{"UDPTunnel", "VDE", "vde"}));
}

} // namespace

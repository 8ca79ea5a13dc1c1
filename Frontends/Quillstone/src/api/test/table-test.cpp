// The generated family as a whole: which classes exist and how many methods of each kind.
#include "QuilGuiWrapperTable.h"
#include "QuilGuiWrappers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

namespace {

const quilguitable::CLASS *find(const char *pszName)
{
    for (const auto &cls : quilguitable::g_aClasses)
        if (!std::strcmp(cls.pszName, pszName))
            return &cls;
    return nullptr;
}

} // namespace

TEST(WrapperTable, TheClassesAreOnePerInterfaceWithoutTheInternalOnes)
{
    static const std::set<std::string> s_expected = {
        "CAdditionsFacility", "CAdditionsStateChangedEvent", "CAppliance", "CAudioAdapter", "CBIOSSettings",
        "CBandwidthControl", "CBandwidthGroup", "CBandwidthGroupChangedEvent", "CCPUChangedEvent",
        "CCPUExecutionCapChangedEvent", "CCanShowWindowEvent", "CConsole", "CDHCPServer", "CDisplay", "CEvent",
        "CEventListener", "CEventSource", "CEventSourceChangedEvent", "CExtPack", "CExtPackBase", "CExtPackFile",
        "CExtPackManager", "CExtPackPlugIn", "CExtraDataCanChangeEvent", "CExtraDataChangedEvent", "CFramebuffer",
        "CFramebufferOverlay", "CGuest", "CGuestDirEntry", "CGuestKeyboardEvent", "CGuestMonitorChangedEvent",
        "CGuestMouseEvent", "CGuestOSType", "CGuestPropertyChangedEvent", "CHost", "CHostNetworkInterface",
        "CHostPciDevicePlugEvent", "CHostUSBDevice", "CHostUSBDeviceFilter", "CKeyboard", "CKeyboardLedsChangedEvent",
        "CMachine", "CMachineDataChangedEvent", "CMachineDebugger", "CMachineEvent", "CMachineRegisteredEvent",
        "CMachineStateChangedEvent", "CMedium", "CMediumAttachment", "CMediumChangedEvent", "CMediumFormat",
        "CMediumRegisteredEvent", "CMouse", "CMouseCapabilityChangedEvent", "CMousePointerShapeChangedEvent",
        "CNATEngine", "CNATRedirectEvent", "CNetworkAdapter", "CNetworkAdapterChangedEvent", "CParallelPort",
        "CParallelPortChangedEvent", "CPciAddress", "CPciDeviceAttachment", "CPerformanceCollector",
        "CPerformanceMetric", "CProgress", "CQRDEServer", "CQRDEServerChangedEvent", "CQRDEServerInfo",
        "CQRDEServerInfoChangedEvent", "CQuilSVCAvailabilityChangedEvent", "CQuillstone", "CQuillstoneClient",
        "CQuillstoneErrorInfo", "CReusableEvent", "CRuntimeErrorEvent", "CSerialPort", "CSerialPortChangedEvent",
        "CSession", "CSessionStateChangedEvent", "CSharedFolder", "CSharedFolderChangedEvent", "CShowWindowEvent",
        "CSnapshot", "CSnapshotChangedEvent", "CSnapshotDeletedEvent", "CSnapshotEvent", "CSnapshotTakenEvent",
        "CStateChangedEvent", "CStorageController", "CStorageControllerChangedEvent", "CStorageDeviceChangedEvent",
        "CSystemProperties", "CUSBController", "CUSBControllerChangedEvent", "CUSBDevice", "CUSBDeviceFilter",
        "CUSBDeviceStateChangedEvent", "CUnknown", "CVFSExplorer", "CVetoEvent", "CVirtualSystemDescription"};
    ASSERT_EQ(s_expected.size(), 102u);
    std::set<std::string> actual;
    for (const auto &cls : quilguitable::g_aClasses)
        actual.insert(cls.pszName);
    EXPECT_EQ(actual, s_expected);
}

TEST(WrapperTable, MethodsCoverTheBasesInSlotOrder)
{
    struct Case
    {
        const char *pszClass;
        unsigned cMethods;
        const char *pszFirst;
        const char *pszLast;
    };
    static const Case s_aCases[] = {
        {"CMachine", 162, "GetParent", nullptr},
        {"CHostUSBDevice", 13, nullptr, "GetState"},
        {"CNATRedirectEvent", 14, "GetType", nullptr},
        {"CAdditionsStateChangedEvent", 5, "GetType", nullptr},
        // The platform's error interface is not repeated: only the five getters of its own.
        {"CQuillstoneErrorInfo", 5, "GetResultCode", "GetNext"},
        {"CUnknown", 0, nullptr, nullptr},
    };
    for (const Case &c : s_aCases)
    {
        SCOPED_TRACE(c.pszClass);
        const quilguitable::CLASS *pClass = find(c.pszClass);
        ASSERT_NE(pClass, nullptr);
        EXPECT_EQ(pClass->cMethods, c.cMethods);
        if (c.pszFirst)
        {
            EXPECT_STREQ(pClass->paMethods[0].pszName, c.pszFirst);
        }
        if (c.pszLast)
        {
            EXPECT_STREQ(pClass->paMethods[pClass->cMethods - 1].pszName, c.pszLast);
        }
    }
}

TEST(WrapperTable, InterfaceResultsAndArrayMethodsAreCountedAsTheFamiliesSay)
{
    unsigned cInterfaceResults = 0, cClassesWithThem = 0, cArrays = 0;
    for (const auto &cls : quilguitable::g_aClasses)
    {
        // The error interface's own Next is its record's business, not the family's.
        bool const fErrorInfo = !std::strcmp(cls.pszName, "CQuillstoneErrorInfo");
        unsigned cHere = 0;
        for (unsigned i = 0; i < cls.cMethods; ++i)
        {
            cHere += cls.paMethods[i].fInterfaceResult && !fErrorInfo;
            cArrays += cls.paMethods[i].fArray;
        }
        cInterfaceResults += cHere;
        cClassesWithThem += cHere > 0;
    }
    EXPECT_EQ(cInterfaceResults, 168u);
    EXPECT_EQ(cClassesWithThem, 70u);
    EXPECT_EQ(cArrays, 94u);
}

// Ids of machines and devices are taken by value where the callers pass them so; other
// strings by const reference.

static_assert(std::is_same_v<decltype(&CMachine::SetHardwareUUID), void (CMachine::*)(QString) const>);
static_assert(std::is_same_v<decltype(&CConsole::AttachUSBDevice), void (CConsole::*)(QString) const>);
static_assert(std::is_same_v<decltype(&CMedium::GetSnapshotIds), QVector<QString> (CMedium::*)(QString) const>);
static_assert(std::is_same_v<decltype(&CQuillstone::GetGuestOSType), CGuestOSType (CQuillstone::*)(QString) const>);
static_assert(std::is_same_v<decltype(&CConsole::DeleteSnapshotRange), CProgress (CConsole::*)(QString, QString) const>);
static_assert(std::is_same_v<decltype(&CQuillstone::FindMachine), CMachine (CQuillstone::*)(const QString &) const>);
static_assert(std::is_same_v<decltype(&CMachine::SetName), void (CMachine::*)(const QString &) const>);
static_assert(std::is_same_v<std::underlying_type_t<KMachineState>, int32_t>);

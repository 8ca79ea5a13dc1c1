// The generated summary against the counts, slots, event types and values that the API's
// definition states.
#include "slot-checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

const std::vector<SlotRow> g_aEventSlots = {
    {7, "get", "Type"}, {8, "get", "Source"}, {9, "get", "Waitable"},
    {10, "method", "SetProcessed"}, {11, "method", "WaitProcessed"},
};

TEST(ApiSummaryTest, RootObjectHasFortyMembersInSlotOrder)
{
    const auto &iface = summary().interfaces.at("IQuillstone");
    EXPECT_EQ(iface.base, "IDispatch");
    EXPECT_EQ(iface.cOwn, 40);
    EXPECT_EQ(iface.cTotal, 40);
    expectSlots("IQuillstone", {
        {7, "get", "Version"}, {8, "get", "Revision"}, {9, "get", "PackageType"},
        {10, "get", "APIVersion"}, {11, "get", "HomeFolder"}, {12, "get", "SettingsFilePath"},
        {13, "get", "Host"}, {14, "get", "SystemProperties"}, {15, "get", "Machines"},
        {16, "get", "HardDisks"}, {17, "get", "DVDImages"}, {18, "get", "FloppyImages"},
        {19, "get", "ProgressOperations"}, {20, "get", "GuestOSTypes"}, {21, "get", "SharedFolders"},
        {22, "get", "PerformanceCollector"}, {23, "get", "DHCPServers"}, {24, "get", "EventSource"},
        {25, "get", "ExtensionPackManager"}, {26, "get", "InternalNetworks"},
        {27, "get", "GenericNetworkDrivers"}, {28, "method", "ComposeMachineFilename"},
        {29, "method", "CreateMachine"}, {30, "method", "OpenMachine"},
        {31, "method", "RegisterMachine"}, {32, "method", "FindMachine"},
        {33, "method", "CreateAppliance"}, {34, "method", "CreateHardDisk"},
        {35, "method", "OpenMedium"}, {36, "method", "FindMedium"},
        {37, "method", "GetGuestOSType"}, {38, "method", "CreateSharedFolder"},
        {39, "method", "RemoveSharedFolder"}, {40, "method", "GetExtraDataKeys"},
        {41, "method", "GetExtraData"}, {42, "method", "SetExtraData"},
        {43, "method", "CreateDHCPServer"}, {44, "method", "FindDHCPServerByNetworkName"},
        {45, "method", "RemoveDHCPServer"}, {46, "method", "CheckFirmwarePresent"},
    });
    EXPECT_EQ(iface.slots.rbegin()->first, 46);
}

TEST(ApiSummaryTest, ErrorInfoExtendsThePlatformErrorObject)
{
    const auto &base = summary().interfaces.at("IErrorInfo");
    EXPECT_TRUE(base.fPlatform);
    EXPECT_EQ(base.base, "IUnknown");
    EXPECT_EQ(base.cOwn, 5);
    expectSlots("IErrorInfo", {{3, "method", "GetGUID"}, {4, "method", "GetSource"},
                               {5, "method", "GetDescription"}, {6, "method", "GetHelpFile"},
                               {7, "method", "GetHelpContext"}});

    const auto &ext = summary().interfaces.at("IQuillstoneErrorInfo");
    EXPECT_FALSE(ext.fPlatform);
    EXPECT_EQ(ext.base, "IErrorInfo");
    EXPECT_EQ(ext.cOwn, 5);
    EXPECT_EQ(ext.cTotal, 10);
    expectSlots("IQuillstoneErrorInfo", {{8, "get", "ResultCode"}, {9, "get", "InterfaceID"},
                                         {10, "get", "Component"}, {11, "get", "Text"},
                                         {12, "get", "Next"}});
    EXPECT_EQ(ext.slots.begin()->first, 3);
    EXPECT_EQ(ext.slots.rbegin()->first, 12);
}

TEST(ApiSummaryTest, EventMachineryInterfaces)
{
    struct Row
    {
        const char *pszInterface;
        const char *pszBase;
        int cTotal; // as the wrapper classes count them, base members included
        std::vector<SlotRow> ownSlots;
    } const aRows[] = {
        {"IEventSource", "IDispatch", 7,
         {{7, "method", "CreateListener"}, {8, "method", "CreateAggregator"},
          {9, "method", "RegisterListener"}, {10, "method", "UnregisterListener"},
          {11, "method", "FireEvent"}, {12, "method", "GetEvent"}, {13, "method", "EventProcessed"}}},
        {"IEventListener", "IDispatch", 1, {{7, "method", "HandleEvent"}}},
        {"IEvent", "IDispatch", 5, g_aEventSlots},
        {"IReusableEvent", "IEvent", 7, {{12, "get", "Generation"}, {13, "method", "Reuse"}}},
        {"IMachineEvent", "IEvent", 6, {{12, "get", "MachineId"}}},
        {"ISnapshotEvent", "IMachineEvent", 7, {{12, "get", "MachineId"}, {13, "get", "SnapshotId"}}},
        {"IVetoEvent", "IEvent", 8,
         {{12, "method", "AddVeto"}, {13, "method", "IsVetoed"}, {14, "method", "GetVetos"}}},
    };
    int cMethods = 0;
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(row.pszInterface);
        const auto &iface = summary().interfaces.at(row.pszInterface);
        EXPECT_EQ(iface.base, row.pszBase);
        EXPECT_EQ(iface.cTotal, row.cTotal);
        EXPECT_EQ(static_cast<int>(iface.slots.size()), row.cTotal);
        expectSlots(row.pszInterface, row.ownSlots);
        if (std::string(row.pszBase) != "IDispatch")
            expectSlots(row.pszInterface, g_aEventSlots);
        cMethods += iface.cTotal;
    }
    EXPECT_EQ(cMethods, 41); // the seven wrapper classes' 31 methods and 10 more
}

struct EventRow
{
    int type;
    const char *pszTypeName;
    const char *pszInterface;
    const char *pszBase;
    bool fWaitable;
    std::vector<const char *> own; // own attributes in slot order
};

const std::vector<EventRow> g_aEvents = {
    {32, "OnMachineStateChanged", "IMachineStateChangedEvent", "IMachineEvent", false, {"State"}},
    {33, "OnMachineDataChanged", "IMachineDataChangedEvent", "IMachineEvent", false, {"Temporary"}},
    {34, "OnExtraDataChanged", "IExtraDataChangedEvent", "IEvent", false, {"MachineId", "Key", "Value"}},
    {35, "OnExtraDataCanChange", "IExtraDataCanChangeEvent", "IVetoEvent", true, {"MachineId", "Key", "Value"}},
    {36, "OnMediumRegistered", "IMediumRegisteredEvent", "IEvent", false, {"MediumId", "MediumType", "Registered"}},
    {37, "OnMachineRegistered", "IMachineRegisteredEvent", "IMachineEvent", false, {"Registered"}},
    {38, "OnSessionStateChanged", "ISessionStateChangedEvent", "IMachineEvent", false, {"State"}},
    {39, "OnSnapshotTaken", "ISnapshotTakenEvent", "ISnapshotEvent", false, {}},
    {40, "OnSnapshotDeleted", "ISnapshotDeletedEvent", "ISnapshotEvent", false, {}},
    {41, "OnSnapshotChanged", "ISnapshotChangedEvent", "ISnapshotEvent", false, {}},
    {42, "OnGuestPropertyChanged", "IGuestPropertyChangedEvent", "IMachineEvent", false, {"Name", "Value", "Flags"}},
    {43, "OnMousePointerShapeChanged", "IMousePointerShapeChangedEvent", "IEvent", false,
     {"Visible", "Alpha", "Xhot", "Yhot", "Width", "Height", "Shape"}},
    {44, "OnMouseCapabilityChanged", "IMouseCapabilityChangedEvent", "IEvent", false,
     {"SupportsAbsolute", "SupportsRelative", "NeedsHostCursor"}},
    {45, "OnKeyboardLedsChanged", "IKeyboardLedsChangedEvent", "IEvent", false, {"NumLock", "CapsLock", "ScrollLock"}},
    {46, "OnStateChanged", "IStateChangedEvent", "IEvent", false, {"State"}},
    {47, "OnAdditionsStateChanged", "IAdditionsStateChangedEvent", "IEvent", false, {}},
    {48, "OnNetworkAdapterChanged", "INetworkAdapterChangedEvent", "IEvent", false, {"NetworkAdapter"}},
    {49, "OnSerialPortChanged", "ISerialPortChangedEvent", "IEvent", false, {"SerialPort"}},
    {50, "OnParallelPortChanged", "IParallelPortChangedEvent", "IEvent", false, {"ParallelPort"}},
    {51, "OnStorageControllerChanged", "IStorageControllerChangedEvent", "IEvent", false, {}},
    {52, "OnMediumChanged", "IMediumChangedEvent", "IEvent", false, {"MediumAttachment"}},
    {53, "OnQRDEServerChanged", "IQRDEServerChangedEvent", "IEvent", false, {}},
    {54, "OnUSBControllerChanged", "IUSBControllerChangedEvent", "IEvent", false, {}},
    {55, "OnUSBDeviceStateChanged", "IUSBDeviceStateChangedEvent", "IEvent", false, {"Device", "Attached", "Error"}},
    {56, "OnSharedFolderChanged", "ISharedFolderChangedEvent", "IEvent", false, {"Scope"}},
    {57, "OnRuntimeError", "IRuntimeErrorEvent", "IEvent", false, {"Fatal", "Id", "Message"}},
    {58, "OnCanShowWindow", "ICanShowWindowEvent", "IVetoEvent", true, {}},
    {59, "OnShowWindow", "IShowWindowEvent", "IEvent", false, {"WinId", "WinId"}},
    {60, "OnCPUChanged", "ICPUChangedEvent", "IEvent", false, {"Cpu", "Add"}},
    {61, "OnQRDEServerInfoChanged", "IQRDEServerInfoChangedEvent", "IEvent", false, {}},
    {62, "OnEventSourceChanged", "IEventSourceChangedEvent", "IEvent", true, {"Listener", "Add"}},
    {63, "OnCPUExecutionCapChanged", "ICPUExecutionCapChangedEvent", "IEvent", false, {"ExecutionCap"}},
    {64, "OnGuestKeyboard", "IGuestKeyboardEvent", "IEvent", false, {"Scancodes"}},
    {65, "OnGuestMouse", "IGuestMouseEvent", "IReusableEvent", false, {"Absolute", "X", "Y", "Z", "W", "Buttons"}},
    {66, "OnNATRedirect", "INATRedirectEvent", "IMachineEvent", false,
     {"Slot", "Remove", "Name", "Proto", "HostIP", "HostPort", "GuestIp", "GuestPort"}},
    {67, "OnHostPciDevicePlug", "IHostPciDevicePlugEvent", "IMachineEvent", true,
     {"Plugged", "Success", "Attachment", "Message"}},
    {68, "OnQuilSVCAvailabilityChanged", "IQuilSVCAvailabilityChangedEvent", "IEvent", false, {"Available"}},
    {69, "OnBandwidthGroupChanged", "IBandwidthGroupChangedEvent", "IEvent", false, {"BandwidthGroup"}},
    {70, "OnGuestMonitorChanged", "IGuestMonitorChangedEvent", "IEvent", false,
     {"ChangeType", "ScreenId", "OriginX", "OriginY", "Width", "Height"}},
    {71, "OnStorageDeviceChanged", "IStorageDeviceChangedEvent", "IEvent", false, {"StorageDevice", "Removed"}},
};

TEST(ApiSummaryTest, FortyEventInterfacesWithTheirTypesBasesAndMembers)
{
    ASSERT_EQ(summary().events.size(), 40u);
    const auto &eventTypes = summary().enums.at("QuilEventType");
    int cMethods = 0;
    for (const EventRow &row : g_aEvents)
    {
        SCOPED_TRACE(row.pszInterface);
        ASSERT_TRUE(summary().events.count(row.pszInterface));
        const auto &event = summary().events.at(row.pszInterface);
        EXPECT_EQ(event.type, row.type);
        EXPECT_EQ(event.typeName, row.pszTypeName);
        EXPECT_EQ(eventTypes.at(row.pszTypeName), row.type);
        EXPECT_EQ(event.fWaitable, row.fWaitable);

        const auto &iface = summary().interfaces.at(row.pszInterface);
        const auto &base = summary().interfaces.at(row.pszBase);
        EXPECT_EQ(iface.base, row.pszBase);
        EXPECT_EQ(iface.cOwn, static_cast<int>(row.own.size()));
        EXPECT_EQ(iface.cTotal, base.cTotal + iface.cOwn);
        expectSlots(row.pszInterface, g_aEventSlots);
        // The base's members come first, then the own ones.
        for (const auto &[iSlot, slot] : base.slots)
            EXPECT_EQ(iface.slots.at(iSlot).member, slot.member);
        int iSlot = 7 + base.cTotal;
        for (const char *pszMember : row.own)
        {
            ASSERT_TRUE(iface.slots.count(iSlot)) << iSlot;
            EXPECT_EQ(iface.slots.at(iSlot).member, pszMember) << iSlot;
            EXPECT_EQ(iface.slots.at(iSlot).declaredIn, row.pszInterface);
            ++iSlot;
        }
        cMethods += iface.cTotal;
    }
    // 244 methods with scalar, string and enumeration values and 54 with interfaces or arrays.
    EXPECT_EQ(cMethods, 298);
}

TEST(ApiSummaryTest, EventSlotsTheWrappersQuote)
{
    expectSlots("ISnapshotTakenEvent", {{12, "get", "MachineId"}, {13, "get", "SnapshotId"}});
    expectSlots("IExtraDataCanChangeEvent", {{12, "method", "AddVeto"}, {13, "method", "IsVetoed"},
                                             {14, "method", "GetVetos"}, {15, "get", "MachineId"},
                                             {16, "get", "Key"}, {17, "get", "Value"}});
    expectSlots("IGuestMouseEvent", {{12, "get", "Generation"}, {13, "method", "Reuse"},
                                     {14, "get", "Absolute"}, {19, "get", "Buttons"}});
    expectSlots("IShowWindowEvent", {{12, "get", "WinId"}, {13, "put", "WinId"}});

    // From five methods (no own members on IEvent) to fourteen (the NAT redirect event).
    int cSmallest = 0;
    for (const EventRow &row : g_aEvents)
    {
        const int cTotal = summary().interfaces.at(row.pszInterface).cTotal;
        EXPECT_GE(cTotal, 5) << row.pszInterface;
        EXPECT_LE(cTotal, 14) << row.pszInterface;
        cSmallest += cTotal == 5;
    }
    EXPECT_EQ(cSmallest, 5);
    EXPECT_EQ(summary().interfaces.at("INATRedirectEvent").cTotal, 14);
}

TEST(ApiSummaryTest, SessionInterfaces)
{
    EXPECT_EQ(summary().interfaces.at("ISession").cOwn, 5);
    expectSlots("ISession", {{7, "get", "State"}, {8, "get", "Type"}, {9, "get", "Machine"},
                             {10, "get", "Console"}, {11, "method", "UnlockMachine"}});

    const auto &control = summary().interfaces.at("IInternalSessionControl");
    EXPECT_EQ(control.cOwn, 24);
    EXPECT_EQ(control.cTotal, 24);
    const char *const apszMembers[] = {
        "GetPID", "GetRemoteConsole", "AssignMachine", "AssignRemoteMachine", "UpdateMachineState",
        "Uninitialize", "OnNetworkAdapterChange", "OnSerialPortChange", "OnParallelPortChange",
        "OnStorageControllerChange", "OnMediumChange", "OnStorageDeviceChange", "OnCPUChange",
        "OnCPUExecutionCapChange", "OnQRDEServerChange", "OnUSBControllerChange",
        "OnSharedFolderChange", "OnUSBDeviceAttach", "OnUSBDeviceDetach", "OnShowWindow",
        "OnBandwidthGroupChange", "AccessGuestProperty", "EnumerateGuestProperties",
        "OnlineMergeMedium"};
    std::vector<SlotRow> rows;
    int iSlot = 7;
    for (const char *pszMember : apszMembers)
        rows.push_back({iSlot++, "method", pszMember});
    expectSlots("IInternalSessionControl", rows);
    EXPECT_EQ(control.slots.rbegin()->first, 30);
}

TEST(ApiSummaryTest, ProgressHasTwentyThreeMembers)
{
    const auto &iface = summary().interfaces.at("IProgress");
    EXPECT_EQ(iface.cOwn, 23);
    expectSlots("IProgress", {{7, "get", "Id"}, {9, "get", "Initiator"}, {16, "get", "ErrorInfo"},
                              {22, "get", "Timeout"}, {23, "put", "Timeout"},
                              {24, "method", "SetCurrentOperationProgress"},
                              {28, "method", "WaitForAsyncProgressCompletion"}, {29, "method", "Cancel"}});
}

TEST(ApiSummaryTest, CountingRule)
{
    // IUnknown and IDispatch are the platform's and neither listed nor counted.
    EXPECT_FALSE(summary().interfaces.count("IUnknown"));
    EXPECT_FALSE(summary().interfaces.count("IDispatch"));
    EXPECT_EQ(summary().cInterfaces, static_cast<int>(summary().interfaces.size()));
    EXPECT_EQ(summary().cPending, static_cast<int>(summary().pending.size()));

    int cMembers = 0;
    std::set<std::string> uuids;
    for (const auto &[name, iface] : summary().interfaces)
    {
        SCOPED_TRACE(name);
        cMembers += iface.cOwn;
        EXPECT_TRUE(uuids.insert(iface.uuid).second) << "uuid shared: " << iface.uuid;
        const bool fOnRoot = iface.base == "IDispatch" || iface.base == "IUnknown";
        const int cBase = fOnRoot ? 0 : summary().interfaces.at(iface.base).cTotal;
        EXPECT_EQ(iface.cTotal, cBase + iface.cOwn);
        // Slots are contiguous, right after the root's (IUnknown 0-2, IDispatch 3-6), and each
        // is declared by the interface or one of its bases.
        std::set<std::string> chain;
        std::string root = name;
        for (; summary().interfaces.count(root); root = summary().interfaces.at(root).base)
            chain.insert(root);
        ASSERT_EQ(static_cast<int>(iface.slots.size()), iface.cTotal);
        if (iface.slots.empty())
            continue;
        const int iFirst = iface.slots.begin()->first;
        EXPECT_EQ(iFirst, root == "IUnknown" ? 3 : 7);
        EXPECT_EQ(iface.slots.rbegin()->first, iFirst + iface.cTotal - 1);
        for (const auto &[iSlot, slot] : iface.slots)
            EXPECT_TRUE(chain.count(slot.declaredIn)) << iSlot;
    }
    EXPECT_EQ(summary().cMembers, cMembers);
    // Both internal interfaces count like any other.
    EXPECT_EQ(summary().interfaces.at("IInternalSessionControl").cOwn, 24);
    EXPECT_EQ(summary().interfaces.at("IInternalMachineControl").cOwn, 26);
}

TEST(ApiSummaryTest, EnumerationValues)
{
    struct Row
    {
        const char *pszEnum;
        const char *pszName;
        long value;
    } const aRows[] = {
        {"QuilEventType", "Invalid", 0}, {"QuilEventType", "Any", 1}, {"QuilEventType", "Vetoable", 2},
        {"QuilEventType", "MachineEvent", 3}, {"QuilEventType", "SnapshotEvent", 4},
        {"QuilEventType", "InputEvent", 5}, {"QuilEventType", "LastWildcard", 31},
        {"QuilEventType", "OnMachineStateChanged", 32}, {"QuilEventType", "OnStorageDeviceChanged", 71},
        {"QuilEventType", "Last", 72},
        {"SessionState", "Null", 0}, {"SessionState", "Unlocked", 1}, {"SessionState", "Locked", 2},
        {"SessionState", "Spawning", 3}, {"SessionState", "Unlocking", 4},
        {"SessionType", "Null", 0}, {"SessionType", "WriteLock", 1}, {"SessionType", "Remote", 2},
        {"SessionType", "Shared", 3},
        {"MachineState", "Null", 0}, {"MachineState", "Stuck", 7}, {"MachineState", "SettingUp", 21},
        {"MachineState", "FirstOnline", 5}, {"MachineState", "LastOnline", 18},
        {"MachineState", "FirstTransient", 8}, {"MachineState", "LastTransient", 21},
        {"DeviceType", "Null", 0}, {"DeviceType", "Floppy", 1}, {"DeviceType", "DVD", 2},
        {"DeviceType", "HardDisk", 3}, {"DeviceType", "SharedFolder", 6},
        {"AccessMode", "ReadOnly", 1}, {"AccessMode", "ReadWrite", 2},
        {"FirmwareType", "BIOS", 1}, {"FirmwareType", "EFI", 2}, {"FirmwareType", "EFIDUAL", 5},
        {"NATProtocol", "UDP", 0}, {"NATProtocol", "TCP", 1},
        {"GuestMonitorChangedEventType", "Enabled", 0}, {"GuestMonitorChangedEventType", "Disabled", 1},
        {"GuestMonitorChangedEventType", "NewOrigin", 2},
    };
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(std::string(row.pszEnum) + "_" + row.pszName);
        ASSERT_TRUE(summary().enums.count(row.pszEnum));
        ASSERT_TRUE(summary().enums.at(row.pszEnum).count(row.pszName));
        EXPECT_EQ(summary().enums.at(row.pszEnum).at(row.pszName), row.value);
    }
    EXPECT_EQ(summary().enums.at("QuilEventType").size(), 48u);
    EXPECT_EQ(summary().enums.at("MachineState").size(), 26u);
}

TEST(ApiSummaryTest, ChosenItemsAreListed)
{
    // What the project chose shows up in the summary, so it can be reviewed.
    const auto &chosen = summary().chosen;
    auto listed = [&](const std::string &item) {
        for (const std::string &entry : chosen)
            if (entry == item)
                return true;
        return false;
    };
    struct Row
    {
        const char *pszItem;
        bool fChosen;
    } const aRows[] = {
        {"Scope.Global value 0", true},
        {"IQuillstone.get_Machines retval aMachines", true},
        {"IShowWindowEvent.put_WinId in aWinId", true},
        {"IQuillstone.get_Version retval aVersion", false},
        // Names that only the implementing objects give are theirs, not the project's.
        {"IMachine.GetMediumAttachmentsOfController retval aMediumAttachments", false},
        {"IMachine.AddStorageController retval aController", false},
        {"IMachine.GetStorageControllerByName retval aStorageController", false},
        {"IMachine.GetStorageControllerByInstance retval aStorageController", false},
        {"IMachine.Export retval aDescription", false},
        {"IConsole.Teleport retval aProgress", false},
        {"IInternalSessionControl.AccessGuestProperty in aIsSetter", false},
        {"IInternalSessionControl.OnSharedFolderChange in aGlobal", false},
        {"INATEngine.get_Network retval aNetwork", false},
        {"INATEngine.put_Network in aNetwork", true},
        // Nothing names these.
        {"IInternalMachineControl.OnSessionEnd in aSession", true},
        {"IInternalMachineControl.OnSessionEnd out aProgress", true},
        {"IInternalMachineControl.BeginTakingSnapshot out aStateFilePath", true},
        {"IInternalMachineControl.DeleteSnapshot out aProgress", true},
        {"IInternalMachineControl.RestoreSnapshot out aProgress", true},
        {"IInternalMachineControl.BeginSavingState out aStateFilePath", false},
    };
    for (const Row &row : aRows)
        EXPECT_EQ(listed(row.pszItem), row.fChosen) << row.pszItem;
}

} // namespace

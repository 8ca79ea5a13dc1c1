// The whole API against the counts and slots its definition states: the totals, every
// interface's member count as the GUI wrappers count it (base members included), the
// cross-checks of the wrapper families, the quoted slots, the internal interfaces, the
// creatable classes, the enumeration values and which parameters carry UUID texts.
#include "slot-checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

TEST(ApiTotalsTest, HundredAndFourInterfacesWithThousandAndFortyMembers)
{
    EXPECT_EQ(summary().cInterfaces, 104);
    EXPECT_EQ(summary().cMembers, 1040);
    EXPECT_EQ(summary().cPending, 0);
    EXPECT_TRUE(summary().pending.empty());
    // IErrorInfo is among them with its five methods; IUnknown and IDispatch are not.
    EXPECT_EQ(summary().interfaces.at("IErrorInfo").cOwn, 5);
}

TEST(ApiTotalsTest, MemberCountsWithTheBasesMembers)
{
    struct Row
    {
        const char *pszInterface;
        int cTotal;
    } const aRows[] = {
        // The root object, the host and the global services.
        {"IQuillstone", 40}, {"IDHCPServer", 10}, {"ISystemProperties", 41}, {"IGuestOSType", 23},
        {"IHost", 31}, {"IHostNetworkInterface", 17}, {"IProgress", 23}, {"IAppliance", 10},
        {"IVirtualSystemDescription", 6}, {"IVFSExplorer", 8},
        // The machine and its settings objects.
        {"IMachine", 162}, {"IBIOSSettings", 18}, {"IPciAddress", 8}, {"IPciDeviceAttachment", 4},
        {"IMediumAttachment", 10}, {"ISnapshot", 11},
        // The running machine and its guest.
        {"IConsole", 41}, {"IQRDEServerInfo", 15}, {"IGuest", 25}, {"IAdditionsFacility", 5},
        {"IGuestDirEntry", 3},
        // Media and storage controllers.
        {"IMedium", 45}, {"IMediumFormat", 5}, {"IStorageController", 16},
        // Input, screens and the debugger.
        {"IKeyboard", 4}, {"IMouse", 6}, {"IDisplay", 12}, {"IFramebuffer", 18},
        {"IFramebufferOverlay", 25}, {"IMachineDebugger", 44},
        // Network and ports.
        {"INetworkAdapter", 37}, {"INATEngine", 23}, {"ISerialPort", 13}, {"IParallelPort", 9},
        // USB, audio and the remote display server.
        {"IUSBController", 10}, {"IUSBDevice", 12}, {"IHostUSBDevice", 13}, {"IUSBDeviceFilter", 22},
        {"IHostUSBDeviceFilter", 24}, {"IAudioAdapter", 6}, {"IQRDEServer", 17},
        // Session, shared folders, metrics and extension packs.
        {"ISession", 5}, {"ISharedFolder", 6}, {"IPerformanceMetric", 8}, {"IExtPackPlugIn", 4},
        {"IExtPackBase", 11}, {"IExtPack", 12}, {"IExtPackFile", 13},
        // Tables without a stated count: as many as their rows.
        {"IExtPackManager", 7}, {"IBandwidthGroup", 5}, {"IBandwidthControl", 5},
        // The interfaces described only by the objects that implement them.
        {"IPerformanceCollector", 6}, {"IQuillstoneClient", 3}, {"IInternalSessionControl", 24},
        {"IInternalMachineControl", 26},
    };
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(row.pszInterface);
        ASSERT_TRUE(summary().interfaces.count(row.pszInterface));
        EXPECT_EQ(summary().interfaces.at(row.pszInterface).cTotal, row.cTotal);
    }
}

TEST(ApiTotalsTest, DerivedInterfacesRepeatTheirBasesSlots)
{
    struct Row
    {
        const char *pszInterface;
        const char *pszBase;
        int cOwn;
    } const aRows[] = {
        {"IHostUSBDevice", "IUSBDevice", 1},
        {"IHostUSBDeviceFilter", "IUSBDeviceFilter", 2},
        {"IFramebufferOverlay", "IFramebuffer", 7},
        {"IExtPack", "IExtPackBase", 1},
        {"IExtPackFile", "IExtPackBase", 2},
    };
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(row.pszInterface);
        const auto &iface = summary().interfaces.at(row.pszInterface);
        EXPECT_EQ(iface.base, row.pszBase);
        EXPECT_EQ(iface.cOwn, row.cOwn);
        for (const auto &[iSlot, slot] : summary().interfaces.at(row.pszBase).slots)
            EXPECT_EQ(iface.slots.at(iSlot).member, slot.member) << iSlot;
    }
}

// Members whose result is one interface and that take no array: one wrapper method on the
// interface's class and on every derived class, leaving out the internal interfaces and the
// error information, whose wrapper is of another family.
TEST(ApiTotalsTest, InterfaceResultsCrossCheck)
{
    int cMethods = 0;
    std::set<std::string> classes;
    for (const auto &[name, iface] : summary().interfaces)
    {
        if (iface.fPlatform || iface.fInternal || name == "IQuillstoneErrorInfo")
            continue;
        for (const auto &[iSlot, slot] : iface.slots)
        {
            const ApiSummary::Shape &shape = summary().shapeAt(name, iSlot);
            if (shape.result == "interface" && !shape.fArrayParam)
            {
                ++cMethods;
                classes.insert(name);
            }
        }
    }
    EXPECT_EQ(cMethods, 168);
    EXPECT_EQ(classes.size(), 70u);
    EXPECT_TRUE(classes.count("IQuillstoneClient"));
    EXPECT_TRUE(classes.count("IStorageDeviceChangedEvent")); // its Source, from IEvent
    EXPECT_FALSE(classes.count("IDisplay")); // its framebuffer comes back through an out parameter
}

// Members with an array parameter, and their wrapper methods including the derived classes'.
TEST(ApiTotalsTest, ArrayMembersCrossCheck)
{
    int cMembers = 0;
    int cMethods = 0;
    for (const auto &[name, iface] : summary().interfaces)
    {
        if (iface.fPlatform || iface.fInternal)
            continue;
        for (const auto &[iSlot, slot] : iface.slots)
            if (summary().shapeAt(name, iSlot).fArrayParam)
            {
                ++cMethods;
                cMembers += slot.declaredIn == name;
            }
    }
    EXPECT_EQ(cMembers, 90);
    EXPECT_EQ(cMethods, 94);
}

/** Checks that the interface has these slots and no others from the first row's on. */
void expectSlotRun(const std::string &iface, const std::vector<SlotRow> &rows)
{
    expectSlots(iface, rows);
    EXPECT_EQ(summary().interfaces.at(iface).slots.rbegin()->first, rows.back().iSlot) << iface;
}

std::vector<SlotRow> methods(int iFirst, const std::vector<const char *> &names)
{
    std::vector<SlotRow> rows;
    for (const char *pszName : names)
        rows.push_back({iFirst++, "method", pszName});
    return rows;
}

std::vector<SlotRow> operator+(std::vector<SlotRow> a, const std::vector<SlotRow> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ApiTotalsTest, QuotedSlots)
{
    expectSlotRun("IConsole",
                  std::vector<SlotRow>{{7, "get", "Machine"}, {8, "get", "State"}, {9, "get", "Guest"},
                                       {10, "get", "Keyboard"}, {11, "get", "Mouse"}, {12, "get", "Display"},
                                       {13, "get", "Debugger"}, {14, "get", "USBDevices"},
                                       {15, "get", "RemoteUSBDevices"}, {16, "get", "SharedFolders"},
                                       {17, "get", "QRDEServerInfo"}, {18, "get", "EventSource"},
                                       {19, "get", "AttachedPciDevices"}, {20, "get", "UseHostClipboard"},
                                       {21, "put", "UseHostClipboard"}}
                      + methods(22, {"PowerUp", "PowerUpPaused", "PowerDown", "Reset", "Pause", "Resume",
                                     "PowerButton", "SleepButton", "GetPowerButtonHandled",
                                     "GetGuestEnteredACPIMode", "SaveState", "AdoptSavedState",
                                     "DiscardSavedState", "GetDeviceActivity", "AttachUSBDevice",
                                     "DetachUSBDevice", "FindUSBDeviceByAddress", "FindUSBDeviceById",
                                     "CreateSharedFolder", "RemoveSharedFolder", "TakeSnapshot",
                                     "DeleteSnapshot", "DeleteSnapshotAndAllChildren", "DeleteSnapshotRange",
                                     "RestoreSnapshot", "Teleport"}));
    expectSlotRun("IGuest",
                  std::vector<SlotRow>{{7, "get", "OSTypeId"}, {8, "get", "AdditionsRunLevel"},
                                       {9, "get", "AdditionsVersion"}, {10, "get", "Facilities"},
                                       {11, "get", "MemoryBalloonSize"}, {12, "put", "MemoryBalloonSize"},
                                       {13, "get", "StatisticsUpdateInterval"},
                                       {14, "put", "StatisticsUpdateInterval"}}
                      + methods(15, {"InternalGetStatistics", "GetFacilityStatus", "GetAdditionsStatus",
                                     "SetCredentials", "ExecuteProcess", "GetProcessOutput", "GetProcessStatus",
                                     "CopyFromGuest", "CopyToGuest", "DirectoryClose", "DirectoryCreate",
                                     "DirectoryOpen", "DirectoryRead", "FileExists", "FileQuerySize",
                                     "SetProcessInput", "UpdateGuestAdditions"}));
    expectSlotRun("IDisplay", methods(7, {"GetScreenResolution", "SetFramebuffer", "GetFramebuffer",
                                          "SetVideoModeHint", "SetSeamlessMode", "TakeScreenShot",
                                          "TakeScreenShotToArray", "TakeScreenShotPNGToArray", "DrawToScreen",
                                          "InvalidateAndUpdate", "ResizeCompleted", "CompleteVHWACommand"}));
    expectSlotRun("IUSBDevice", {{7, "get", "Id"}, {8, "get", "VendorId"}, {9, "get", "ProductId"},
                                 {10, "get", "Revision"}, {11, "get", "Manufacturer"}, {12, "get", "Product"},
                                 {13, "get", "SerialNumber"}, {14, "get", "Address"}, {15, "get", "Port"},
                                 {16, "get", "Version"}, {17, "get", "PortVersion"}, {18, "get", "Remote"}});
    const std::vector<SlotRow> extPackBase = {
        {7, "get", "Name"}, {8, "get", "Description"}, {9, "get", "Version"}, {10, "get", "Revision"},
        {11, "get", "QRDEModule"}, {12, "get", "PlugIns"}, {13, "get", "Usable"}, {14, "get", "WhyUnusable"},
        {15, "get", "ShowLicense"}, {16, "get", "License"}, {17, "method", "QueryLicense"}};
    expectSlotRun("IExtPackBase", extPackBase);
    expectSlotRun("IExtPack", extPackBase + methods(18, {"QueryObject"}));
    expectSlotRun("IExtPackFile", extPackBase + std::vector<SlotRow>{{18, "get", "FilePath"}}
                                      + methods(19, {"Install"}));
    expectSlotRun("IKeyboard", std::vector<SlotRow>{{7, "get", "EventSource"}}
                                   + methods(8, {"PutScancode", "PutScancodes", "PutCAD"}));
    expectSlotRun("IMouse", std::vector<SlotRow>{{7, "get", "AbsoluteSupported"}, {8, "get", "RelativeSupported"},
                                                 {9, "get", "NeedsHostCursor"}, {10, "get", "EventSource"}}
                                + methods(11, {"PutMouseEvent", "PutMouseEventAbsolute"}));
    expectSlotRun("IAdditionsFacility", {{7, "get", "ClassType"}, {8, "get", "LastUpdated"}, {9, "get", "Name"},
                                         {10, "get", "Status"}, {11, "get", "Type"}});
    // The framebuffer's slots that the display calls.
    const auto &framebuffer = summary().interfaces.at("IFramebuffer").slots;
    const SlotRow aFramebuffer[] = {
        {7, "get", "Address"}, {8, "get", "Width"}, {9, "get", "Height"}, {10, "get", "BitsPerPixel"},
        {11, "get", "BytesPerLine"}, {13, "get", "UsesGuestVRAM"}, {17, "method", "Lock"},
        {18, "method", "Unlock"}, {19, "method", "NotifyUpdate"}, {20, "method", "RequestResize"},
        {23, "method", "SetVisibleRegion"}, {24, "method", "ProcessVHWACommand"}};
    for (const SlotRow &row : aFramebuffer)
    {
        SCOPED_TRACE(row.iSlot);
        EXPECT_EQ(framebuffer.at(row.iSlot).kind, row.pszKind);
        EXPECT_EQ(framebuffer.at(row.iSlot).member, row.pszMember);
    }
    expectSlotRun("IPerformanceCollector",
                  std::vector<SlotRow>{{7, "get", "MetricNames"}}
                      + methods(8, {"GetMetrics", "SetupMetrics", "EnableMetrics", "DisableMetrics",
                                    "QueryMetricsData"}));
    expectSlotRun("IQuillstoneClient", {{7, "get", "Quillstone"}, {8, "get", "Session"}, {9, "get", "EventSource"}});
}

TEST(ApiTotalsTest, InternalInterfaces)
{
    for (const char *pszName : {"IInternalSessionControl", "IInternalMachineControl"})
    {
        SCOPED_TRACE(pszName);
        EXPECT_TRUE(summary().interfaces.at(pszName).fInternal);
        EXPECT_EQ(summary().interfaces.at(pszName).base, "IDispatch");
    }
    int cInternal = 0;
    for (const auto &[name, iface] : summary().interfaces)
        cInternal += iface.fInternal;
    EXPECT_EQ(cInternal, 2);
    expectSlotRun("IInternalMachineControl",
                  methods(7, {"SetRemoveSavedStateFile", "UpdateState", "GetIPCId", "BeginPowerUp", "EndPowerUp",
                              "BeginPoweringDown", "EndPoweringDown", "RunUSBDeviceFilters", "CaptureUSBDevice",
                              "DetachUSBDevice", "AutoCaptureUSBDevices", "DetachAllUSBDevices", "OnSessionEnd",
                              "BeginSavingState", "EndSavingState", "AdoptSavedState", "BeginTakingSnapshot",
                              "EndTakingSnapshot", "DeleteSnapshot", "FinishOnlineMergeMedium",
                              "RestoreSnapshot", "PullGuestProperties", "PushGuestProperty", "LockMedia",
                              "UnlockMedia", "EjectMedium"}));
}

TEST(ApiTotalsTest, CreatableClasses)
{
    const auto &coclasses = summary().coclasses;
    ASSERT_EQ(coclasses.size(), 3u);
    EXPECT_EQ(coclasses.at("Quillstone").interfaces, std::vector<std::string>{"IQuillstone"});
    EXPECT_EQ(coclasses.at("Session").interfaces,
              (std::vector<std::string>{"ISession", "IInternalSessionControl"}));
    EXPECT_EQ(coclasses.at("QuillstoneClient").interfaces, std::vector<std::string>{"IQuillstoneClient"});
    std::set<std::string> ids;
    for (const auto &[name, iface] : summary().interfaces)
        ids.insert(iface.uuid);
    for (const auto &[name, coclass] : coclasses)
        EXPECT_TRUE(ids.insert(coclass.uuid).second) << name << " shares its id";
}

TEST(ApiTotalsTest, EnumerationValues)
{
    struct Row
    {
        const char *pszEnum;
        const char *pszName;
        long value;
    } const aRows[] = {
        {"StorageBus", "Null", 0}, {"StorageBus", "SAS", 5},
        {"StorageControllerType", "LsiLogicSas", 8}, {"MediumState", "Deleting", 6},
        {"MediumType", "MultiAttach", 5}, {"MediumVariant", "Diff", 0x20000},
        {"MediumFormatCapabilities", "CapabilityMask", 1023},
        {"NetworkAdapterType", "Virtio", 6}, {"NetworkAttachmentType", "Generic", 5},
        {"NetworkAdapterPromiscModePolicy", "AllowAll", 3}, {"PortMode", "RawFile", 3},
        {"AudioDriverType", "Pulse", 7}, {"AudioControllerType", "HDA", 2}, {"AuthType", "Guest", 2},
        {"ClipboardMode", "Bidirectional", 3}, {"USBDeviceState", "Captured", 5},
        {"USBDeviceFilterAction", "Hold", 2}, {"ChipsetType", "ICH9", 2},
        {"HWVirtExPropertyType", "Force", 6}, {"CPUPropertyType", "Synthetic", 2},
        {"CleanupMode", "Full", 4}, {"CloneOptions", "KeepDiskNames", 4}, {"LockType", "Write", 2},
        {"AdditionsFacilityType", "All", 0x7FFFFFFE}, {"AdditionsFacilityStatus", "Unknown", 999},
        {"ExecuteProcessStatus", "Error", 8}, {"DeviceActivity", "Writing", 3},
        {"VirtualSystemDescriptionType", "SettingsFile", 24}, {"VFSType", "WebDav", 4},
        {"BandwidthGroupType", "Network", 2}, {"SettingsVersion", "Future", 99999},
        {"PointingHidType", "USBTablet", 4}, {"KeyboardHidType", "USBKeyboard", 3},
        // Chosen where nothing is given, clear of every given value.
        {"PointingHidType", "None", 1}, {"PointingHidType", "ComboMouse", 5},
        {"KeyboardHidType", "None", 1}, {"KeyboardHidType", "PS2Keyboard", 2},
        {"KeyboardHidType", "ComboKeyboard", 4}, {"AudioDriverType", "OtherHostAudio", 8},
        {"GuestDirEntryType", "Directory", 4}, {"Scope", "Machine", 1},
        // Values that members pass as plain numbers; the enumerations give them their names.
        {"MediumVariant", "VmdkESX", 8}, {"VFSFileType", "Unknown", 1}, {"VFSFileType", "Directory", 4},
        {"VFSFileType", "File", 6}, {"VFSFileType", "SymLink", 7}, {"VFSFileType", "WhiteOut", 9},
        {"MouseButtonState", "LeftButton", 0x01}, {"MouseButtonState", "MiddleButton", 0x04},
        {"MouseButtonState", "WheelUp", 0x08}, {"MouseButtonState", "WheelDown", 0x10},
        {"MouseButtonState", "XButton1", 0x20}, {"MouseButtonState", "XButton2", 0x40},
        {"FramebufferPixelFormat", "Opaque", 0}, {"FramebufferPixelFormat", "FOURCC_RGB", 0x32424752},
    };
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(std::string(row.pszEnum) + "_" + row.pszName);
        ASSERT_TRUE(summary().enums.count(row.pszEnum));
        ASSERT_TRUE(summary().enums.at(row.pszEnum).count(row.pszName));
        EXPECT_EQ(summary().enums.at(row.pszEnum).at(row.pszName), row.value);
    }
    EXPECT_EQ(summary().enums.at("VFSFileType").size(), 9u);
    EXPECT_EQ(summary().enums.at("MouseButtonState").size(), 7u);
    EXPECT_EQ(summary().enums.at("FramebufferPixelFormat").size(), 2u);
    EXPECT_EQ(summary().enums.at("MediumVariant").size(), 6u);
    // Within one enumeration no two names share a value unless the definition says so.
    const std::set<std::string> aliases = {"MachineState"};
    for (const auto &[name, values] : summary().enums)
    {
        if (aliases.count(name))
            continue;
        std::set<long> seen;
        for (const auto &[member, value] : values)
            EXPECT_TRUE(seen.insert(value).second) << name << "_" << member;
    }
}

// Every parameter that carries UUID texts, and nothing else: the transport and the GUI
// wrappers pass these differently from other strings. Names or ids (FindMachine), guest OS type
// ids and error ids stay plain strings.
TEST(ApiTotalsTest, UuidTexts)
{
    const std::set<std::string> expected = {
        "IQuillstoneErrorInfo.get_InterfaceID aInterfaceID",
        "IMachineEvent.get_MachineId aMachineId",
        "ISnapshotEvent.get_SnapshotId aSnapshotId",
        "IExtraDataChangedEvent.get_MachineId aMachineId",
        "IExtraDataCanChangeEvent.get_MachineId aMachineId",
        "IMediumRegisteredEvent.get_MediumId aMediumId",
        "IProgress.get_Id aId",
        "IQuillstone.CreateMachine aId",
        "IInternalSessionControl.OnUSBDeviceDetach aId",
        "IInternalMachineControl.CaptureUSBDevice aId",
        "IInternalMachineControl.DetachUSBDevice aId",
        "IInternalMachineControl.DeleteSnapshot aStartId",
        "IInternalMachineControl.DeleteSnapshot aEndId",
        "IHost.RemoveHostOnlyNetworkInterface aId",
        "IHost.FindHostNetworkInterfaceById aId",
        "IHost.FindUSBDeviceById aId",
        "IHostNetworkInterface.get_Id aGuid",
        "IAppliance.get_Machines aMachines",
        "IMachine.get_Id aId",
        "IMachine.get_HardwareUUID aUUID",
        "IMachine.put_HardwareUUID aUUID",
        "ISnapshot.get_Id aId",
        "IMedium.get_Id aId",
        "IMedium.get_MachineIds aMachineIds",
        "IMedium.SetIDs aImageId",
        "IMedium.SetIDs aParentId",
        "IMedium.GetSnapshotIds aMachineId",
        "IMedium.GetSnapshotIds aSnapshotIds",
        "IConsole.AttachUSBDevice aId",
        "IConsole.DetachUSBDevice aId",
        "IConsole.FindUSBDeviceById aId",
        "IConsole.DeleteSnapshot aId",
        "IConsole.DeleteSnapshotAndAllChildren aId",
        "IConsole.DeleteSnapshotRange aStartId",
        "IConsole.DeleteSnapshotRange aEndId",
        "IUSBDevice.get_Id aId",
        "IExtPack.QueryObject aObjUuid",
    };
    EXPECT_EQ(summary().uuidParams, expected);
}

} // namespace

// The compiled interfaces against the slots of the description: a probe object's vtable is
// called at a slot number, and the function that runs tells which member the compiler put
// there.
#include <QuilAPIProbes.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// A linear search by exact, case-sensitive name. The result points into g_aProbes itself, or is
// null when no entry has the name.
const quilapiprobe::PROBE *findProbe(const char *pszInterface)
{
    for (const quilapiprobe::PROBE &probe : quilapiprobe::g_aProbes)
        if (!std::strcmp(probe.pszInterface, pszInterface))
            return &probe;
    return nullptr;
}

// Returns the member name as a std::string, so that EXPECT_EQ compares text and not addresses. The
// two failures have different texts: a misspelt interface gives "<no probe>" and so cannot satisfy
// NoSlotBeyondTheLast, which expects "<no slot>".
std::string memberAtSlot(const char *pszInterface, unsigned uSlot)
{
    const quilapiprobe::PROBE *pProbe = findProbe(pszInterface);
    if (!pProbe)
        return "<no probe>";
    const char *pszCalled = pProbe->pfnCallSlot(uSlot);
    return pszCalled ? pszCalled : "<no slot>";
}

TEST(ApiVtableTest, SlotsTheDefinitionQuotes)
{
    // Slots count from 0 and include inherited members. IEvent ends at 11 (WaitProcessed), so
    // ISnapshotTakenEvent's own members start at 12, while IExtraDataCanChangeEvent first has the
    // veto members and reaches get_MachineId only at 15. A writable attribute takes two slots, as
    // get_WinId 12 and put_WinId 13 show. IQuillstoneErrorInfo starts at 3 because IErrorInfo
    // derives straight from IUnknown, without IDispatch.
    struct Row
    {
        const char *pszInterface;
        unsigned uSlot;
        const char *pszMember;
    } const aRows[] = {
        {"IQuillstone", 7, "get_Version"},
        {"IQuillstone", 14, "get_SystemProperties"},
        {"IQuillstone", 21, "get_SharedFolders"},
        {"IQuillstone", 24, "get_EventSource"},
        {"IQuillstone", 26, "get_InternalNetworks"},
        {"IQuillstone", 27, "get_GenericNetworkDrivers"},
        {"IQuillstone", 28, "ComposeMachineFilename"},
        {"IQuillstone", 31, "RegisterMachine"},
        {"IQuillstone", 34, "CreateHardDisk"},
        {"IQuillstone", 35, "OpenMedium"},
        {"IQuillstone", 38, "CreateSharedFolder"},
        {"IQuillstone", 40, "GetExtraDataKeys"},
        {"IQuillstone", 41, "GetExtraData"},
        {"IQuillstone", 42, "SetExtraData"},
        {"IQuillstone", 46, "CheckFirmwarePresent"},
        {"IQuillstoneErrorInfo", 3, "GetGUID"},
        {"IQuillstoneErrorInfo", 7, "GetHelpContext"},
        {"IQuillstoneErrorInfo", 8, "get_ResultCode"},
        {"IQuillstoneErrorInfo", 12, "get_Next"},
        {"IEvent", 7, "get_Type"},
        {"IEvent", 11, "WaitProcessed"},
        {"ISnapshotTakenEvent", 12, "get_MachineId"},
        {"ISnapshotTakenEvent", 13, "get_SnapshotId"},
        {"IExtraDataCanChangeEvent", 12, "AddVeto"},
        {"IExtraDataCanChangeEvent", 14, "GetVetos"},
        {"IExtraDataCanChangeEvent", 15, "get_MachineId"},
        {"IGuestMouseEvent", 12, "get_Generation"},
        {"IGuestMouseEvent", 13, "Reuse"},
        {"IGuestMouseEvent", 14, "get_Absolute"},
        {"IShowWindowEvent", 12, "get_WinId"},
        {"IShowWindowEvent", 13, "put_WinId"},
        {"INATRedirectEvent", 20, "get_GuestPort"},
        {"ISession", 7, "get_State"},
        {"ISession", 11, "UnlockMachine"},
        {"IInternalSessionControl", 7, "GetPID"},
        {"IInternalSessionControl", 12, "Uninitialize"},
        {"IInternalSessionControl", 26, "OnShowWindow"},
        {"IInternalSessionControl", 30, "OnlineMergeMedium"},
        {"IProgress", 23, "put_Timeout"},
        {"IMachine", 7, "get_Parent"},
        {"IMachine", 167, "ReadLog"},
        {"IMachine", 168, "CloneTo"},
        {"IConsole", 21, "put_UseHostClipboard"},
        {"IConsole", 47, "Teleport"},
        {"IGuest", 31, "UpdateGuestAdditions"},
        {"IFramebuffer", 7, "get_Address"},
        {"IFramebuffer", 24, "ProcessVHWACommand"},
        {"IFramebufferOverlay", 24, "ProcessVHWACommand"},
        {"IFramebufferOverlay", 31, "Move"},
        {"IHostUSBDevice", 19, "get_State"},
        {"IExtPack", 18, "QueryObject"},
        {"IExtPackFile", 19, "Install"},
        {"IInternalMachineControl", 32, "EjectMedium"},
    };
    // EXPECT, not ASSERT, so one run reports every wrong row. The interface and slot are added
    // because the comparison itself prints only the member names.
    for (const Row &row : aRows)
        EXPECT_EQ(memberAtSlot(row.pszInterface, row.uSlot), row.pszMember)
            << row.pszInterface << " slot " << row.uSlot;
}

TEST(ApiVtableTest, EverySlotOfEveryInterface)
{
    // The description's numbering and the compiler's layout agree everywhere, including the
    // platform's IErrorInfo, whose declaration is not generated.
    unsigned cSlots = 0;
    // Each probe's slot list ends at an entry whose pszMember is null. cSlots runs on across all
    // the probes.
    for (const quilapiprobe::PROBE &probe : quilapiprobe::g_aProbes)
        for (const quilapiprobe::SLOT *pSlot = probe.paSlots; pSlot->pszMember; ++pSlot, ++cSlots)
        {
            const char *pszCalled = probe.pfnCallSlot(pSlot->uSlot);
            // A slot that calls nothing ends the whole test here, whereas a wrong name is only
            // recorded and the walk goes on.
            ASSERT_NE(pszCalled, nullptr);
            EXPECT_STREQ(pszCalled, pSlot->pszMember) << probe.pszInterface << " slot " << pSlot->uSlot;
        }
    // With an empty probe table the loops above would compare nothing and still pass; this makes
    // that a failure.
    EXPECT_GT(cSlots, 0u);
}

TEST(ApiVtableTest, RootSlotsComeFirst)
{
    // Slots 0 to 6 belong to IUnknown and IDispatch; an API interface's first member is slot 7.
    quilapiprobe::IEventListenerProbe probe;
    IEventListener *pListener = &probe;
    // A COM interface pointer points at the vtable pointer, so one read through it gives the array
    // of function pointers, indexed by slot.
    void *const *papvVtable = *reinterpret_cast<void *const *const *>(pListener);
    using PFNRELEASE = ULONG (*)(IUnknown *);
    // IUnknown's order is QueryInterface 0, AddRef 1, Release 2. The object is passed as an
    // explicit first argument in place of "this". The probe is read again afterwards, so the test
    // depends on its Release not destroying it.
    reinterpret_cast<PFNRELEASE>(papvVtable[2])(pListener);
    EXPECT_STREQ(probe.pszLastCalled, "Release");
    using PFNCOUNT = HRESULT (*)(IDispatch *, UINT *);
    UINT cInfo = 0;
    // IDispatch adds four slots after IUnknown's three: GetTypeInfoCount is 3 and Invoke is 6,
    // which makes 3 + 4 = 7 the next one free.
    reinterpret_cast<PFNCOUNT>(papvVtable[3])(pListener, &cInfo);
    EXPECT_STREQ(probe.pszLastCalled, "GetTypeInfoCount");
    using PFNINVOKE = HRESULT (*)(IDispatch *, DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *,
                                  EXCEPINFO *, UINT *);
    reinterpret_cast<PFNINVOKE>(papvVtable[6])(pListener, 0, IID_IUnknown, 0, 0, nullptr, nullptr, nullptr,
                                               nullptr);
    EXPECT_STREQ(probe.pszLastCalled, "Invoke");
    EXPECT_EQ(memberAtSlot("IEventListener", 7), "HandleEvent");
}

TEST(ApiVtableTest, NoSlotBeyondTheLast)
{
    // Each number is one past the interface's last slot: IQuillstone ends at 46,
    // IInternalSessionControl at 30 and IMachine at 168. IErrorInfo has five members at 3 to 7, so
    // 8 is empty there although IQuillstoneErrorInfo, which extends it, has get_ResultCode at 8.
    EXPECT_EQ(memberAtSlot("IQuillstone", 47), "<no slot>");
    EXPECT_EQ(memberAtSlot("IInternalSessionControl", 31), "<no slot>");
    EXPECT_EQ(memberAtSlot("IErrorInfo", 8), "<no slot>");
    EXPECT_EQ(memberAtSlot("IMachine", 169), "<no slot>");
}

} // namespace

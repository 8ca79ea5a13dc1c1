// The status bar's indicators over a fake machine and console: what the pool makes, and for
// each indicator the lines, state and visibility that the machine's settings and the guest's
// reports give.
#include "view-fixture.h"

#include <vmwindow/UIIndicatorsPool.h>
#include <widgets/QIStateIndicator.h>

#include <rt/time.h>

#include <QEvent>

#include <cstdint>

#include <map>
#include <utility>

namespace indicatorstest {

using vmwindowtest::ViewTest;

// Takes the length from the string instead of looking for a terminator. The caller owns the
// result, and the getters below pass that ownership on to their own caller.
BSTR bstr(const std::u16string &str)
{
    return SysAllocStringLen(str.data(), UINT(str.size()));
}

/** A new array of the objects, each with a reference of its own. */
template <class I, class T>
SAFEARRAY *objectArray(const std::vector<T *> &objects)
{
    com::SafeIfaceArray<I> arr(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // This reference goes with the array to whoever receives it; the one held through the list
        // stays with the fake.
        objects[i]->AddRef();
        arr[i] = objects[i];
    }
    // Detaching moves the array out of arr, whose destructor would otherwise destroy it on return.
    // The receiver then has to destroy it.
    SAFEARRAY *psa = nullptr;
    arr.detachTo(&psa);
    return psa;
}

// Hands out a pointer the way a COM getter does, with a reference added for the caller. A null
// object is a valid answer, S_OK with a null pointer, which an attachment without a medium relies
// on.
template <class I, class T>
HRESULT handOut(T *pObject, I **ppOut)
{
    if (pObject)
        pObject->AddRef();
    *ppOut = pObject;
    // Success even for a null object: absence is not an error here.
    return S_OK;
}

// Gives back the one reference the list holds for each object. Clearing afterwards leaves no
// dangling pointers, so a second call does nothing.
template <class T>
void releaseAll(std::vector<T *> &objects)
{
    for (T *p : objects)
        p->Release();
    objects.clear();
}

// Supplies the IUnknown methods and the table of the one interface the class answers to. The table
// is static because the returned span only points at it and must stay valid after the call.
#define INDICATORS_TEST_MAP(Class, Iface)                                                                    \
    QUIL_COM_UNKNOWN;                                                                                        \
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept                                      \
    {                                                                                                        \
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<Class, Iface>()};               \
        return s_aMap;                                                                                       \
    }

// A case fills in the public fields, and the getters report them. The same pattern serves all the
// fakes below; whatever is not overridden falls to the NotImpl base.
class Controller : public com::ComObjectRoot, public quilapifake::IStorageControllerNotImpl
{
public:
    INDICATORS_TEST_MAP(Controller, IStorageController)
    std::u16string strName;
    StorageBus enmBus = StorageBus_SATA;
    // The comma operator stores the out value first and then yields S_OK as the return value.
    HRESULT get_Name(BSTR *aName) override { return *aName = bstr(strName), S_OK; }
    HRESULT get_Bus(StorageBus *aBus) override { return *aBus = enmBus, S_OK; }
};

// The medium is the one thing it owns. A case hands over its reference by assigning pMedium and
// must not release it again.
class Attachment : public com::ComObjectRoot, public quilapifake::IMediumAttachmentNotImpl
{
public:
    INDICATORS_TEST_MAP(Attachment, IMediumAttachment)
    void FinalRelease() noexcept
    {
        // The medium may be left null, so it is checked before the release.
        if (pMedium)
            pMedium->Release();
    }
    DeviceType enmType = DeviceType_HardDisk;
    LONG lPort = 0, lDevice = 0;
    IMedium *pMedium = nullptr; ///< owned reference
    HRESULT get_Type(DeviceType *aType) override { return *aType = enmType, S_OK; }
    HRESULT get_Port(LONG *aPort) override { return *aPort = lPort, S_OK; }
    HRESULT get_Device(LONG *aDevice) override { return *aDevice = lDevice, S_OK; }
    HRESULT get_Medium(IMedium **aMedium) override { return handOut(pMedium, aMedium); }
};

// Disabled with the cable plugged in until a case says otherwise. The attachment type is fixed to
// NAT, hence the "(NAT)" in the expected tool tips.
class Adapter : public com::ComObjectRoot, public quilapifake::INetworkAdapterNotImpl
{
public:
    INDICATORS_TEST_MAP(Adapter, INetworkAdapter)
    BOOL fEnabled = FALSE;
    BOOL fCable = TRUE;
    std::u16string strMAC;
    HRESULT get_Enabled(BOOL *aEnabled) override { return *aEnabled = fEnabled, S_OK; }
    HRESULT get_CableConnected(BOOL *aConnected) override { return *aConnected = fCable, S_OK; }
    HRESULT get_MACAddress(BSTR *aMAC) override { return *aMAC = bstr(strMAC), S_OK; }
    HRESULT get_AttachmentType(NetworkAttachmentType *aType) override
    {
        return *aType = NetworkAttachmentType_NAT, S_OK;
    }
};

// Serves both as a permanent folder in the machine's list and as a transient one in the console's.
class Folder : public com::ComObjectRoot, public quilapifake::ISharedFolderNotImpl
{
public:
    INDICATORS_TEST_MAP(Folder, ISharedFolder)
    std::u16string strName, strHostPath;
    HRESULT get_Name(BSTR *aName) override { return *aName = bstr(strName), S_OK; }
    HRESULT get_HostPath(BSTR *aPath) override { return *aPath = bstr(strHostPath), S_OK; }
};

/** The machine's settings the indicators read; eight adapter slots, all disabled at first. */
class IndicatorMachine : public com::ComObjectRoot, public quilapifake::IMachineNotImpl
{
public:
    INDICATORS_TEST_MAP(IndicatorMachine, IMachine)
    void FinalRelease() noexcept
    {
        // The lists own one reference for each entry, so a case only pushes new objects and the
        // machine frees them with itself.
        releaseAll(controllers);
        for (auto &entry : attachments)
            releaseAll(entry.second);
        releaseAll(adapters);
        releaseAll(folders);
    }

    std::vector<Controller *> controllers;
    // Keyed by controller name, which must match the strName of a controller in the list above for
    // its attachments to be found.
    std::map<std::u16string, std::vector<Attachment *>> attachments;
    std::vector<Adapter *> adapters;
    std::vector<Folder *> folders;
    std::map<std::u16string, std::pair<std::u16string, LONG64>> guestProperties; ///< value and time stamp
    // With one CPU the virtualization tool tip has no processor line; a case raises the count to
    // get it.
    ULONG cCpus = 1, uCap = 100;

    HRESULT get_StorageControllers(SAFEARRAY **aControllers) override
    {
        return *aControllers = objectArray<IStorageController>(controllers), S_OK;
    }
    HRESULT GetMediumAttachmentsOfController(BSTR aName, SAFEARRAY **aAttachments) override
    {
        // Indexing the map creates an empty list for an unknown name, so a controller without
        // attachments gives an empty array, not an error.
        return *aAttachments = objectArray<IMediumAttachment>(attachments[std::u16string(aName, SysStringLen(aName))]),
               S_OK;
    }
    HRESULT GetNetworkAdapter(ULONG aSlot, INetworkAdapter **aAdapter) override
    {
        // SetUp fills eight slots; one past the last fails with E_INVALIDARG and leaves the out
        // pointer untouched.
        return aSlot < adapters.size() ? handOut(adapters[aSlot], aAdapter) : E_INVALIDARG;
    }
    HRESULT GetGuestProperty(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags) override
    {
        // An unknown property is no failure: it gives an empty value and the time stamp 0.
        auto const it = guestProperties.find(std::u16string(aName, SysStringLen(aName)));
        *aValue = bstr(it == guestProperties.end() ? u"" : it->second.first);
        *aTimestamp = it == guestProperties.end() ? 0 : it->second.second;
        *aFlags = bstr(u"");
        return S_OK;
    }
    HRESULT GetGuestPropertyValue(BSTR aName, BSTR *aValue) override
    {
        LONG64 llTimestamp = 0;
        BSTR bstrFlags = nullptr;
        // Goes through the full lookup so that both calls agree. The caller takes the value, but
        // the flags are not passed on and have to be freed here.
        GetGuestProperty(aName, aValue, &llTimestamp, &bstrFlags);
        SysFreeString(bstrFlags);
        return S_OK;
    }
    HRESULT get_SharedFolders(SAFEARRAY **aFolders) override
    {
        return *aFolders = objectArray<ISharedFolder>(folders), S_OK;
    }
    HRESULT get_CPUCount(ULONG *aCount) override { return *aCount = cCpus, S_OK; }
    HRESULT get_CPUExecutionCap(ULONG *aCap) override { return *aCap = uCap, S_OK; }
};

// The defaults give the "Enabled" and "Disabled" lines of the one CPU case; fVirtEx also decides
// the state expected there.
class Debugger : public com::ComObjectRoot, public quilapifake::IMachineDebuggerNotImpl
{
public:
    INDICATORS_TEST_MAP(Debugger, IMachineDebugger)
    BOOL fVirtEx = TRUE, fNestedPaging = FALSE;
    HRESULT get_HWVirtExEnabled(BOOL *aEnabled) override { return *aEnabled = fVirtEx, S_OK; }
    HRESULT get_HWVirtExNestedPagingEnabled(BOOL *aEnabled) override { return *aEnabled = fNestedPaging, S_OK; }
};

class Guest : public com::ComObjectRoot, public quilapifake::IGuestNotImpl
{
public:
    INDICATORS_TEST_MAP(Guest, IGuest)
    std::u16string strOSTypeId = u"Other";
    HRESULT get_OSTypeId(BSTR *aId) override { return *aId = bstr(strOSTypeId), S_OK; }
};

// Owns the machine, debugger and guest, and holds the transient folders beside the machine's
// permanent ones.
class IndicatorConsole : public com::ComObjectRoot, public quilapifake::IConsoleNotImpl
{
public:
    INDICATORS_TEST_MAP(IndicatorConsole, IConsole)
    void FinalRelease() noexcept
    {
        // Released without a null check, as are the two below: all three must be set before the
        // last reference goes, which SetUp sees to.
        pMachine->Release();
        pDebugger->Release();
        pGuest->Release();
        releaseAll(folders);
    }
    IndicatorMachine *pMachine = nullptr;
    Debugger *pDebugger = nullptr;
    Guest *pGuest = nullptr;
    std::vector<Folder *> folders; ///< the transient ones
    HRESULT get_Machine(IMachine **aMachine) override { return handOut(pMachine, aMachine); }
    HRESULT get_Debugger(IMachineDebugger **aDebugger) override { return handOut(pDebugger, aDebugger); }
    HRESULT get_Guest(IGuest **aGuest) override { return handOut(pGuest, aGuest); }
    HRESULT get_SharedFolders(SAFEARRAY **aFolders) override
    {
        return *aFolders = objectArray<ISharedFolder>(folders), S_OK;
    }
};

// Top of the object graph: releasing it frees the console, and through that everything the case
// has added.
class IndicatorSession : public com::ComObjectRoot, public quilapifake::ISessionNotImpl
{
public:
    INDICATORS_TEST_MAP(IndicatorSession, ISession)
    void FinalRelease() noexcept { pConsole->Release(); }
    IndicatorConsole *pConsole = nullptr;
    HRESULT get_Console(IConsole **aConsole) override { return handOut(pConsole, aConsole); }
    // Takes the machine from the console, so both ways to it lead to the same object and the same
    // settings.
    HRESULT get_Machine(IMachine **aMachine) override { return handOut(pConsole->pMachine, aMachine); }
};

// Builds a fresh graph of session, console, machine, debugger and guest around each test, wrapped
// in m_session as the pool expects it. Cases then change the fakes through fakeMachine() and
// fakeConsole().
class IndicatorsTest : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        // Each new object comes with a reference that its owner takes over, so nothing here is
        // released separately.
        m_pSession = fakeapi::make<IndicatorSession>();
        m_pSession->pConsole = fakeapi::make<IndicatorConsole>();
        m_pSession->pConsole->pMachine = fakeapi::make<IndicatorMachine>();
        m_pSession->pConsole->pDebugger = fakeapi::make<Debugger>();
        m_pSession->pConsole->pGuest = fakeapi::make<Guest>();
        for (int i = 0; i < 8; ++i)
        {
            fakeMachine().adapters.push_back(fakeapi::make<Adapter>());
            // The slot number is the last digit: slot 0 gets 080027000000 and slot 7 gets
            // 080027000007. The guest network cases match on these addresses.
            fakeMachine().adapters.back()->strMAC = u"08002700000" + std::u16string(1, char16_t(u'0' + i));
        }
        m_session = CSession(static_cast<ISession *>(m_pSession));
    }
    void TearDown() override
    {
        // The wrapper lets go first, then the fixture's own reference, and the base is torn down
        // last, in reverse of SetUp.
        m_session = CSession();
        m_pSession->Release();
        ViewTest::TearDown();
    }
    // Valid until TearDown; a reference kept across the rebuild in the case loop would dangle.
    IndicatorMachine &fakeMachine() const { return *m_pSession->pConsole->pMachine; }
    IndicatorConsole &fakeConsole() const { return *m_pSession->pConsole; }
    // The caller owns the new folder and passes it on by putting it into one of the folder lists.
    static Folder *folder(const char16_t *pszName, const char16_t *pszPath)
    {
        Folder *p = fakeapi::make<Folder>();
        p->strName = pszName;
        p->strHostPath = pszPath;
        return p;
    }
    // Nanoseconds since the epoch, the unit in which the cases give the age of guest properties.
    static LONG64 now()
    {
        RTTIMEVALUE time;
        return RTTimeNow(&time)->i64NanoSinceEpoch;
    }

    CSession m_session;

private:
    IndicatorSession *m_pSession = nullptr;
};

TEST_F(IndicatorsTest, ThePoolMakesEachIndicatorOnceAndNothingForSlotSix)
{
    UIIndicatorsPool pool(m_session, nullptr);
    // Slot 6 lies inside the range but has no indicator; -1 and 10 lie just outside it. All three
    // must give null, so callers have to check.
    EXPECT_EQ(pool.indicatorAt(6), nullptr);
    EXPECT_EQ(pool.indicatorAt(-1), nullptr);
    EXPECT_EQ(pool.indicatorAt(10), nullptr);
    QIStateIndicator *pNetwork = pool.indicatorAt(UIIndicatorSlot_NetworkAdapters);
    ASSERT_NE(pNetwork, nullptr);
    // The constant and the number 3 name the same slot, and asking again returns the existing
    // indicator instead of a second one.
    EXPECT_EQ(pool.indicatorAt(3), pNetwork);
    /* The first pixmap registered sets the size; each state has its own. */
    EXPECT_EQ(pNetwork->sizeHint(), QSize(16, 16));
    // Covers the range 0 to 9 and passes over the empty slot; each indicator made must have a
    // picture for state 0.
    for (int i = 0; i < 10; ++i)
        if (QIStateIndicator *p = pool.indicatorAt(i))
        {
            EXPECT_FALSE(p->stateIcon(0).isNull()) << i;
        }
}

/** One indicator of a machine set up by the case, and what it shows. */
struct Case
{
    const char *pszWhat;
    // Runs on the fresh fakes before the pool is made, since an indicator reads its settings when
    // it is created.
    std::function<void(IndicatorMachine &, IndicatorConsole &)> setUp;
    int iIndex;
    int iState;
    // Whether the indicator has been hidden explicitly, not merely not shown yet.
    bool fHidden;
    std::vector<QString> shown;     ///< parts of the tool tip
    // Texts the tool tip must not contain, such as the line of a disabled adapter.
    std::vector<QString> notShown;
};

TEST_F(IndicatorsTest, WhatEachIndicatorShows)
{
    auto const enable = [](IndicatorMachine &machine, std::initializer_list<int> aSlots) {
        for (int iSlot : aSlots)
            machine.adapters[size_t(iSlot)]->fEnabled = TRUE;
    };
    auto const guestNet = [](IndicatorMachine &machine, LONG64 llTimestamp) {
        machine.guestProperties[u"/Quillstone/GuestInfo/Net/Count"] = {u"2", llTimestamp};
        machine.guestProperties[u"/Quillstone/GuestInfo/Net/0/MAC"] = {u"080027000009", llTimestamp};
        machine.guestProperties[u"/Quillstone/GuestInfo/Net/0/V4/IP"] = {u"10.0.2.15", llTimestamp};
        machine.guestProperties[u"/Quillstone/GuestInfo/Net/1/MAC"] = {u"080027000000", llTimestamp};
        machine.guestProperties[u"/Quillstone/GuestInfo/Net/1/V4/IP"] = {u"10.0.2.16", llTimestamp};
    };
    auto const folders = [](IndicatorMachine &machine, IndicatorConsole &console, const char16_t *pszOSType) {
        // "share" is in both lists and must appear once, with the transient path. The expected
        // text also has "data" before "share", the reverse of the order given here.
        machine.folders = {folder(u"share", u"/permanent"), folder(u"data", u"/data")};
        console.folders = {folder(u"share", u"/transient")};
        console.pGuest->strOSTypeId = pszOSType;
    };
    // The placeholder takes either nothing or "IP <address>, ", so one template covers adapters
    // with and without a known address.
    QString const strAdapter1 = "<br><nobr><b>Adapter 1 (NAT)</b>: %1 cable connected</nobr>";
    const Case aCases[] = {
        {"adapters in slots 0 and 2", [&](IndicatorMachine &m, IndicatorConsole &) { enable(m, {0, 2}); },
         UIIndicatorSlot_NetworkAdapters, 1, false,
         {strAdapter1.arg(""), "<b>Adapter 3 (NAT)</b>", "Indicates the activity of the network interfaces:"},
         {"Adapter 2", "IP "}},
        {"fresh guest data: the address at the adapter's place in the guest's list",
         [&](IndicatorMachine &m, IndicatorConsole &) {
             enable(m, {0, 2});
             // One second old and thus fresh. The stamp is taken when the case runs, not when the
             // table is built, so slow earlier cases do not age it.
             guestNet(m, now() - INT64_C(1000000000));
         },
         UIIndicatorSlot_NetworkAdapters, 1, false, {strAdapter1.arg("IP 10.0.2.16, ")}, {"10.0.2.15"}},
        {"guest data older than a minute",
         [&](IndicatorMachine &m, IndicatorConsole &) {
             enable(m, {0});
             // 61 seconds, just past the one minute limit: the address goes, while the adapter's
             // line and state stay.
             guestNet(m, now() - INT64_C(61000000000));
         },
         UIIndicatorSlot_NetworkAdapters, 1, false, {strAdapter1.arg("")}, {"IP "}},
        {"no adapter enabled", [](IndicatorMachine &, IndicatorConsole &) {}, UIIndicatorSlot_NetworkAdapters, 0, true,
         {"<br><nobr><b>All network adapters are disabled</b></nobr>"}, {}},
        {"no hard disk", [](IndicatorMachine &, IndicatorConsole &) {}, UIIndicatorSlot_HardDisks, 0, true,
         {"<nobr>Indicates the activity of the virtual hard disks:</nobr></p>"}, {}},
        {"a hard disk on the second SATA port",
         [](IndicatorMachine &m, IndicatorConsole &) {
             auto *pController = fakeapi::make<Controller>();
             // Must equal the key used for the attachment below, as attachments are looked up by
             // controller name.
             pController->strName = u"SATA";
             m.controllers.push_back(pController);
             auto *pMedium = fakeapi::make<fakeapi::Medium>();
             pMedium->strLocation = u"/vms/disk.qdi";
             auto *pAttachment = fakeapi::make<Attachment>();
             // Ports count from 0, so the second port appears as "SATA Port 1".
             pAttachment->lPort = 1;
             // The attachment takes over the medium's reference, and the machine takes the
             // attachment's in turn; the case releases nothing.
             pAttachment->pMedium = pMedium;
             m.attachments[u"SATA"].push_back(pAttachment);
         },
         UIIndicatorSlot_HardDisks, 1, false,
         {"<br><nobr><b>SATA</b></nobr><br>&nbsp;<nobr>SATA Port 1:&nbsp;/vms/disk.qdi</nobr></p>"}, {}},
        {"a transient folder named like a permanent one", [&](IndicatorMachine &m, IndicatorConsole &c) { folders(m, c, u"Linux26"); },
         UIIndicatorSlot_SharedFolders, 1, false,
         {"machine's shared folders:</nobr><br><nobr><b>data&nbsp;</b></nobr><nobr>/data</nobr>"
          "<br><nobr><b>share&nbsp;</b></nobr><nobr>/transient</nobr></p>"},
         {"/permanent"}},
        {"dos", [&](IndicatorMachine &m, IndicatorConsole &c) { folders(m, c, u"dos"); }, UIIndicatorSlot_SharedFolders, 1, false,
         {"<br><nobr><b>\\\\quilsvr\\share&nbsp;</b></nobr><nobr>/transient</nobr>"}, {}},
        {"win", [&](IndicatorMachine &m, IndicatorConsole &c) { folders(m, c, u"win31"); }, UIIndicatorSlot_SharedFolders, 1, false,
         {"<b>\\\\quilsvr\\data&nbsp;</b>"}, {}},
        {"os2", [&](IndicatorMachine &m, IndicatorConsole &c) { folders(m, c, u"os2warp45"); }, UIIndicatorSlot_SharedFolders, 1, false,
         {"<b>\\\\quilsvr\\data&nbsp;</b>"}, {}},
        {"no shared folder", [](IndicatorMachine &, IndicatorConsole &) {}, UIIndicatorSlot_SharedFolders, 0, false,
         {"<br><nobr><b>No shared folders</b></nobr>"}, {}},
        {"one CPU: three lines", [](IndicatorMachine &, IndicatorConsole &) {}, UIIndicatorSlot_Virtualization, 1, false,
         {"Indicates the status of different features used by this virtual machine:<br><nobr><b>VT-x/AMD-V:</b>"
          "&nbsp;Enabled</nobr><br><nobr><b>Nested Paging:</b>&nbsp;Disabled</nobr><br><nobr><b>Execution Cap:"
          "</b>&nbsp;100%</nobr>"},
         {"Processor(s)"}},
        {"four CPUs: a fourth line",
         [](IndicatorMachine &m, IndicatorConsole &c) {
             m.cCpus = 4;
             m.uCap = 40;
             // Turning this off moves the expected state from 1 to 0, even though the tool tip
             // gains a processor line.
             c.pDebugger->fVirtEx = FALSE;
         },
         UIIndicatorSlot_Virtualization, 0, false,
         {"<b>VT-x/AMD-V:</b>&nbsp;Disabled", "&nbsp;40%</nobr><br><nobr><b>Processor(s):</b>&nbsp;4</nobr>"}, {}},
        {"USB without a controller", [](IndicatorMachine &, IndicatorConsole &) {}, UIIndicatorSlot_USBDevices, 0, false,
         {"<br><nobr><b>USB Controller is disabled</b></nobr>"}, {}},
    };
    for (const Case &entry : aCases)
    {
        SCOPED_TRACE(entry.pszWhat);
        /* A machine of its own for every case. */
        TearDown();
        // The framework has already called SetUp and will call TearDown at the end, so tearing
        // down first and setting up again keeps the calls paired.
        SetUp();
        entry.setUp(fakeMachine(), fakeConsole());
        // Lives for one pass of the loop and is gone before the next TearDown releases the
        // session.
        UIIndicatorsPool pool(m_session, nullptr);
        QIStateIndicator *pIndicator = pool.indicatorAt(entry.iIndex);
        // Ends the whole test, not just this case, as the pointer is used right below.
        ASSERT_NE(pIndicator, nullptr);
        EXPECT_EQ(pIndicator->state(), entry.iState);
        // A widget that was never shown also counts as hidden. The second attribute is set by an
        // explicit show or hide, so together they pick out an indicator that was hidden on
        // purpose.
        EXPECT_EQ(pIndicator->isHidden() && pIndicator->testAttribute(Qt::WA_WState_ExplicitShowHide), entry.fHidden);
        QString const strTip = pIndicator->toolTip();
        for (const QString &str : entry.shown)
            EXPECT_TRUE(strTip.contains(str)) << str.toStdString() << "\nin\n" << strTip.toStdString();
        for (const QString &str : entry.notShown)
            EXPECT_FALSE(strTip.contains(str)) << str.toStdString() << "\nin\n" << strTip.toStdString();
    }
}

TEST_F(IndicatorsTest, MouseStatesPickTheirPixmapsAndALanguageChangeRebuildsTheTips)
{
    UIIndicatorsPool pool(m_session, nullptr);
    QIStateIndicator *pMouse = pool.indicatorAt(UIIndicatorSlot_Mouse);
    ASSERT_NE(pMouse, nullptr);
    // Handler state first, then the pixmap it must select. Several states share one: 0 and 4 both
    // give 0, 1 and 5 both give 1. So state() reports the pixmap, not the value passed in.
    const std::pair<int, int> aStates[] = {{6, 4}, {7, 3}, {2, 2}, {0, 0}, {1, 1}, {5, 1}, {4, 0}};
    for (auto [iHandlerState, iPixmap] : aStates)
    {
        // Called by name, so Qt finds the slot through the object's real class at run time and not
        // through the type of the pointer.
        QMetaObject::invokeMethod(pMouse, "setState", Q_ARG(int, iHandlerState));
        EXPECT_EQ(pMouse->state(), iPixmap) << iHandlerState;
    }
    EXPECT_TRUE(pMouse->toolTip().startsWith("Indicates whether the host mouse pointer is captured by the guest OS:"));
    QIStateIndicator *pHostkey = pool.indicatorAt(UIIndicatorSlot_Hostkey);
    // Unlike the mouse indicator, this one keeps the number it is given: 3 stays 3.
    pHostkey->setState(3);
    EXPECT_EQ(pHostkey->state(), 3);

    /* The settings change; a language change brings them into every tool tip built from them. */
    QIStateIndicator *pVirt = pool.indicatorAt(UIIndicatorSlot_Virtualization);
    fakeMachine().cCpus = 2;
    // The tool tip is stored text, so a changed setting does not show until something rebuilds it.
    EXPECT_FALSE(pVirt->toolTip().contains("Processor(s)"));
    QEvent languageChange(QEvent::LanguageChange);
    // sendEvent delivers before it returns, so the new text can be checked on the next line.
    QCoreApplication::sendEvent(pVirt, &languageChange);
    EXPECT_TRUE(pVirt->toolTip().contains("<b>Processor(s):</b>&nbsp;2")) << pVirt->toolTip().toStdString();
    QCoreApplication::sendEvent(pMouse, &languageChange);
    EXPECT_TRUE(pMouse->toolTip().contains("requires Guest Software to be installed"));
}

} // namespace indicatorstest

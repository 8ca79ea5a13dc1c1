/*
 * Implements a fake machine whose settings sit in one map from text keys to values, together with
 * a log of the calls made on it. Getters of the machine and its child objects read the map.
 * Setters go through record(), which logs the call, refuses it if a test asked for that, and
 * otherwise stores the value. Child objects hold little more than a pointer to the machine and a
 * key prefix, so several objects for one slot show the same state. One mutex guards map, log and
 * the list of refused calls, so tests and loader threads can use them together.
 */
#include "machine-fakes.h"

#include "QuilAPI.h"
#include "QuilAPINotImpl.h"

#include <api/com-base.h>

namespace {

/** The settings objects that hang off the machine keep their values in the machine's store. */
class SettingsBIOS : public com::ComObjectRoot, public quilapifake::IBIOSSettingsNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        // The map is static because the returned span only points to it and must stay valid after
        // the call.
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<SettingsBIOS, IBIOSSettings>()};
        return s_aMap;
    }
    // The pointer isn't counted. The machine keeps this object and releases it in its own
    // FinalRelease(), so a counted pointer back would keep both alive for good.
    SettingsMachine *pOwner = nullptr;
    HRESULT get_IOAPICEnabled(BOOL *aEnabled) override { return pOwner->answer("IOAPICEnabled", aEnabled); }
    HRESULT put_IOAPICEnabled(BOOL aEnabled) override
    {
        // The call is logged with the prefix "BIOS." but the value is stored without it: a test
        // prepares "IOAPICEnabled" and looks for "BIOS.SetIOAPICEnabled(1)".
        return pOwner->record("BIOS.SetIOAPICEnabled", QString::number(aEnabled), "IOAPICEnabled", aEnabled);
    }
};

class SettingsServer : public com::ComObjectRoot, public quilapifake::IQRDEServerNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<SettingsServer, IQRDEServer>()};
        return s_aMap;
    }
    // Not counted, for the same reason as in the BIOS settings: the machine owns this object.
    SettingsMachine *pOwner = nullptr;
    HRESULT get_Enabled(BOOL *aEnabled) override { return pOwner->answer("QRDE.Enabled", aEnabled); }
    HRESULT put_Enabled(BOOL aEnabled) override
    {
        return pOwner->record("QRDE.SetEnabled", QString::number(aEnabled), "QRDE.Enabled", aEnabled);
    }
    HRESULT get_AuthType(AuthType *aType) override { return pOwner->answer("QRDE.AuthType", aType); }
    HRESULT put_AuthType(AuthType aType) override
    {
        // The log and the store both hold the number of the enumerator, so expectations have to be
        // written with numbers.
        return pOwner->record("QRDE.SetAuthType", QString::number(aType), "QRDE.AuthType", int(aType));
    }
    HRESULT get_AuthTimeout(ULONG *aTimeout) override { return pOwner->answer("QRDE.AuthTimeout", aTimeout); }
    HRESULT put_AuthTimeout(ULONG aTimeout) override
    {
        // The cast picks one QVariant constructor. QVariant has none for unsigned long, which is
        // what ULONG is on some platforms.
        return pOwner->record("QRDE.SetAuthTimeout", QString::number(aTimeout), "QRDE.AuthTimeout", uint(aTimeout));
    }
    HRESULT get_AllowMultiConnection(BOOL *aAllow) override { return pOwner->answer("QRDE.AllowMultiConnection", aAllow); }
    HRESULT put_AllowMultiConnection(BOOL aAllow) override
    {
        return pOwner->record("QRDE.SetAllowMultiConnection", QString::number(aAllow), "QRDE.AllowMultiConnection",
                              aAllow);
    }
    HRESULT GetQRDEProperty(BSTR aKey, BSTR *aValue) override
    {
        // Properties share the "QRDE." keys with the fixed values above, so a property named
        // "Enabled" would meet the value of get_Enabled().
        return pOwner->answerText("QRDE." + COMBase::fromBSTR(aKey), aValue);
    }
    HRESULT SetQRDEProperty(BSTR aKey, BSTR aValue) override
    {
        const QString strKey = COMBase::fromBSTR(aKey);
        const QString strValue = COMBase::fromBSTR(aValue);
        // Setting the property "Key" to "1" is logged as "QRDE.SetQRDEProperty(Key,1)" and stored
        // under "QRDE.Key".
        return pOwner->record("QRDE.SetQRDEProperty", strKey + "," + strValue, "QRDE." + strKey, strValue);
    }
};

/** A USB device filter: name, active ("0"/"1") and the eight matching texts, in one list. */
class SettingsUSBFilter : public com::ComObjectRoot, public quilapifake::IUSBDeviceFilterNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<SettingsUSBFilter, IUSBDeviceFilter>()};
        return s_aMap;
    }
    // The methods below use fixed indexes into this list, and the controller stores it joined in
    // the same order. A change of order must be made in the methods and in the stored texts alike.
    QStringList fields{"", "", "", "", "", "", "", "", "", ""}; ///< name, active, vendor, product, revision, manufacturer, product, serial, port, remote

    // The index must be below the size of the list. The controller fills lists read from the store
    // up to ten entries, which keeps the indexes used here in range.
    HRESULT text(int i, BSTR *aValue)
    {
        *aValue = COMBase::toBSTR(fields.at(i));
        return S_OK;
    }
    // Setters change this object alone: nothing is logged and the store isn't touched. A filter's
    // texts reach the store when it is passed to InsertDeviceFilter().
    HRESULT setText(int i, BSTR aValue)
    {
        fields[i] = COMBase::fromBSTR(aValue);
        return S_OK;
    }
    HRESULT get_Name(BSTR *a) override { return text(0, a); }
    HRESULT get_Active(BOOL *a) override
    {
        *a = fields.at(1) == "1";
        return S_OK;
    }
    HRESULT put_Active(BOOL a) override
    {
        fields[1] = a ? "1" : "0";
        return S_OK;
    }
    HRESULT get_VendorId(BSTR *a) override { return text(2, a); }
    HRESULT put_VendorId(BSTR a) override { return setText(2, a); }
    HRESULT get_ProductId(BSTR *a) override { return text(3, a); }
    HRESULT put_ProductId(BSTR a) override { return setText(3, a); }
    HRESULT get_Revision(BSTR *a) override { return text(4, a); }
    HRESULT put_Revision(BSTR a) override { return setText(4, a); }
    HRESULT get_Manufacturer(BSTR *a) override { return text(5, a); }
    HRESULT put_Manufacturer(BSTR a) override { return setText(5, a); }
    HRESULT get_Product(BSTR *a) override { return text(6, a); }
    HRESULT put_Product(BSTR a) override { return setText(6, a); }
    HRESULT get_SerialNumber(BSTR *a) override { return text(7, a); }
    HRESULT put_SerialNumber(BSTR a) override { return setText(7, a); }
    HRESULT get_Port(BSTR *a) override { return text(8, a); }
    HRESULT put_Port(BSTR a) override { return setText(8, a); }
    HRESULT get_Remote(BSTR *a) override { return text(9, a); }
    HRESULT put_Remote(BSTR a) override { return setText(9, a); }
};

/* Supports error information, so that a failed call's error reaches the caller's wrapper. Its
   filters live under "USB.Filter<n>" (the fields above joined by '|'), "USB.FilterCount" their number. */
class SettingsUSB : public com::ComObjectRoot,
                    public quilapifake::IUSBControllerNotImpl,
                    public com::SupportErrorInfoImpl<SettingsUSB>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<SettingsUSB, IUSBController>();
    }
    // Not counted: the machine keeps the controller and releases it at its own end.
    SettingsMachine *pOwner = nullptr;
    HRESULT get_Enabled(BOOL *aEnabled) override { return pOwner->answer("USB.Enabled", aEnabled); }
    HRESULT put_Enabled(BOOL aEnabled) override
    {
        return pOwner->record("USB.SetEnabled", QString::number(aEnabled), "USB.Enabled", aEnabled);
    }
    HRESULT get_ProxyAvailable(BOOL *aAvailable) override { return pOwner->answer("USB.ProxyAvailable", aAvailable); }
    HRESULT get_EnabledEhci(BOOL *aEnabled) override { return pOwner->answer("USB.EnabledEhci", aEnabled); }
    HRESULT put_EnabledEhci(BOOL aEnabled) override
    {
        return pOwner->record("USB.SetEnabledEhci", QString::number(aEnabled), "USB.EnabledEhci", aEnabled);
    }
    QStringList filterList() const
    {
        QStringList list;
        // With no count in the store the value converts to 0 and the list is empty, so a machine
        // without filters needs no preparation.
        for (int i = 0; i < pOwner->value("USB.FilterCount").toInt(); ++i)
            list << pOwner->value(QString("USB.Filter%1").arg(i)).toString();
        return list;
    }
    // The entries are written before the count, so a grown count never covers one that isn't there
    // yet. When the list shrinks from 3 to 2, "USB.Filter2" stays in the store, but the count of 2
    // hides it.
    void storeFilterList(const QStringList &list)
    {
        for (int i = 0; i < list.size(); ++i)
            pOwner->set(QString("USB.Filter%1").arg(i), list.at(i));
        pOwner->set("USB.FilterCount", int(list.size()));
    }
    // Each call builds new filter objects from the store. They are copies: changing one doesn't
    // change the machine's list.
    HRESULT get_DeviceFilters(SAFEARRAY **aFilters) override
    {
        const QStringList list = filterList();
        com::SafeIfaceArray<IUSBDeviceFilter> arr(size_t(list.size()));
        for (int i = 0; i < list.size(); ++i)
        {
            auto *p = fakeapi::make<SettingsUSBFilter>();
            // The separator is also the reason why a field's text must not contain '|', as it
            // would push the later fields one place on.
            p->fields = list.at(i).split('|');
            // A test may store only the first fields. "Mouse|1" gives two, and the other eight are
            // filled with empty texts so that each getter finds its index.
            while (p->fields.size() < 10)
                p->fields << QString();
            // The array takes over the reference that make() gave, so there is no Release() here.
            arr[size_t(i)] = p;
        }
        arr.detachTo(aFilters);
        return S_OK;
    }
    HRESULT CreateDeviceFilter(BSTR aName, IUSBDeviceFilter **aFilter) override
    {
        *aFilter = nullptr;
        // The empty key means that the call is logged and nothing stored. The new filter isn't in
        // the list until it is inserted.
        const HRESULT hrc = pOwner->record("USB.CreateDeviceFilter", COMBase::fromBSTR(aName), QString(), {});
        if (SUCCEEDED(hrc))
        {
            auto *p = fakeapi::make<SettingsUSBFilter>();
            p->fields[0] = COMBase::fromBSTR(aName);
            // A new filter starts inactive and, apart from its name, with empty texts.
            p->fields[1] = "0";
            *aFilter = p;
        }
        return hrc;
    }
    HRESULT InsertDeviceFilter(ULONG aPosition, IUSBDeviceFilter *aFilter) override
    {
        // The cast relies on the filter being one of this file's own, made by CreateDeviceFilter()
        // or read through get_DeviceFilters().
        auto *p = static_cast<SettingsUSBFilter *>(aFilter);
        const HRESULT hrc = pOwner->record("USB.InsertDeviceFilter", QString("%1,%2").arg(aPosition).arg(p->fields.at(0)),
                                           QString(), {});
        if (SUCCEEDED(hrc))
        {
            QStringList list = filterList();
            // A position past the end appends: with two filters in the list, position 5 becomes 2.
            // The log above still shows the 5 that the caller passed.
            list.insert(int(qMin(aPosition, ULONG(list.size()))), p->fields.join('|'));
            storeFilterList(list);
        }
        return hrc;
    }
    // The removed filter isn't handed back: the out pointer stays null on success too, and a
    // caller has to allow for that.
    HRESULT RemoveDeviceFilter(ULONG aPosition, IUSBDeviceFilter **aFilter) override
    {
        *aFilter = nullptr;
        const HRESULT hrc = pOwner->record("USB.RemoveDeviceFilter", QString::number(aPosition), QString(), {});
        QStringList list = filterList();
        // A position past the end leaves the list alone, yet the call is logged and its result is
        // still the one from record().
        if (SUCCEEDED(hrc) && int(aPosition) < list.size())
        {
            list.removeAt(int(aPosition));
            storeFilterList(list);
        }
        return hrc;
    }
};

/* Supports error information, so that a failed call's error reaches the caller's wrapper. */
class SettingsAudio : public com::ComObjectRoot,
                      public quilapifake::IAudioAdapterNotImpl,
                      public com::SupportErrorInfoImpl<SettingsAudio>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<SettingsAudio, IAudioAdapter>();
    }
    // Not counted: the machine keeps the adapter and releases it at its own end.
    SettingsMachine *pOwner = nullptr;
    HRESULT get_Enabled(BOOL *aEnabled) override { return pOwner->answer("Audio.Enabled", aEnabled); }
    HRESULT put_Enabled(BOOL aEnabled) override
    {
        return pOwner->record("Audio.SetEnabled", QString::number(aEnabled), "Audio.Enabled", aEnabled);
    }
    HRESULT get_AudioDriver(AudioDriverType *aType) override { return pOwner->answer("Audio.Driver", aType); }
    HRESULT put_AudioDriver(AudioDriverType aType) override
    {
        // The key is "Audio.Driver" although the method is named SetAudioDriver. Tests prepare the
        // value under the former and find the call under the latter; the controller type below
        // works the same way.
        return pOwner->record("Audio.SetAudioDriver", QString::number(aType), "Audio.Driver", int(aType));
    }
    HRESULT get_AudioController(AudioControllerType *aType) override { return pOwner->answer("Audio.Controller", aType); }
    HRESULT put_AudioController(AudioControllerType aType) override
    {
        return pOwner->record("Audio.SetAudioController", QString::number(aType), "Audio.Controller", int(aType));
    }
};

// The caller owns the array returned. An empty list gives an array of length zero, not a null
// pointer.
SAFEARRAY *settingsStringArray(const QStringList &strings)
{
    com::SafeArray<BSTR> arr(size_t(strings.size()));
    for (int i = 0; i < strings.size(); ++i)
        arr[size_t(i)] = COMBase::toBSTR(strings.at(i));
    SAFEARRAY *psa = nullptr;
    arr.detachTo(&psa);
    return psa;
}

/** A network adapter's NAT engine: its redirects live in the machine's store. */
/* Supports error information, so that a failed call's error reaches the caller's wrapper. */
class SettingsNAT : public com::ComObjectRoot,
                      public quilapifake::INATEngineNotImpl,
                      public com::SupportErrorInfoImpl<SettingsNAT>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<SettingsNAT, INATEngine>();
    }
    // Not counted, and the machine doesn't keep this object either, so the machine has to outlive
    // each engine handed out.
    SettingsMachine *pOwner = nullptr;
    QString strPrefix; ///< "NIC<slot>."
    HRESULT get_Redirects(SAFEARRAY **aRedirects) override
    {
        *aRedirects = settingsStringArray(pOwner->value(strPrefix + "Redirects").toStringList());
        return S_OK;
    }
    // A rule is one text of six fields split by commas. The name "web" with protocol 1, no
    // addresses and ports 8080 and 80 gives "web,1,,8080,,80": an empty address keeps its place.
    HRESULT AddRedirect(BSTR aName, NATProtocol aProto, BSTR aHostIP, USHORT aHostPort, BSTR aGuestIp,
                        USHORT aGuestPort) override
    {
        const QString strRule = QString("%1,%2,%3,%4,%5,%6")
                                    .arg(COMBase::fromBSTR(aName))
                                    .arg(int(aProto))
                                    .arg(COMBase::fromBSTR(aHostIP))
                                    .arg(aHostPort)
                                    .arg(COMBase::fromBSTR(aGuestIp))
                                    .arg(aGuestPort);
        // The new list is built first and handed to record(), so a refused call leaves the stored
        // rules as they were. Names aren't compared, so two rules may carry the same one.
        const QStringList rules = pOwner->value(strPrefix + "Redirects").toStringList() << strRule;
        return pOwner->record(strPrefix + "NAT.AddRedirect", strRule, strPrefix + "Redirects", rules);
    }
    HRESULT RemoveRedirect(BSTR aName) override
    {
        const QString strName = COMBase::fromBSTR(aName);
        QStringList rules = pOwner->value(strPrefix + "Redirects").toStringList();
        // Only the first rule with that name goes. An unknown name leaves the list as it was, but
        // the call is logged and succeeds all the same.
        for (int i = 0; i < rules.size(); ++i)
            if (rules.at(i).section(',', 0, 0) == strName)
            {
                rules.removeAt(i);
                break;
            }
        return pOwner->record(strPrefix + "NAT.RemoveRedirect", strName, strPrefix + "Redirects", rules);
    }
};

/* Supports error information, so that a failed call's error reaches the caller's wrapper. */
class SettingsNIC : public com::ComObjectRoot,
                      public quilapifake::INetworkAdapterNotImpl,
                      public com::SupportErrorInfoImpl<SettingsNIC>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<SettingsNIC, INetworkAdapter>();
    }
    // Not counted: the machine keeps its adapters and releases them at its own end.
    SettingsMachine *pOwner = nullptr;
    // get_Slot() reads the slot back out of this text: it drops three letters and the dot at the
    // end, so "NIC2." gives 2. The prefix must keep that form.
    QString strPrefix; ///< "NIC<slot>."

// Defines a getter and a setter for one number. With the prefix "NIC0.", put_CableConnected(1) is
// logged as "NIC0.SetCableConnected(1)" and stored under "NIC0.CableConnected". The cast to
// qlonglong gives flags, counts and enumerators one form in both log and store.
#define SETTINGS_CHILD_NUMBER(a_Name, a_Type)                                                                          \
    HRESULT get_##a_Name(a_Type *aValue) override { return pOwner->answer(strPrefix + #a_Name, aValue); }            \
    HRESULT put_##a_Name(a_Type aValue) override                                                                     \
    {                                                                                                                \
        return pOwner->record(strPrefix + "Set" #a_Name, QString::number(qlonglong(aValue)), strPrefix + #a_Name,    \
                              qlonglong(aValue));                                                                    \
    }
// The same for a text. A null string shows up as "<null>" in the log, which lets tests tell it
// from an empty one; the marker itself is not stored.
#define SETTINGS_CHILD_TEXT(a_Name)                                                                                    \
    HRESULT get_##a_Name(BSTR *aValue) override { return pOwner->answerText(strPrefix + #a_Name, aValue); }          \
    HRESULT put_##a_Name(BSTR aValue) override                                                                       \
    {                                                                                                                \
        const QString strValue = aValue ? COMBase::fromBSTR(aValue) : QString("<null>");                             \
        return pOwner->record(strPrefix + "Set" #a_Name, strValue, strPrefix + #a_Name, COMBase::fromBSTR(aValue));  \
    }
    // The macros use members named pOwner and strPrefix, so a class that expands them has to
    // declare both. The port classes below do so too.
    SETTINGS_CHILD_NUMBER(Enabled, BOOL)
    SETTINGS_CHILD_NUMBER(AdapterType, NetworkAdapterType)
    SETTINGS_CHILD_NUMBER(AttachmentType, NetworkAttachmentType)
    SETTINGS_CHILD_NUMBER(PromiscModePolicy, NetworkAdapterPromiscModePolicy)
    SETTINGS_CHILD_NUMBER(CableConnected, BOOL)
    SETTINGS_CHILD_TEXT(MACAddress)
    SETTINGS_CHILD_TEXT(BridgedInterface)
    SETTINGS_CHILD_TEXT(InternalNetwork)
    SETTINGS_CHILD_TEXT(HostOnlyInterface)
    SETTINGS_CHILD_TEXT(GenericDriver)
    HRESULT get_Slot(ULONG *aSlot) override
    {
        *aSlot = strPrefix.mid(3).chopped(1).toULong();
        return S_OK;
    }

    // A new engine is made on each call. That loses nothing, because the redirects are in the
    // machine's store under the prefix the engine shares with its adapter.
    HRESULT get_NatDriver(INATEngine **aNatDriver) override
    {
        auto *p = fakeapi::make<SettingsNAT>();
        p->pOwner = pOwner;
        p->strPrefix = strPrefix;
        *aNatDriver = p;
        return S_OK;
    }
    HRESULT SetProperty(BSTR aKey, BSTR aValue) override
    {
        const QString strKey = COMBase::fromBSTR(aKey);
        const QString strValue = COMBase::fromBSTR(aValue);
        // Properties get their own "Prop." part in the key, so that GetProperties() can find them
        // by prefix and they don't mix with the adapter's fixed values.
        return pOwner->record(strPrefix + "SetProperty", strKey + "=" + strValue, strPrefix + "Prop." + strKey, strValue);
    }
    // The first argument, which would choose the names, is ignored: the adapter's whole set of
    // properties is returned, with names and values at matching indexes.
    HRESULT GetProperties(BSTR, SAFEARRAY **aReturnNames, SAFEARRAY **aReturnValues) override
    {
        QStringList names, values;
        // keys() returns a copy and has let go of the mutex by then, so value() can lock it again
        // inside the loop.
        for (const QString &strKey : pOwner->keys(strPrefix + "Prop."))
        {
            // The 5 is the length of "Prop.". From "NIC0.Prop.Key" ten characters are dropped,
            // five for the prefix and five for that part, which leaves "Key".
            names << strKey.mid(strPrefix.size() + 5);
            values << pOwner->value(strKey).toString();
        }
        *aReturnNames = settingsStringArray(names);
        *aReturnValues = settingsStringArray(values);
        return S_OK;
    }
};

/** A serial port: its values live under "COM<slot>." in the machine's store. */
class SettingsSerialPort : public com::ComObjectRoot,
                           public quilapifake::ISerialPortNotImpl,
                           public com::SupportErrorInfoImpl<SettingsSerialPort>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<SettingsSerialPort, ISerialPort>();
    }
    // Not counted, and the machine keeps no port objects, so it has to outlive the ports it hands
    // out.
    SettingsMachine *pOwner = nullptr;
    QString strPrefix; ///< "COM<slot>."
    // With the prefix "COM0." these give keys such as "COM0.IRQ" and calls such as
    // "COM0.SetIRQ(4)".
    SETTINGS_CHILD_NUMBER(Enabled, BOOL)
    SETTINGS_CHILD_NUMBER(IRQ, ULONG)
    SETTINGS_CHILD_NUMBER(IOBase, ULONG)
    SETTINGS_CHILD_NUMBER(HostMode, PortMode)
    SETTINGS_CHILD_NUMBER(Server, BOOL)
    SETTINGS_CHILD_TEXT(Path)
};

/** A parallel port: its values live under "LPT<slot>." in the machine's store. */
class SettingsParallelPort : public com::ComObjectRoot,
                             public quilapifake::IParallelPortNotImpl,
                             public com::SupportErrorInfoImpl<SettingsParallelPort>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<SettingsParallelPort, IParallelPort>();
    }
    // As with the serial ports, the machine isn't counted here and has to outlive the port.
    SettingsMachine *pOwner = nullptr;
    QString strPrefix; ///< "LPT<slot>."
    SETTINGS_CHILD_NUMBER(Enabled, BOOL)
    SETTINGS_CHILD_NUMBER(IRQ, ULONG)
    SETTINGS_CHILD_NUMBER(IOBase, ULONG)
    SETTINGS_CHILD_TEXT(Path)
};
#undef SETTINGS_CHILD_NUMBER
#undef SETTINGS_CHILD_TEXT

/** A new port object of type T for that slot, or none past the machine's port count. */
template <class T, class I>
HRESULT handOutPort(SettingsMachine *pOwner, const char *pszKind, ULONG uSlot, ULONG cPorts, I **ppOut)
{
    *ppOut = nullptr;
    // Slots count from 0: with two ports, 0 and 1 are served and 2 gives E_INVALIDARG with a null
    // pointer.
    if (uSlot >= cPorts)
        return E_INVALIDARG;
    // The port isn't kept by the machine, so the single reference from make() goes to the caller.
    // Two requests for a slot give two objects that show the same stored values.
    auto *p = fakeapi::make<T>();
    p->pOwner = pOwner;
    p->strPrefix = QString("%1%2.").arg(pszKind).arg(uSlot);
    *ppOut = p;
    return S_OK;
}

/** A shared folder as the store held it when the list was read. */
class SettingsSharedFolder : public com::ComObjectRoot, public quilapifake::ISharedFolderNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<SettingsSharedFolder, ISharedFolder>()};
        return s_aMap;
    }
    // The fields are filled once by SettingsMachine::sharedFolders(). The object has no pointer to
    // the machine, so later changes to the store don't reach it.
    QString strName, strPath;
    BOOL fWritable = FALSE, fAutoMount = FALSE;
    HRESULT get_Name(BSTR *aName) override
    {
        *aName = COMBase::toBSTR(strName);
        return S_OK;
    }
    HRESULT get_HostPath(BSTR *aPath) override
    {
        *aPath = COMBase::toBSTR(strPath);
        return S_OK;
    }
    HRESULT get_Writable(BOOL *aWritable) override
    {
        *aWritable = fWritable;
        return S_OK;
    }
    HRESULT get_AutoMount(BOOL *aAutoMount) override
    {
        *aAutoMount = fAutoMount;
        return S_OK;
    }
};

/** The console of a saved or running machine: its transient folders live in the machine's store. */
class SettingsConsole : public com::ComObjectRoot,
                        public quilapifake::IConsoleNotImpl,
                        public com::SupportErrorInfoImpl<SettingsConsole>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<SettingsConsole, IConsole>();
    }
    SettingsMachine *pOwner = nullptr; ///< owned reference
    // Gives back the reference taken in newConsole(). The console may count its machine because
    // the machine doesn't keep the console, so no cycle arises.
    void FinalRelease() noexcept { pOwner->Release(); }
    HRESULT get_SharedFolders(SAFEARRAY **aSharedFolders) override
    {
        *aSharedFolders = pOwner->sharedFolders("SF.T.");
        return S_OK;
    }
    HRESULT CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL aWritable, BOOL aAutoMount) override
    {
        // The call is logged as "Console.CreateSharedFolder" and stored under "SF.T.", which keeps
        // transient folders apart from the permanent ones under "SF.M.".
        return pOwner->createSharedFolder("Console.", "SF.T.", aName, aHostPath, aWritable, aAutoMount);
    }
    HRESULT RemoveSharedFolder(BSTR aName) override { return pOwner->removeSharedFolder("Console.", "SF.T.", aName); }
};

/** Hands out the child object, made on first use with its owner. */
template <class T, class I>
HRESULT handOut(I *&pKept, SettingsMachine *pOwner, bool fExists, I **ppOut)
{
    *ppOut = nullptr;
    // A device the machine doesn't have is no error: the caller gets S_OK with a null pointer.
    // This differs from the ports, where a bad slot fails.
    if (!fExists)
        return S_OK;
    if (!pKept)
    {
        auto *p = fakeapi::make<T>();
        p->pOwner = pOwner;
        // The reference from make() stays with the machine until its FinalRelease().
        pKept = p;
    }
    // The caller gets a reference of its own, on the first request as on later ones, so its
    // Release() can't destroy the object the machine keeps.
    pKept->AddRef();
    *ppOut = pKept;
    return S_OK;
}

} // namespace

void SettingsMachine::FinalRelease() noexcept
{
    // The four pointers have different interface types, so they are cast to IUnknown to go through
    // one loop. One is null if its device was never asked for.
    for (IUnknown *p : {static_cast<IUnknown *>(m_pBIOS), static_cast<IUnknown *>(m_pServer),
                        static_cast<IUnknown *>(m_pController), static_cast<IUnknown *>(m_pAudio)})
        if (p)
            p->Release();
    for (INetworkAdapter *p : m_adapters)
        p->Release();
    // The base class comes last, once the children whose plain pointers lead back to this machine
    // have been released.
    fakeapi::Machine::FinalRelease();
}

// Writes to the store without a log entry, so tests can prepare values or change them "elsewhere"
// without disturbing the calls they check. A refused call name has no effect here either.
void SettingsMachine::set(const QString &strKey, const QVariant &value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[strKey] = value;
}

QVariant SettingsMachine::value(const QString &strKey) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A key that isn't there gives an invalid QVariant, which converts to 0, an empty text or an
    // empty list. Callers in this file rely on that as the default.
    return m_values.value(strKey);
}

QStringList SettingsMachine::keys(const QString &strPrefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QStringList result;
    // The map is sorted, so the keys with one prefix lie next to each other. The loop starts at
    // the first key not below the prefix and stops at the first that doesn't begin with it.
    for (auto it = m_values.lowerBound(strPrefix); it != m_values.cend() && it.key().startsWith(strPrefix); ++it)
        result << it.key();
    return result;
}

QStringList SettingsMachine::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy is made under the lock, so a test can go through it while another thread still adds
    // calls.
    return m_calls;
}

void SettingsMachine::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

// Values and log go, but the names given to failCall() stay, so those calls are still refused
// afterwards.
void SettingsMachine::clearAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.clear();
    m_calls.clear();
}

// The name is compared whole, with its prefix but without arguments: "USB.SetEnabled" refuses that
// call for both values and doesn't touch "Audio.SetEnabled".
void SettingsMachine::failCall(const QString &strCall)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failing << strCall;
}

// The setters in this file end up here. Logging, the check for refusal and storing happen under
// one lock, so another thread can't see a call in the log while its value is still missing.
HRESULT SettingsMachine::record(const QString &strCall, const QString &strArguments, const QString &strKey,
                                const QVariant &value)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The entry is added before the check, so refused calls appear in the log as well. Both
        // texts go into one arg() call, which keeps a '%1' inside an argument from being replaced.
        m_calls << QString("%1(%2)").arg(strCall, strArguments);
        if (!m_failing.contains(strCall))
        {
            // An empty key marks a call that is only logged. Callers use it when they keep the
            // value themselves or when there is none.
            if (!strKey.isEmpty())
                m_values[strKey] = value;
            return S_OK;
        }
    }
    // The error is built after the lock has been let go. Its text names the call, so a test can
    // follow it into the message the user sees.
    return fakeapi::Script{E_FAIL, {{E_FAIL, u"", u"Machine", u"The fake refuses " + strCall.toStdU16String()}}}.finish();
}

// An unknown key gives an empty text and still S_OK, so reading a value that wasn't prepared never
// fails.
HRESULT SettingsMachine::answerText(const QString &strKey, BSTR *pValue) const
{
    *pValue = COMBase::toBSTR(value(strKey).toString());
    return S_OK;
}

HRESULT SettingsMachine::put_Name(BSTR aName)
{
    const QString strName = COMBase::fromBSTR(aName);
    // The name isn't in the store but in the base fake's member, hence the empty key. The member
    // changes only if the call wasn't refused; the local variable of the same name is why it is
    // reached through "this".
    const HRESULT hrc = record("SetName", strName, QString(), QVariant());
    if (SUCCEEDED(hrc))
        this->strName = strName.toStdU16String();
    return hrc;
}

HRESULT SettingsMachine::get_Description(BSTR *aDescription)
{
    return answerText("Description", aDescription);
}

HRESULT SettingsMachine::put_Description(BSTR aDescription)
{
    /* A null string is noted as "<null>", so that tests see it apart from an empty one. */
    const QString strValue = aDescription ? COMBase::fromBSTR(aDescription) : QString("<null>");
    // The marker "<null>" goes to the log only. The store gets the converted argument.
    return record("SetDescription", strValue, "Description", COMBase::fromBSTR(aDescription));
}

HRESULT SettingsMachine::get_OSTypeId(BSTR *aOSTypeId)
{
    return answerText("OSTypeId", aOSTypeId);
}

HRESULT SettingsMachine::put_OSTypeId(BSTR aOSTypeId)
{
    const QString strValue = COMBase::fromBSTR(aOSTypeId);
    return record("SetOSTypeId", strValue, "OSTypeId", strValue);
}

// Defines getter and setter for one number of the machine itself, without a prefix:
// put_CPUCount(2) is logged as "SetCPUCount(2)" and stored as 2 under "CPUCount". The name in the
// macro is thus also the key that tests use.
#define SETTINGS_FAKE_NUMBER(a_Name, a_Type)                                                                         \
    HRESULT SettingsMachine::get_##a_Name(a_Type *aValue) { return answer(#a_Name, aValue); }                        \
    HRESULT SettingsMachine::put_##a_Name(a_Type aValue)                                                             \
    {                                                                                                                \
        return record("Set" #a_Name, QString::number(qlonglong(aValue)), #a_Name, qlonglong(aValue));               \
    }
SETTINGS_FAKE_NUMBER(CPUCount, ULONG)
SETTINGS_FAKE_NUMBER(CPUExecutionCap, ULONG)
SETTINGS_FAKE_NUMBER(MemorySize, ULONG)
SETTINGS_FAKE_NUMBER(Accelerate3DEnabled, BOOL)
SETTINGS_FAKE_NUMBER(Accelerate2DVideoEnabled, BOOL)
SETTINGS_FAKE_NUMBER(MonitorCount, ULONG)
SETTINGS_FAKE_NUMBER(FirmwareType, FirmwareType)
SETTINGS_FAKE_NUMBER(PointingHidType, PointingHidType)
SETTINGS_FAKE_NUMBER(ChipsetType, ChipsetType)
SETTINGS_FAKE_NUMBER(ClipboardMode, ClipboardMode)
SETTINGS_FAKE_NUMBER(RTCUseUTC, BOOL)
#undef SETTINGS_FAKE_NUMBER

HRESULT SettingsMachine::get_VRAMSize(ULONG *aVRAMSize)
{
    // The hook runs before the value is read and without the mutex. A test can block a load at
    // this point and still reach the store and the log from its own thread.
    if (onVRAMRead)
        onVRAMRead();
    return answer("VRAMSize", aVRAMSize);
}

HRESULT SettingsMachine::put_VRAMSize(ULONG aVRAMSize)
{
    return record("SetVRAMSize", QString::number(aVRAMSize), "VRAMSize", uint(aVRAMSize));
}

HRESULT SettingsMachine::get_SnapshotFolder(BSTR *aSnapshotFolder)
{
    return answerText("SnapshotFolder", aSnapshotFolder);
}

HRESULT SettingsMachine::put_SnapshotFolder(BSTR aSnapshotFolder)
{
    const QString strValue = COMBase::fromBSTR(aSnapshotFolder);
    return record("SetSnapshotFolder", strValue, "SnapshotFolder", strValue);
}

HRESULT SettingsMachine::get_BIOSSettings(IBIOSSettings **aBIOSSettings)
{
    // The BIOS settings exist on every machine, so unlike the other three children they depend on
    // no flag.
    return handOut<SettingsBIOS>(m_pBIOS, this, true, aBIOSSettings);
}

HRESULT SettingsMachine::get_QRDEServer(IQRDEServer **aQRDEServer)
{
    // The flag is looked at on each request. Once it is false the caller gets null, even if the
    // object was made earlier and is still kept.
    return handOut<SettingsServer>(m_pServer, this, fHasServer, aQRDEServer);
}

HRESULT SettingsMachine::get_USBController(IUSBController **aUSBController)
{
    return handOut<SettingsUSB>(m_pController, this, fHasUSB, aUSBController);
}

HRESULT SettingsMachine::get_AudioAdapter(IAudioAdapter **aAudioAdapter)
{
    return handOut<SettingsAudio>(m_pAudio, this, fHasAudio, aAudioAdapter);
}

HRESULT SettingsMachine::GetNetworkAdapter(ULONG aSlot, INetworkAdapter **aAdapter)
{
    *aAdapter = nullptr;
    // A slot past the machine's adapter count is an error, and the out pointer is already null by
    // then.
    if (aSlot >= cNetworkAdapters)
        return E_INVALIDARG;
    // The lock covers looking up and making the adapter, so two threads can't both make one for
    // the same slot. value() and record() must not be called in this part, as std::mutex can't be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    // This is a reference to the kept entry, so the assignment below stores the new adapter for
    // later requests.
    INetworkAdapter *&pAdapter = m_adapters[aSlot];
    if (!pAdapter)
    {
        auto *p = fakeapi::make<SettingsNIC>();
        p->pOwner = this;
        p->strPrefix = QString("NIC%1.").arg(aSlot);
        pAdapter = p;
    }
    // One reference stays with the machine and this one goes to the caller.
    pAdapter->AddRef();
    *aAdapter = pAdapter;
    return S_OK;
}

IConsole *SettingsMachine::newConsole()
{
    auto *p = fakeapi::make<SettingsConsole>();
    // The console holds the machine from here until its own FinalRelease(). The caller gets the
    // reference from make() and has to release the console.
    AddRef();
    p->pOwner = this;
    return p;
}

// Prepares a folder for a test without logging a call. The key is the prefix plus the name, such
// as "SF.T.docs", and the value is a list of path, writable and auto-mount, the latter two as "0"
// or "1".
void SettingsMachine::addSharedFolder(bool fTransient, const QString &strName, const QString &strPath, bool fWritable,
                                      bool fAutoMount)
{
    set(QString(fTransient ? "SF.T." : "SF.M.") + strName,
        QStringList{strPath, QString::number(fWritable), QString::number(fAutoMount)});
}

SAFEARRAY *SettingsMachine::sharedFolders(const QString &strPrefix)
{
    std::vector<ISharedFolder *> list;
    for (const QString &strKey : keys(strPrefix))
    {
        const QStringList fields = value(strKey).toStringList();
        if (fields.isEmpty())
            continue; /* removed */
        auto *p = fakeapi::make<SettingsSharedFolder>();
        // The name is stored in the key alone, so it is what remains after the prefix.
        p->strName = strKey.mid(strPrefix.size());
        // QStringList::value() gives an empty text for an index that isn't there, so a list with
        // only a path makes a folder that is read-only and not auto-mounted.
        p->strPath = fields.value(0);
        p->fWritable = fields.value(1).toInt();
        p->fAutoMount = fields.value(2).toInt();
        list.push_back(p);
    }
    /* The array takes over the references made here. */
    com::SafeIfaceArray<ISharedFolder> arr(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        arr[i] = list[i];
    SAFEARRAY *psa = nullptr;
    // From here the caller owns the array and the references in it.
    arr.detachTo(&psa);
    return psa;
}

HRESULT SettingsMachine::createSharedFolder(const QString &strCallPrefix, const QString &strPrefix, BSTR aName,
                                            BSTR aHostPath, BOOL aWritable, BOOL aAutoMount)
{
    const QString strName = COMBase::fromBSTR(aName);
    const QString strPath = COMBase::fromBSTR(aHostPath);
    // The folder "docs" at "/srv/docs", writable and not auto-mounted, is logged as
    // "CreateSharedFolder(docs,/srv/docs,1,0)" after the call prefix. A second folder of the same
    // name replaces the first, because both have the same key.
    return record(strCallPrefix + "CreateSharedFolder", QString("%1,%2,%3,%4").arg(strName, strPath).arg(aWritable).arg(aAutoMount),
                  strPrefix + strName, QStringList{strPath, QString::number(aWritable), QString::number(aAutoMount)});
}

HRESULT SettingsMachine::removeSharedFolder(const QString &strCallPrefix, const QString &strPrefix, BSTR aName)
{
    const QString strName = COMBase::fromBSTR(aName);
    // record() can only store, not remove, so a removed folder keeps its key with an empty list.
    // sharedFolders() skips such entries.
    return record(strCallPrefix + "RemoveSharedFolder", strName, strPrefix + strName, QStringList());
}

HRESULT SettingsMachine::get_SharedFolders(SAFEARRAY **aSharedFolders)
{
    *aSharedFolders = sharedFolders("SF.M.");
    return S_OK;
}

HRESULT SettingsMachine::CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL aWritable, BOOL aAutoMount)
{
    // The empty call prefix marks the machine's own folders: the log shows "CreateSharedFolder"
    // without "Console.".
    return createSharedFolder(QString(), "SF.M.", aName, aHostPath, aWritable, aAutoMount);
}

HRESULT SettingsMachine::RemoveSharedFolder(BSTR aName)
{
    return removeSharedFolder(QString(), "SF.M.", aName);
}

HRESULT SettingsMachine::GetSerialPort(ULONG aSlot, ISerialPort **aPort)
{
    return handOutPort<SettingsSerialPort>(this, "COM", aSlot, cSerialPorts, aPort);
}

HRESULT SettingsMachine::GetParallelPort(ULONG aSlot, IParallelPort **aPort)
{
    return handOutPort<SettingsParallelPort>(this, "LPT", aSlot, cParallelPorts, aPort);
}

HRESULT SettingsMachine::SetBootOrder(ULONG aPosition, DeviceType aDevice)
{
    // Each position has a key of its own: device 3 at position 1 is logged as "SetBootOrder(1,3)"
    // and stored as 3 under "BootOrder1".
    return record("SetBootOrder", QString("%1,%2").arg(aPosition).arg(int(aDevice)),
                  QString("BootOrder%1").arg(aPosition), int(aDevice));
}

HRESULT SettingsMachine::GetBootOrder(ULONG aPosition, DeviceType *aDevice)
{
    return answer(QString("BootOrder%1").arg(aPosition), aDevice);
}

HRESULT SettingsMachine::GetCPUProperty(CPUPropertyType aProperty, BOOL *aValue)
{
    return answer(QString("CPUProperty%1").arg(int(aProperty)), aValue);
}

HRESULT SettingsMachine::SetCPUProperty(CPUPropertyType aProperty, BOOL aValue)
{
    // The property's number becomes part of the key, so the getter above must build the key in
    // just the same way to find the value.
    return record("SetCPUProperty", QString("%1,%2").arg(int(aProperty)).arg(aValue),
                  QString("CPUProperty%1").arg(int(aProperty)), aValue);
}

HRESULT SettingsMachine::GetHWVirtExProperty(HWVirtExPropertyType aProperty, BOOL *aValue)
{
    return answer(QString("HWVirtEx%1").arg(int(aProperty)), aValue);
}

HRESULT SettingsMachine::SetHWVirtExProperty(HWVirtExPropertyType aProperty, BOOL aValue)
{
    // Switching property 1 off gives the entry "SetHWVirtExProperty(1,0)" and the value 0 under
    // "HWVirtEx1".
    return record("SetHWVirtExProperty", QString("%1,%2").arg(int(aProperty)).arg(aValue),
                  QString("HWVirtEx%1").arg(int(aProperty)), aValue);
}

HRESULT SettingsMachine::SetExtraData(BSTR aKey, BSTR aValue)
{
    const HRESULT hrc = record("SetExtraData", COMBase::fromBSTR(aKey) + "," + COMBase::fromBSTR(aValue), QString(),
                               QVariant());
    // Extra data is kept by the base fake, so record() only logs the call. A refused call returns
    // before the base is reached and leaves the old data in place.
    return FAILED(hrc) ? hrc : fakeapi::Machine::SetExtraData(aKey, aValue);
}

HRESULT SettingsMachine::SaveSettings()
{
    // Only the log changes, since each setter has already written its value to the store.
    return record("SaveSettings", QString(), QString(), QVariant());
}

HRESULT SettingsMachine::DiscardSettings()
{
    // Stored values aren't rolled back. Tests recognise a discarded session by this entry in the
    // log, not by the values.
    return record("DiscardSettings", QString(), QString(), QVariant());
}

SettingsMachine *addSettingsMachine(fakeapi::Quillstone &root, const std::u16string &strName,
                                    const std::u16string &strId)
{
    fakeapi::Object<SettingsMachine> *p = fakeapi::make<SettingsMachine>();
    p->strName = strName;
    p->strId = strId;
    // The path follows from the name: "Alpha" gives "/machines/Alpha/Alpha.quil", the path that
    // messages about this machine show.
    p->strSettingsFilePath = u"/machines/" + strName + u"/" + strName + u".quil";
    root.machines.push_back(p);
    // The pointer is returned without an AddRef(), so the caller only borrows it and must not
    // release it.
    return p;
}

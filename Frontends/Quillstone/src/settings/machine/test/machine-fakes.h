// A fake machine for the machine settings tests: every attribute the General, System and
// Display pages read lives in one store of named values, its firmware settings, remote display
// server and USB controller included, and every setter call is noted in order
// ("SetVRAMSize(12)", "SetBootOrder(1,2)", "QRDE.SetEnabled(1)") from whichever thread makes it.
// The network adapters keep their values under "NIC<slot>." ("NIC0.AttachmentType",
// "NIC0.Prop.<name>", "NIC0.Redirects" as a string list) and note "NIC0.SetEnabled(1)",
// "NIC0.NAT.AddRedirect(...)"; the audio adapter keeps "Audio.Enabled" and notes "Audio.SetEnabled(1)";
// the serial and parallel ports keep "COM<slot>.IRQ", "LPT<slot>.Path" and note "COM0.SetIRQ(4)";
// the USB controller keeps its filters as "USB.Filter<n>" texts ("name|active|vendor|...") and
// notes "USB.CreateDeviceFilter(name)", "USB.InsertDeviceFilter(0,name)", "USB.RemoveDeviceFilter(0)".
// Sessions, state, name, id and extra data are those of fakeapi::Machine.
#pragma once

#include "fake-api.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <mutex>

class SettingsMachine : public fakeapi::Machine
{
public:
    void FinalRelease() noexcept;

    /** A value as the getters answer it; the keys are the attribute names ("VRAMSize", "BootOrder1",
        "HWVirtEx1", "CPUProperty1", "IOAPICEnabled", "QRDE.Enabled", "QRDE.TCP/Ports", "USB.Enabled"). */
    void set(const QString &strKey, const QVariant &value);
    QVariant value(const QString &strKey) const;
    /** The keys that begin with the prefix, in key order. */
    QStringList keys(const QString &strPrefix) const;
    /** The setter calls so far, in order; SaveSettings is noted as "SaveSettings()", DiscardSettings as
        "DiscardSettings()". */
    QStringList calls() const;
    void clearCalls();
    /** Forgets every value and call. */
    void clearAll();
    /** Every later call of that setter ("SetDescription") fails with E_FAIL and an error on the thread. */
    void failCall(const QString &strCall);

    bool fHasServer = true;  ///< whether the machine has a remote display server object
    bool fHasUSB = true;     ///< whether it has a USB controller object
    bool fHasAudio = true;   ///< whether it has an audio adapter object
    ULONG cNetworkAdapters = 8; ///< slots with an adapter object
    ULONG cSerialPorts = 2;     ///< slots with a serial port object
    ULONG cParallelPorts = 2;   ///< slots with a parallel port object
    /** Runs on the reading thread each time the video memory size is read (a test's gate). */
    std::function<void()> onVRAMRead;

    HRESULT put_Name(BSTR aName) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT put_Description(BSTR aDescription) override;
    HRESULT get_OSTypeId(BSTR *aOSTypeId) override;
    HRESULT put_OSTypeId(BSTR aOSTypeId) override;
    HRESULT get_CPUCount(ULONG *aCPUCount) override;
    HRESULT put_CPUCount(ULONG aCPUCount) override;
    HRESULT get_CPUExecutionCap(ULONG *aCPUExecutionCap) override;
    HRESULT put_CPUExecutionCap(ULONG aCPUExecutionCap) override;
    HRESULT get_MemorySize(ULONG *aMemorySize) override;
    HRESULT put_MemorySize(ULONG aMemorySize) override;
    HRESULT get_VRAMSize(ULONG *aVRAMSize) override;
    HRESULT put_VRAMSize(ULONG aVRAMSize) override;
    HRESULT get_Accelerate3DEnabled(BOOL *aEnabled) override;
    HRESULT put_Accelerate3DEnabled(BOOL aEnabled) override;
    HRESULT get_Accelerate2DVideoEnabled(BOOL *aEnabled) override;
    HRESULT put_Accelerate2DVideoEnabled(BOOL aEnabled) override;
    HRESULT get_MonitorCount(ULONG *aMonitorCount) override;
    HRESULT put_MonitorCount(ULONG aMonitorCount) override;
    HRESULT get_BIOSSettings(IBIOSSettings **aBIOSSettings) override;
    HRESULT get_FirmwareType(FirmwareType *aFirmwareType) override;
    HRESULT put_FirmwareType(FirmwareType aFirmwareType) override;
    HRESULT get_PointingHidType(PointingHidType *aPointingHidType) override;
    HRESULT put_PointingHidType(PointingHidType aPointingHidType) override;
    HRESULT get_ChipsetType(ChipsetType *aChipsetType) override;
    HRESULT put_ChipsetType(ChipsetType aChipsetType) override;
    HRESULT get_SnapshotFolder(BSTR *aSnapshotFolder) override;
    HRESULT put_SnapshotFolder(BSTR aSnapshotFolder) override;
    HRESULT get_QRDEServer(IQRDEServer **aQRDEServer) override;
    HRESULT get_USBController(IUSBController **aUSBController) override;
    HRESULT get_AudioAdapter(IAudioAdapter **aAudioAdapter) override;
    HRESULT GetNetworkAdapter(ULONG aSlot, INetworkAdapter **aAdapter) override;
    HRESULT get_SharedFolders(SAFEARRAY **aSharedFolders) override;
    HRESULT CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL aWritable, BOOL aAutoMount) override;
    HRESULT RemoveSharedFolder(BSTR aName) override;
    HRESULT GetSerialPort(ULONG aSlot, ISerialPort **aPort) override;
    HRESULT GetParallelPort(ULONG aSlot, IParallelPort **aPort) override;
    HRESULT get_ClipboardMode(ClipboardMode *aClipboardMode) override;
    HRESULT put_ClipboardMode(ClipboardMode aClipboardMode) override;
    HRESULT get_RTCUseUTC(BOOL *aEnabled) override;
    HRESULT put_RTCUseUTC(BOOL aEnabled) override;
    HRESULT SetBootOrder(ULONG aPosition, DeviceType aDevice) override;
    HRESULT GetBootOrder(ULONG aPosition, DeviceType *aDevice) override;
    HRESULT GetCPUProperty(CPUPropertyType aProperty, BOOL *aValue) override;
    HRESULT SetCPUProperty(CPUPropertyType aProperty, BOOL aValue) override;
    HRESULT GetHWVirtExProperty(HWVirtExPropertyType aProperty, BOOL *aValue) override;
    HRESULT SetHWVirtExProperty(HWVirtExPropertyType aProperty, BOOL aValue) override;
    HRESULT SetExtraData(BSTR aKey, BSTR aValue) override;
    HRESULT SaveSettings() override;
    HRESULT DiscardSettings() override;

    /** A new console (one reference for the caller) whose transient folders live in this store. */
    IConsole *newConsole();
    /** Shared folders: "SF.M.<name>" (machine) and "SF.T.<name>" (console) hold {path, writable,
        auto-mount}; the calls are noted as "CreateSharedFolder(name,path,1,0)" and
        "Console.RemoveSharedFolder(name)". */
    void addSharedFolder(bool fTransient, const QString &strName, const QString &strPath, bool fWritable,
                         bool fAutoMount);
    SAFEARRAY *sharedFolders(const QString &strPrefix);
    HRESULT createSharedFolder(const QString &strCallPrefix, const QString &strPrefix, BSTR aName, BSTR aHostPath,
                               BOOL aWritable, BOOL aAutoMount);
    HRESULT removeSharedFolder(const QString &strCallPrefix, const QString &strPrefix, BSTR aName);

    /** Notes the call; unless the test made it fail, stores the value under the key. */
    HRESULT record(const QString &strCall, const QString &strArguments, const QString &strKey, const QVariant &value);
    /** The stored value converted for a getter. */
    template <class T>
    HRESULT answer(const QString &strKey, T *pValue) const
    {
        *pValue = T(value(strKey).toLongLong());
        return S_OK;
    }
    HRESULT answerText(const QString &strKey, BSTR *pValue) const;

private:
    mutable std::mutex m_mutex;
    QMap<QString, QVariant> m_values;
    QStringList m_calls;
    QSet<QString> m_failing;
    IBIOSSettings *m_pBIOS = nullptr;        ///< owned reference, made on first use
    IQRDEServer *m_pServer = nullptr;       ///< owned reference, made on first use
    IUSBController *m_pController = nullptr; ///< owned reference, made on first use
    IAudioAdapter *m_pAudio = nullptr;       ///< owned reference, made on first use
    QMap<ULONG, INetworkAdapter *> m_adapters; ///< owned references, made on first use
};

/** Adds a settings machine with that name and id to the root (which owns it) and returns it. */
SettingsMachine *addSettingsMachine(fakeapi::Quillstone &root, const std::u16string &strName,
                                    const std::u16string &strId);

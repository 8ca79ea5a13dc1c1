// Fakes for the machine wizards on the fake API: a root that creates and registers recording
// machines (the storage machine of the settings tests, which notes every setter call in order),
// guest OS types with recommendations, and a machine that clones itself behind a progress the
// test controls.
#pragma once

#include "disk-fakes.h"
#include "storage-fakes.h"

#include <api/com-base.h>

#include <QStringList>

#include <functional>

namespace machinefakes {

/** A type with the recommendations the new machine wizard applies. */
class RecommendingType : public fakeapi::GuestOSType
{
public:
    StorageBus enmDvdBus = StorageBus_IDE, enmHdBus = StorageBus_IDE;
    StorageControllerType enmDvdController = StorageControllerType_PIIX4, enmHdController = StorageControllerType_PIIX4;
    ULONG ulRAM = 256, ulVRAM = 12;

    HRESULT get_RecommendedRAM(ULONG *p) override { return *p = ulRAM, S_OK; }
    HRESULT get_RecommendedVRAM(ULONG *p) override { return *p = ulVRAM, S_OK; }
    HRESULT get_RecommendedDvdStorageBus(StorageBus *p) override { return *p = enmDvdBus, S_OK; }
    HRESULT get_RecommendedDvdStorageController(StorageControllerType *p) override { return *p = enmDvdController, S_OK; }
    HRESULT get_RecommendedHdStorageBus(StorageBus *p) override { return *p = enmHdBus, S_OK; }
    HRESULT get_RecommendedHdStorageController(StorageControllerType *p) override { return *p = enmHdController, S_OK; }
    HRESULT get_RecommendedChipset(ChipsetType *p) override { return *p = ChipsetType_PIIX3, S_OK; }
    HRESULT get_RecommendedAudioController(AudioControllerType *p) override { return *p = AudioControllerType_AC97, S_OK; }
    HRESULT get_RecommendedFirmware(FirmwareType *p) override { return *p = FirmwareType_BIOS, S_OK; }
    HRESULT get_RecommendedPae(BOOL *p) override { return *p = TRUE, S_OK; }
    HRESULT get_RecommendedUsbHid(BOOL *p) override { return *p = FALSE, S_OK; }
    HRESULT get_RecommendedUsbTablet(BOOL *p) override { return *p = FALSE, S_OK; }
    HRESULT get_RecommendedHpet(BOOL *p) override { return *p = FALSE, S_OK; }
    HRESULT get_RecommendedRtcUseUtc(BOOL *p) override { return *p = TRUE, S_OK; }
};

/**
 * A new machine of the root: its calls are noted as the storage machine notes them, plus
 * "SetKeyboardHidType(n)", "SetHpetEnabled(n)", "Unregister(mode)" and "Delete()". Attaching a
 * device of the failing type fails (noted like any other attachment). Unregistering takes it out
 * of the root's list. As a clone's source it has the snapshots given and hands out cloneProgress.
 */
class WizardMachine : public StorageSettingsMachine
{
public:
    DeviceType enmFailingAttach = DeviceType_Null;
    ULONG cSnapshots = 0;
    IProgress *pCloneProgress = nullptr; ///< owned reference
    QString strClonedInto;               ///< the name of the machine the source was cloned into
    CloneMode enmCloneMode = CloneMode_MachineState;
    QList<int> cloneOptions;

    void FinalRelease() noexcept
    {
        if (pCloneProgress)
            pCloneProgress->Release();
        pCloneProgress = nullptr;
        StorageSettingsMachine::FinalRelease();
    }
    HRESULT put_KeyboardHidType(KeyboardHidType enmType) override
    {
        return record("SetKeyboardHidType", QString::number(enmType), "KeyboardHidType", int(enmType));
    }
    HRESULT put_HpetEnabled(BOOL fEnabled) override
    {
        return record("SetHpetEnabled", QString::number(fEnabled), "HpetEnabled", fEnabled);
    }
    HRESULT AttachDevice(BSTR aName, LONG aPort, LONG aDevice, DeviceType aType, IMedium *aMedium) override
    {
        if (aType != enmFailingAttach)
            return StorageSettingsMachine::AttachDevice(aName, aPort, aDevice, aType, aMedium);
        record("AttachDevice", QString("%1,%2,%3,%4").arg(COMBase::fromBSTR(aName)).arg(aPort).arg(aDevice).arg(aType),
               QString(), {});
        return fakeapi::Script{E_FAIL, {{E_FAIL, u"", u"Machine", u"The slot is taken"}}}.finish();
    }
    HRESULT Unregister(CleanupMode aMode, SAFEARRAY **aMedia) override
    {
        record("Unregister", QString::number(aMode), QString(), {});
        for (auto it = pRoot->machines.begin(); it != pRoot->machines.end(); ++it)
            if (*it == static_cast<IMachine *>(this))
            {
                pRoot->machines.erase(it);
                Release();
                break;
            }
        com::SafeIfaceArray<IMedium> none{size_t(0)};
        none.detachTo(aMedia);
        return S_OK;
    }
    HRESULT Delete(SAFEARRAY *, IProgress **aProgress) override
    {
        record("Delete", QString(), QString(), {});
        *aProgress = diskfakes::finishedProgress(0);
        return S_OK;
    }
    HRESULT get_SnapshotCount(ULONG *aCount) override { return *aCount = cSnapshots, S_OK; }
    HRESULT CloneTo(IMachine *aTarget, CloneMode aMode, SAFEARRAY *aOptions, IProgress **aProgress) override
    {
        strClonedInto = QString::fromStdU16String(static_cast<WizardMachine *>(aTarget)->strName);
        enmCloneMode = aMode;
        cloneOptions.clear();
        com::SafeArray<CloneOptions> options(aOptions);
        for (size_t i = 0; i < options.size(); ++i)
            cloneOptions << int(options[i]);
        *aProgress = pCloneProgress;
        if (pCloneProgress)
            pCloneProgress->AddRef();
        return S_OK;
    }
};

/**
 * The root of the machine wizards: CreateMachine makes a WizardMachine (kept for the test, and
 * handed to onCreate first), RegisterMachine lists it; both are noted in rootCalls
 * ("CreateMachine(<file>,<name>,<type>)", "RegisterMachine(<name>)") and follow their scripts.
 */
class MachineRoot : public diskfakes::Root
{
public:
    fakeapi::Script createMachineScript, registerScript;
    std::function<void(WizardMachine &)> onCreate;
    std::vector<IMachine *> createdMachines; ///< owned references
    QStringList rootCalls;

    WizardMachine *createdMachine(size_t i) const { return static_cast<WizardMachine *>(createdMachines.at(i)); }
    RecommendingType *addRecommendingType(const std::u16string &strTypeId)
    {
        fakeapi::Object<RecommendingType> *p = fakeapi::make<RecommendingType>();
        p->strId = strTypeId;
        p->strDescription = strTypeId + u" description";
        p->strFamilyId = u"Linux";
        p->strFamilyDescription = u"Linux family";
        guestOSTypes.push_back(p);
        return p;
    }
    /** A registered source machine for the clone wizard (owned by the root). */
    WizardMachine *addSourceMachine(const std::u16string &strMachineName, ULONG cMachineSnapshots)
    {
        fakeapi::Object<WizardMachine> *p = fakeapi::make<WizardMachine>();
        p->strName = strMachineName;
        p->strId = u"{5a000000-0000-4000-8000-000000000001}";
        p->pRoot = this;
        p->cSnapshots = cMachineSnapshots;
        machines.push_back(p);
        return p;
    }

    void FinalRelease() noexcept
    {
        for (IMachine *p : createdMachines)
            p->Release();
        createdMachines.clear();
        diskfakes::Root::FinalRelease();
    }
    HRESULT CreateMachine(BSTR aSettingsFile, BSTR aName, BSTR aOsTypeId, BSTR, BOOL, IMachine **aMachine) override
    {
        *aMachine = nullptr;
        const QString strName = COMBase::fromBSTR(aName);
        rootCalls << QString("CreateMachine(%1,%2,%3)")
                         .arg(COMBase::fromBSTR(aSettingsFile), strName, COMBase::fromBSTR(aOsTypeId));
        if (FAILED(createMachineScript.hrc))
            return createMachineScript.finish();
        fakeapi::Object<WizardMachine> *p = fakeapi::make<WizardMachine>();
        p->strName = strName.toStdU16String();
        p->strId = u"{0e000000-0000-4000-8000-00000000000" + std::u16string(1, char16_t(u'0' + createdMachines.size() % 10)) +
                   u"}";
        p->pRoot = this;
        createdMachines.push_back(p);
        if (onCreate)
            onCreate(*p);
        p->AddRef();
        *aMachine = p;
        return S_OK;
    }
    HRESULT RegisterMachine(IMachine *aMachine) override
    {
        rootCalls << QString("RegisterMachine(%1)").arg(QString::fromStdU16String(static_cast<WizardMachine *>(aMachine)->strName));
        if (FAILED(registerScript.hrc))
            return registerScript.finish();
        aMachine->AddRef();
        machines.push_back(aMachine);
        return S_OK;
    }
};

} // namespace machinefakes

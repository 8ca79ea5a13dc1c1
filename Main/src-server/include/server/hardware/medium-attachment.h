// MediumAttachment: one device slot of a machine (controller name, port, device) with its
// device type and medium, or none for an empty drive. Only the machine changes it, under the
// attachment's write lock; it has no peer and no settings record of its own.
#pragma once

#include <server/hardware/hardware-object.h>

#include <glue/bstr.h>
#include <glue/utf8str.h>

#include <com/dispatch-impl.h>

struct BackupableMediumAttachmentData
{
    // The interface until the medium class exists; the machine hands in its media as IMedium.
    ComPtr<IMedium> pMedium;
    com::Bstr bstrControllerName;
    com::Utf8Str strBandwidthGroup;
    LONG lPort = 0;
    LONG lDevice = 0;
    DeviceType type = DeviceType_Null;
    bool fPassthrough = false;
    bool fTempEject = false;
    bool fNonRotational = false;
    bool fImplicit = false;
};

class MediumAttachment : public hardware::HardwareObject<MediumAttachment, BackupableMediumAttachmentData>,
                         public com::DispatchImpl<IMediumAttachment>
{
public:
    QUIL_API_OBJECT(MediumAttachment, IMediumAttachment)

    /** E_INVALIDARG (no error information) for a hard disk without a medium. */
    HRESULT init(Machine *aParent, IMedium *aMedium, const com::Bstr &aControllerName, LONG aPort, LONG aDevice,
                 DeviceType aType, bool aImplicit, bool aPassthrough, bool aTempEject, bool aNonRotational,
                 const com::Utf8Str &strBandwidthGroup);
    /**
     * A copy of aThat's current values for another machine: a snapshot's frozen attachment, or
     * a restored state's own; never implicit.
     */
    HRESULT initCopy(Machine *aParent, MediumAttachment *aThat);
    void uninit() override;

    // Without lock: the caller holds what it needs.
    const ComPtr<IMedium> &getMedium() const noexcept { return mData->pMedium; }
    com::Bstr getControllerName() const { return mData->bstrControllerName; }
    LONG getPort() const noexcept { return mData->lPort; }
    LONG getDevice() const noexcept { return mData->lDevice; }
    DeviceType getType() const noexcept { return mData->type; }
    bool getPassthrough() const noexcept { return mData->fPassthrough; }
    bool getTempEject() const noexcept { return mData->fTempEject; }
    bool getNonRotational() const noexcept { return mData->fNonRotational; }
    bool isImplicit() const noexcept { return mData->fImplicit; }
    const com::Utf8Str &getBandwidthGroup() const noexcept { return mData->strBandwidthGroup; }
    bool isEjected() const noexcept { return mEjected; }
    /** The name log lines give the attachment, e.g. "MA0x...[SATA:1:0:HardDisk:I]". */
    const com::Utf8Str &getLogName() const noexcept { return mLogName; }
    /** The same controller name (exact), port and device. */
    bool isAt(const com::Bstr &aControllerName, LONG aPort, LONG aDevice) const;

    /** Written without backup. */
    void setImplicit(bool aImplicit) { mData->fImplicit = aImplicit; }
    // Changes, each backed up; the machine holds the attachment's write lock.
    /** Clears the implicit and ejected flags too. */
    void changeMedium(IMedium *aMedium);
    void changePassthrough(bool aPassthrough);
    void changeTempEject(bool aTempEject);
    void changeNonRotational(bool aNonRotational);
    void changeBandwidthGroup(const com::Utf8Str &aBandwidthGroup);
    /** Outside the backed-up record: rollback keeps it. */
    void markEjected() { mEjected = true; }
    /** A session machine's committed attachment moves to the machine object. */
    void changeParentMachine(Machine *aMachine);

    // IMediumAttachment
    HRESULT get_Medium(IMedium **aHardDisk) override;
    HRESULT get_Controller(BSTR *aController) override;
    HRESULT get_Port(LONG *aPort) override;
    HRESULT get_Device(LONG *aDevice) override;
    HRESULT get_Type(DeviceType *aType) override;
    HRESULT get_Passthrough(BOOL *aPassthrough) override;
    HRESULT get_TemporaryEject(BOOL *aTemporaryEject) override;
    HRESULT get_IsEjected(BOOL *aEjected) override;
    HRESULT get_NonRotational(BOOL *aNonRotational) override;
    /** Null without a group name; an unknown name gives the bandwidth control's lookup error. */
    HRESULT get_BandwidthGroup(IBandwidthGroup **aBwGroup) override;

protected:
    MediumAttachment();
    ~MediumAttachment() override;

private:
    bool mEjected = false;
    com::Utf8Str mLogName;
};

// BandwidthControl and BandwidthGroup: a machine's named transfer-rate limits, which medium
// attachments and network adapters refer to by name. The control's backed-up record is the
// list of group objects itself; a session machine's control has groups of its own, each
// sharing the record of the machine object's group of the same name.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

#include <com/dispatch-impl.h>

#include <list>

class BandwidthControl;

struct BackupableBandwidthGroupData
{
    com::Utf8Str strName;
    BandwidthGroupType enmType = BandwidthGroupType_Null;
    ULONG cMaxMbPerSec = 0;
    ULONG cReferences = 0;
};

class BandwidthGroup
    : public hardware::HardwareObject<BandwidthGroup, BackupableBandwidthGroupData, BandwidthControl>,
      public com::DispatchImpl<IBandwidthGroup>
{
public:
    QUIL_API_OBJECT(BandwidthGroup, IBandwidthGroup)

    /** A new group: E_INVALIDARG "Invalid bandwidth group type type" for a type not 1 or 2. */
    HRESULT init(BandwidthControl *aParent, const com::Utf8Str &aName, BandwidthGroupType aType,
                 ULONG aMaxMbPerSec);
    /** aReshare false: shares aThat's record; true: takes it over and becomes aThat's peer. */
    HRESULT init(BandwidthControl *aParent, BandwidthGroup *aThat, bool aReshare);
    HRESULT initCopy(BandwidthControl *aParent, BandwidthGroup *aThat);
    void uninit() override;

    /** A user starts or stops using the group; each backs the record up. */
    void reference();
    void release();
    void unshare() { unshareData(); }
    /** The caller holds what it needs: the name never changes. */
    const com::Utf8Str &getName() const noexcept { return mData->strName; }

    // IBandwidthGroup
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_Type(BandwidthGroupType *aType) override;
    HRESULT get_Reference(ULONG *aReferences) override;
    HRESULT get_MaxMbPerSec(ULONG *aMaxMbPerSec) override;
    /**
     * Any value, in any machine state, without flag; the change hook follows. A registered
     * machine's own group takes it in place while no session exists, and refuses it while one
     * does.
     */
    HRESULT put_MaxMbPerSec(ULONG aMaxMbPerSec) override;

protected:
    BandwidthGroup();
    ~BandwidthGroup() override;
};

using BandwidthGroupList = std::list<ComObjPtr<BandwidthGroup>>;

class BandwidthControl : public QuillstoneBase, public com::DispatchImpl<IBandwidthControl>
{
public:
    QUIL_API_OBJECT(BandwidthControl, IBandwidthControl)

    HRESULT init(Machine *aParent);
    /** A session machine's control: a sharing group for every group of aThat. */
    HRESULT init(Machine *aParent, BandwidthControl *aThat);
    /** A snapshot machine's control: private copies, no peers. */
    HRESULT initCopy(Machine *aParent, BandwidthControl *aThat);
    void uninit() override;

    /**
     * Creates the groups of the record in order, each as a change of the list (backup, flag
     * 4096); the first failure ends loading, the groups before it stay.
     */
    HRESULT loadSettings(const settings::IOSettings &data);
    HRESULT saveSettings(settings::IOSettings &data);
    void rollback();
    /** Called under the machine's write locks; takes no caller. */
    void commit();
    /** Nothing while the machine is online (Running to TeleportingIn). */
    void copyFrom(BandwidthControl *aThat);

    /**
     * Adds a group at the end of the list as a change: 0x80BB000C "Bandwidth group named '%ls'
     * already exists" for a name in use, the group's init error for a bad type. The state
     * dependency is the caller's.
     */
    HRESULT createGroup(const com::Utf8Str &aName, BandwidthGroupType aType, ULONG aMaxMbPerSec);
    /**
     * The first group with exactly this name (case-sensitive); 0x80BB0001, and with fSetError
     * "Could not find a bandwidth group named '%s'", when none. No caller, no lock.
     */
    HRESULT getBandwidthGroupByName(const com::Utf8Str &aName, ComObjPtr<BandwidthGroup> &aGroup, bool fSetError);
    Machine *getMachine() const noexcept { return mParent; }
    /** The current list, for the machine and the tests; the caller holds the lock it needs. */
    const BandwidthGroupList &groups() const noexcept { return *mGroups.data(); }
    bool isBackedUp() const noexcept { return mGroups.isBackedUp(); }

    // IBandwidthControl
    HRESULT get_NumGroups(ULONG *aGroups) override;
    /** Names a settings file cannot hold are refused too. */
    HRESULT CreateBandwidthGroup(BSTR aName, BandwidthGroupType aType, ULONG aMaxMbPerSec) override;
    HRESULT DeleteBandwidthGroup(BSTR aName) override;
    HRESULT GetBandwidthGroup(BSTR aName, IBandwidthGroup **aBandwidthGroup) override;
    HRESULT GetAllBandwidthGroups(SAFEARRAY **aBandwidthGroups) override;

protected:
    BandwidthControl();
    ~BandwidthControl() override;

private:
    HRESULT initFrom(Machine *aParent, BandwidthControl *aThat, bool fCopy);
    /** Fresh groups from aThat's list: sharing ones (fCopy false) or private copies. */
    void fillFrom(BandwidthControl *aThat, bool fCopy);

    Machine *mParent = nullptr;
    ComObjPtr<BandwidthControl> mPeer;
    Backupable<BandwidthGroupList> mGroups;
};

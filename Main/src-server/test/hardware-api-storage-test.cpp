// The API members of the bandwidth control and its groups, the storage controllers and the
// medium attachments: their checks and texts, the state dependency each setter takes, the
// modification flags and the change hooks.
#include <server/hardware/bandwidth-control.h>
#include <server/hardware/medium-attachment.h>
#include <server/hardware/storage-controller.h>

#include "hardware-test-support.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

using namespace hwtest;
using hardware::StateDependency;
using hardware::UnguardedWrite;

namespace {

/** A pointer no caller can own: the output pointer check must refuse it. */
template <class T>
T *badPointer()
{
    // Address 16 is not null, so a check for null alone would let it through. The tests hand it to
    // getters that are expected to answer E_POINTER without writing to it.
    return reinterpret_cast<T *>(uintptr_t(0x10));
}

// Gives each test a fresh, empty bandwidth control on the machine and publishes it in
// g_pBandwidthControl for as long as the test runs. Tests may work through the API members or
// directly on m_pControl; both reach the same object.
class BandwidthApiTest : public HardwareTest
{
protected:
    // The base class goes first because the control is initialised with g_pMachine. If init fails,
    // the ASSERT leaves SetUp before the global is set, and gtest skips the test body.
    void SetUp() override
    {
        HardwareTest::SetUp();
        m_pControl = create<BandwidthControl>();
        ASSERT_EQ(m_pControl->init(g_pMachine), S_OK);
        g_pBandwidthControl = m_pControl;
    }
    // Reverse order of SetUp: the global is cleared before the control ends, so it does not point
    // to an ended object, and the base class comes last.
    void TearDown() override
    {
        g_pBandwidthControl = nullptr;
        m_pControl->uninit();
        HardwareTest::TearDown();
    }

    // Looks the group up by name through the API. A failed lookup is recorded as a test failure
    // but does not stop the test, so the caller may get a null pointer back.
    ComPtr<IBandwidthGroup> group(const char *pszName)
    {
        ComPtr<IBandwidthGroup> p;
        EXPECT_EQ(m_pControl->GetBandwidthGroup(com::Bstr(pszName).raw(), p.asOutParam()), S_OK) << pszName;
        return p;
    }

    // Reads the names through the API in the order the control lists its groups, so a comparison
    // with this vector checks order as well as content.
    std::vector<std::string> names()
    {
        com::SafeIfaceArray<IBandwidthGroup> aGroups;
        EXPECT_EQ(m_pControl->GetAllBandwidthGroups(aGroups.outParam()), S_OK);
        std::vector<std::string> v;
        for (size_t i = 0; i < aGroups.size(); i++)
        {
            com::Bstr bstr;
            aGroups[i]->get_Name(bstr.asOutParam());
            v.push_back(str(bstr));
        }
        return v;
    }

    ComObjPtr<BandwidthControl> m_pControl;
};

} // namespace

// The rows of the table run against one control and build on each other, so their order matters: a
// name is refused as existing because an earlier row created it.
TEST_F(BandwidthApiTest, CreateChecksInOrder)
{
    // Starts at 7 so that the 0 read below must come from the getter.
    ULONG cGroups = 7;
    EXPECT_EQ(m_pControl->get_NumGroups(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aGroups is NULL");
    EXPECT_EQ(m_pControl->get_NumGroups(&cGroups), S_OK);
    EXPECT_EQ(cGroups, 0u);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(m_pControl->GetAllBandwidthGroups(nullptr), E_POINTER);
    // rfind with position 0 can match at the start of the text only, so a result of 0 means the
    // message begins with this sentence. What follows it is left open.
    EXPECT_EQ(lastErrorText().rfind("Output argument aBandwidthGroups points to invalid memory location", 0), 0u);

    // Names are compared with case: disk1 is accepted next to Disk1. The row with a used name and
    // an unknown type gets the error for the name, which shows which check comes first.
    struct
    {
        const char *pszName;
        BandwidthGroupType enmType;
        HRESULT hrc;
        const char *pszText;
    } const aCases[] = {
        {"Disk1", BandwidthGroupType_Disk, S_OK, ""},
        {"Disk1", BandwidthGroupType_Disk, QUIL_E_OBJECT_IN_USE, "Bandwidth group named 'Disk1' already exists"},
        // The name is checked before the type.
        {"Disk1", static_cast<BandwidthGroupType>(7), QUIL_E_OBJECT_IN_USE,
         "Bandwidth group named 'Disk1' already exists"},
        {"disk1", BandwidthGroupType_Network, S_OK, ""},
        {"Net", BandwidthGroupType_Null, E_INVALIDARG, "Invalid bandwidth group type type"},
        {"", BandwidthGroupType_Disk, E_INVALIDARG, "Argument aName is empty or NULL"},
        {"bad\x01name", BandwidthGroupType_Disk, E_INVALIDARG,
         "Argument aName is invalid (must be text without control characters in valid UTF-8)"},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(m_pControl->CreateBandwidthGroup(com::Bstr(c.pszName).raw(), c.enmType, 3), c.hrc) << c.pszName;
        // The text is compared for successful rows too, where it must be empty, so an error left
        // over from the row before would show.
        EXPECT_EQ(lastErrorText(), c.pszText) << c.pszName;
    }
    EXPECT_EQ(m_pControl->CreateBandwidthGroup(nullptr, BandwidthGroupType_Disk, 3), E_INVALIDARG);
    EXPECT_EQ(g_enmLastDependency, StateDependency::Mutable);
    // Just the two rows with S_OK left a group behind, in the order they were created.
    EXPECT_EQ(names(), (std::vector<std::string>{"Disk1", "disk1"}));
    // Compared for equality and not as a bit test, so no other modification flag may have been
    // raised either.
    EXPECT_EQ(g_fModified, uint32_t(hardware::Modified_BandwidthControl));

    // A refused dependency changes nothing.
    g_fModified = 0;
    // The names used next are valid for their calls, a free one to create and an existing one to
    // delete, so the state is the sole reason to refuse.
    g_hrcDependency = QUIL_E_INVALID_VM_STATE;
    EXPECT_EQ(m_pControl->CreateBandwidthGroup(com::Bstr("Other").raw(), BandwidthGroupType_Disk, 1),
              QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is Saved)");
    EXPECT_EQ(m_pControl->DeleteBandwidthGroup(com::Bstr("Disk1").raw()), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(names(), (std::vector<std::string>{"Disk1", "disk1"}));
    EXPECT_EQ(g_fModified, 0u);
}

// Follows groups through lookup, deletion and two rollbacks. The commit after the three creations
// makes A, B, C the state that both rollbacks return to.
TEST_F(BandwidthApiTest, LookupDeleteAndRollback)
{
    for (const char *psz : {"A", "B", "C"})
        ASSERT_EQ(m_pControl->CreateBandwidthGroup(com::Bstr(psz).raw(), BandwidthGroupType_Disk, 1), S_OK);
    m_pControl->commit();

    // The lookup comes before the output pointer matters: an unknown name with a null output still
    // reports the missing group.
    EXPECT_EQ(m_pControl->GetBandwidthGroup(com::Bstr("x").raw(), nullptr), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a bandwidth group named 'x'");
    EXPECT_EQ(m_pControl->GetBandwidthGroup(com::Bstr("A").raw(), nullptr), S_OK) << "a null output is not checked";
    EXPECT_EQ(m_pControl->DeleteBandwidthGroup(com::Bstr("x").raw()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(m_pControl->DeleteBandwidthGroup(com::Bstr("").raw()), E_INVALIDARG);

    // A group in use stays; released, it can go, and a rollback puts it back in its place.
    ComObjPtr<BandwidthGroup> pB;
    ASSERT_EQ(m_pControl->getBandwidthGroupByName("B", pB, false), S_OK);
    // Raises the count from 0 to 1, which is what makes the deletion below fail; release() takes
    // it back to 0 and the same call succeeds.
    pB->reference();
    ULONG cRefs = 0;
    EXPECT_EQ(pB->get_Reference(&cRefs), S_OK);
    EXPECT_EQ(cRefs, 1u);
    EXPECT_EQ(m_pControl->DeleteBandwidthGroup(com::Bstr("B").raw()), QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(lastErrorText(), "The bandwidth group 'B' is still in use");
    pB->release();
    EXPECT_EQ(m_pControl->DeleteBandwidthGroup(com::Bstr("B").raw()), S_OK);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
    // B was deleted from the middle, so finding it between A and C again shows that the rollback
    // restores the old list and does not append the group.
    m_pControl->rollback();
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));

    // A created group rolled back: the object a client holds is not ready any more.
    ASSERT_EQ(m_pControl->CreateBandwidthGroup(com::Bstr("D").raw(), BandwidthGroupType_Network, 1), S_OK);
    // This reference keeps the object alive after the rollback has taken the group out of the
    // control, so the call below reaches an ended object and not freed memory.
    ComPtr<IBandwidthGroup> pD = group("D");
    m_pControl->rollback();
    ULONG cMax = 0;
    EXPECT_EQ(pD->get_MaxMbPerSec(&cMax), E_ACCESSDENIED);
    EXPECT_EQ(lastErrorText(), "The object is not ready");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
}

// The commit after the creation matters for the second half: it leaves the group without a backup,
// so each row of the rate table starts from a known state.
TEST_F(BandwidthApiTest, GroupGettersAndMaxRate)
{
    ASSERT_EQ(m_pControl->CreateBandwidthGroup(com::Bstr("Disk1").raw(), BandwidthGroupType_Disk, 5), S_OK);
    m_pControl->commit();
    ComPtr<IBandwidthGroup> pGroup = group("Disk1");
    com::Bstr bstrName;
    BandwidthGroupType enmType = BandwidthGroupType_Null;
    EXPECT_EQ(pGroup->get_Name(bstrName.asOutParam()), S_OK);
    EXPECT_EQ(pGroup->get_Type(&enmType), S_OK);
    EXPECT_EQ(str(bstrName), "Disk1");
    EXPECT_EQ(enmType, BandwidthGroupType_Disk);
    // The pointer is not null but still refused, and the error text names the argument of this
    // getter.
    EXPECT_EQ(pGroup->get_MaxMbPerSec(badPointer<ULONG>()), E_POINTER);
    EXPECT_EQ(lastErrorText().rfind("Output argument aMaxMbPerSec points to invalid memory location", 0), 0u);
    EXPECT_EQ(pGroup->get_Reference(nullptr), E_POINTER);

    // Any rate, no flag, no state dependency; the hook follows each change.
    ComObjPtr<BandwidthGroup> pObj = m_pControl->groups().front();
    // Creating the group raised a flag and asked for a state dependency. Both counters are cleared
    // so that the zeros checked at the end speak for the rate setter alone.
    g_fModified = 0;
    g_cDependencyCalls = 0;
    // 0 and 4294967295, the largest 32-bit value, are both accepted, so the setter applies no
    // range. The write mode alone decides between a backup, a write in place and a refusal.
    struct
    {
        UnguardedWrite enmWrite;
        ULONG cRate;
        HRESULT hrc;
        bool fBackedUp;
    } const aCases[] = {
        {UnguardedWrite::Backup, 0, S_OK, true},
        {UnguardedWrite::Backup, 4294967295u, S_OK, true},
        // A registered machine's own group without a session: in place, nothing left to commit.
        {UnguardedWrite::InPlace, 7, S_OK, false},
        {UnguardedWrite::Refused, 9, QUIL_E_INVALID_VM_STATE, false},
    };
    for (const auto &c : aCases)
    {
        g_enmUnguarded = c.enmWrite;
        EXPECT_EQ(pGroup->put_MaxMbPerSec(c.cRate), c.hrc) << c.cRate;
        EXPECT_EQ(pObj->isBackedUp(), c.fBackedUp) << c.cRate;
        // takeHooks hands over the calls so far and clears them, so each row is compared with its
        // own calls. A refused change must call no hook.
        EXPECT_EQ(takeHooks(), SUCCEEDED(c.hrc) ? std::vector<std::string>{"bwgroup"} : std::vector<std::string>{});
        // Ends the backup of this row. Without it, the backup from the second row would still be
        // there in the in-place row, which expects none.
        pObj->commit();
    }
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is PoweredOff)");
    ULONG cRate = 0;
    EXPECT_EQ(pGroup->get_MaxMbPerSec(&cRate), S_OK);
    // The 7 written in place is the last accepted value; the refused 9 left no trace.
    EXPECT_EQ(cRate, 7u);
    EXPECT_EQ(g_fModified, 0u);
    EXPECT_EQ(g_cDependencyCalls, 0);
}

// Three controllers go through several tables, and their state carries over from one section to
// the next. The flags, hooks and dependency counter are therefore reset or taken between sections,
// and reordering the sections would change the expected values.
TEST_F(HardwareTest, StorageControllerSetters)
{
    auto pIde = create<StorageController>();
    auto pSata = create<StorageController>();
    auto pScsi = create<StorageController>();
    ASSERT_EQ(pIde->init(g_pMachine, "IDE", StorageBus_IDE, 0, true), S_OK);
    ASSERT_EQ(pSata->init(g_pMachine, "SATA", StorageBus_SATA, 0, false), S_OK);
    ASSERT_EQ(pScsi->init(g_pMachine, "SCSI", StorageBus_SCSI, 0, false), S_OK);
    // Plain interface pointers that hold no reference; the smart pointers above keep the objects
    // alive to the end of the test.
    IStorageController *const pIIde = pIde, *const pISata = pSata, *const pIScsi = pScsi;

    // Port counts: the range is checked before the state, then the protocol.
    struct
    {
        IStorageController *p;
        ULONG cPorts;
        HRESULT hrcDependency;
        HRESULT hrc;
        const char *pszText;
        const char *pszHook;
    } const aPortCases[] = {
        {pIIde, 3, QUIL_E_INVALID_VM_STATE, E_INVALIDARG, "Invalid port count: 3 (must be in range [2, 2])", ""},
        {pISata, 0, S_OK, E_INVALIDARG, "Invalid port count: 0 (must be in range [1, 30])", ""},
        {pISata, 31, S_OK, E_INVALIDARG, "Invalid port count: 31 (must be in range [1, 30])", ""},
        {pISata, 1, S_OK, S_OK, "", "storage"},
        {pISata, 30, S_OK, S_OK, "", "storage"},
        {pISata, 30, S_OK, S_OK, "", ""}, // unchanged: no flag, no hook
        {pISata, 4, QUIL_E_INVALID_VM_STATE, QUIL_E_INVALID_VM_STATE, "The machine is not mutable (state is Saved)",
         ""},
    };
    for (const auto &c : aPortCases)
    {
        g_hrcDependency = c.hrcDependency;
        // Cleared per row, so the flag checked below was raised by this row's call and not by an
        // earlier one.
        g_fModified = 0;
        EXPECT_EQ(c.p->put_PortCount(c.cPorts), c.hrc) << c.cPorts;
        EXPECT_EQ(lastErrorText(), c.pszText) << c.cPorts;
        std::vector<std::string> const aHooks = takeHooks();
        EXPECT_EQ(aHooks.empty() ? "" : aHooks.front(), std::string(c.pszHook)) << c.cPorts;
        // The expected flag follows from the hook column: a row that names a hook must raise
        // Modified_Storage, and a row without one must leave the flags at 0.
        EXPECT_EQ(g_fModified, *c.pszHook ? uint32_t(hardware::Modified_Storage) : 0u) << c.cPorts;
    }
    // The last row left a refusal behind, which would make the next setters fail.
    g_hrcDependency = S_OK;
    EXPECT_EQ(g_enmLastDependency, StateDependency::Mutable);
    ULONG cPorts = 0;
    // 30 comes from the last accepted row; the refused 4 was not stored.
    EXPECT_EQ(pISata->get_PortCount(&cPorts), S_OK);
    EXPECT_EQ(cPorts, 30u);

    // The host I/O cache flag is kept as 0 or 1.
    BOOL fCache = 5;
    EXPECT_EQ(pISata->put_UseHostIOCache(2), S_OK);
    EXPECT_EQ(pISata->get_UseHostIOCache(&fCache), S_OK);
    EXPECT_EQ(fCache, TRUE);
    EXPECT_EQ(takeHooks(), std::vector<std::string>{"storage"});
    // The 2 was stored as 1, so setting 1 is no change and calls no hook. Had the 2 been kept as
    // it was, this call would count as a change.
    EXPECT_EQ(pISata->put_UseHostIOCache(1), S_OK);
    EXPECT_TRUE(takeHooks().empty());

    // Controller type and instance: no dependency, in place, no flag, no hook.
    pSata->commit();
    pScsi->commit();
    g_fModified = 0;
    g_cDependencyCalls = 0;
    // One table serves two setters: a row with the Null type calls put_Instance, any other row
    // put_ControllerType. The IDE and SATA instance rows run in backup mode, so their refusal
    // comes from the value: 1 is too high for IDE and 8 for SATA, while SCSI takes 7.
    struct
    {
        IStorageController *p;
        UnguardedWrite enmWrite;
        StorageControllerType enmType; // Null: the instance is set instead
        ULONG uInstance;
        HRESULT hrc;
        const char *pszText;
    } const aInPlaceCases[] = {
        {pIScsi, UnguardedWrite::InPlace, StorageControllerType_BusLogic, 0, S_OK, ""},
        {pIScsi, UnguardedWrite::Backup, StorageControllerType_IntelAhci, 0, E_INVALIDARG,
         "Invalid controller type 3"},
        {pIScsi, UnguardedWrite::Refused, StorageControllerType_LsiLogic, 0, QUIL_E_INVALID_VM_STATE,
         "The machine is not mutable (state is PoweredOff)"},
        {pIScsi, UnguardedWrite::InPlace, StorageControllerType_Null, 7, S_OK, ""},
        {pIScsi, UnguardedWrite::Refused, StorageControllerType_Null, 1, QUIL_E_INVALID_VM_STATE,
         "The machine is not mutable (state is PoweredOff)"},
        {pIIde, UnguardedWrite::Backup, StorageControllerType_Null, 1, E_INVALIDARG,
         "Too many storage controllers of this type"},
        {pISata, UnguardedWrite::Backup, StorageControllerType_Null, 8, E_INVALIDARG,
         "Too many storage controllers of this type"},
    };
    for (const auto &c : aInPlaceCases)
    {
        g_enmUnguarded = c.enmWrite;
        HRESULT const hrc = c.enmType != StorageControllerType_Null ? c.p->put_ControllerType(c.enmType)
                                                                     : c.p->put_Instance(c.uInstance);
        EXPECT_EQ(hrc, c.hrc) << c.enmType << " " << c.uInstance;
        EXPECT_EQ(lastErrorText(), c.pszText) << c.enmType << " " << c.uInstance;
    }
    g_enmUnguarded = UnguardedWrite::Backup;
    StorageControllerType enmType = StorageControllerType_Null;
    ULONG uInstance = 0;
    EXPECT_EQ(pIScsi->get_ControllerType(&enmType), S_OK);
    EXPECT_EQ(pIScsi->get_Instance(&uInstance), S_OK);
    // BusLogic and 7 come from the two accepted rows. The refused rows after them, LsiLogic and
    // instance 1, changed nothing.
    EXPECT_EQ(enmType, StorageControllerType_BusLogic);
    EXPECT_EQ(uInstance, 7u);
    EXPECT_FALSE(pScsi->isBackedUp());
    EXPECT_EQ(g_fModified, 0u);
    EXPECT_EQ(g_cDependencyCalls, 0);
    EXPECT_TRUE(takeHooks().empty());

    // IDE emulation ports: AHCI only, ports 0 to 29, positions 0 to 3.
    struct
    {
        IStorageController *p;
        LONG lPosition, lPort;
        HRESULT hrc;
        const char *pszText;
    } const aEmulationCases[] = {
        {pIIde, 0, 0, E_NOTIMPL, "Invalid controller type"},
        {pISata, 1, 29, S_OK, ""},
        {pISata, 1, 30, E_INVALIDARG, "Invalid port number: 30 (must be in range [0, 29])"},
        {pISata, 1, -1, E_INVALIDARG, "Invalid port number: -1 (must be in range [0, 29])"},
        {pISata, 4, 0, E_INVALIDARG, ""},
    };
    for (const auto &c : aEmulationCases)
    {
        EXPECT_EQ(c.p->SetIDEEmulationPort(c.lPosition, c.lPort), c.hrc) << c.lPort;
        EXPECT_EQ(lastErrorText(), c.pszText) << c.lPort;
    }
    LONG lPort = 0;
    // Position 1 was set to 29 by the accepted row, and the two refused rows for the same position
    // did not overwrite it.
    EXPECT_EQ(pISata->GetIDEEmulationPort(1, &lPort), S_OK);
    EXPECT_EQ(lPort, 29);
    EXPECT_EQ(pISata->GetIDEEmulationPort(1, nullptr), E_POINTER);
    EXPECT_EQ(pIIde->GetIDEEmulationPort(1, &lPort), E_NOTIMPL);
    g_hrcDependency = QUIL_E_INVALID_VM_STATE;
    // Position 2 and port 5 are both in range, so the error can come from the state alone.
    EXPECT_EQ(pISata->SetIDEEmulationPort(2, 5), QUIL_E_INVALID_VM_STATE);
    g_hrcDependency = S_OK;
}

// The getters are called on a freshly initialised IDE controller, so the values are those that
// init gives: the port range is fixed at 2, with 2 devices per port.
TEST_F(HardwareTest, StorageControllerGetters)
{
    auto p = create<StorageController>();
    ASSERT_EQ(p->init(g_pMachine, "IDE Controller", StorageBus_IDE, 0, true), S_OK);
    com::Bstr bstrName;
    // The variables start at values the controller does not have, so a getter that succeeds
    // without writing is noticed.
    ULONG cMin = 0, cMax = 0, cDevices = 0;
    StorageBus enmBus = StorageBus_Null;
    BOOL fBootable = FALSE;
    EXPECT_EQ(p->get_Name(bstrName.asOutParam()), S_OK);
    EXPECT_EQ(p->get_MinPortCount(&cMin), S_OK);
    EXPECT_EQ(p->get_MaxPortCount(&cMax), S_OK);
    EXPECT_EQ(p->get_MaxDevicesPerPortCount(&cDevices), S_OK);
    EXPECT_EQ(p->get_Bus(&enmBus), S_OK);
    EXPECT_EQ(p->get_Bootable(&fBootable), S_OK);
    EXPECT_EQ(str(bstrName), "IDE Controller");
    EXPECT_EQ(cMin, 2u);
    EXPECT_EQ(cMax, 2u);
    EXPECT_EQ(cDevices, 2u);
    EXPECT_EQ(enmBus, StorageBus_IDE);
    EXPECT_EQ(fBootable, TRUE);

    // Every getter checks its output pointer first, under its own name.
    struct
    {
        HRESULT hrc;
        const char *pszName;
    } const aCases[] = {
        {p->get_Instance(badPointer<ULONG>()), "aInstance"},
        {p->get_UseHostIOCache(badPointer<BOOL>()), "aUseHostIOCache"},
        {p->get_Bootable(nullptr), "aBootable"},
        {p->get_PortCount(nullptr), "aPortCount"},
        {p->get_MaxDevicesPerPortCount(nullptr), "aMaxDevices"},
        {p->get_ControllerType(nullptr), "aControllerType"},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(c.hrc, E_POINTER) << c.pszName;
    EXPECT_EQ(p->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText().rfind("Output argument aName points to invalid memory location", 0), 0u);

    // With a valid output pointer the ended object answers E_ACCESSDENIED, so the refusal comes
    // from its state.
    p->uninit();
    EXPECT_EQ(p->get_Name(bstrName.asOutParam()), E_ACCESSDENIED);
}

// The type set through the session object shows on the machine's controller at once, without a
// commit, because both still use one record. Compare the bandwidth rate, which a session changes
// in a backup of its own.
TEST_F(HardwareTest, SessionControllerTypeIsWrittenIntoTheSharedRecord)
{
    auto pPeer = create<StorageController>();
    ASSERT_EQ(pPeer->init(g_pMachine, "SCSI", StorageBus_SCSI, 0, false), S_OK);
    auto pSession = create<StorageController>();
    ASSERT_EQ(pSession->init(g_pSessionMachine, pPeer, false), S_OK);
    EXPECT_EQ(pSession->put_ControllerType(StorageControllerType_BusLogic), S_OK);
    EXPECT_TRUE(pSession->isDataShared());
    EXPECT_EQ(pPeer->getControllerType(), StorageControllerType_BusLogic);
    pSession->uninit();
    pPeer->uninit();
}

// Uses the bandwidth fixture because the attachment is given a group name, not an object, and
// get_BandwidthGroup has to turn that name into a group of the control.
TEST_F(BandwidthApiTest, MediumAttachmentGetters)
{
    ASSERT_EQ(m_pControl->CreateBandwidthGroup(com::Bstr("Disk1").raw(), BandwidthGroupType_Disk, 5), S_OK);
    auto pDrive = create<MediumAttachment>();
    // No medium, port 1, device 0. Of the four flags in a row just the second is true, and it
    // comes back as passthrough below.
    ASSERT_EQ(pDrive->init(g_pMachine, nullptr, com::Bstr("IDE"), 1, 0, DeviceType_DVD, false, true, false, false,
                           "Disk1"),
              S_OK);
    IMediumAttachment *const pI = pDrive;
    ComPtr<IMedium> pMedium;
    com::Bstr bstrController;
    // Each variable starts at a value other than the expected one, for instance fEjected at TRUE
    // although the new attachment must report FALSE.
    LONG lPort = -1, lDevice = -1;
    DeviceType enmType = DeviceType_Null;
    BOOL fPassthrough = FALSE, fEjected = TRUE;
    ComPtr<IBandwidthGroup> pGroup;
    EXPECT_EQ(pI->get_Medium(pMedium.asOutParam()), S_OK);
    EXPECT_EQ(pI->get_Controller(bstrController.asOutParam()), S_OK);
    EXPECT_EQ(pI->get_Port(&lPort), S_OK);
    EXPECT_EQ(pI->get_Device(&lDevice), S_OK);
    EXPECT_EQ(pI->get_Type(&enmType), S_OK);
    EXPECT_EQ(pI->get_Passthrough(&fPassthrough), S_OK);
    EXPECT_EQ(pI->get_IsEjected(&fEjected), S_OK);
    EXPECT_EQ(pI->get_BandwidthGroup(pGroup.asOutParam()), S_OK);
    // An attachment without a medium is no error: the getter succeeds and hands out null.
    EXPECT_TRUE(pMedium.isNull());
    EXPECT_EQ(str(bstrController), "IDE");
    EXPECT_EQ(lPort, 1);
    EXPECT_EQ(lDevice, 0);
    EXPECT_EQ(enmType, DeviceType_DVD);
    EXPECT_EQ(fPassthrough, TRUE);
    EXPECT_EQ(fEjected, FALSE);
    // ASSERT and not EXPECT, because the next lines call through the pointer.
    ASSERT_FALSE(pGroup.isNull());
    com::Bstr bstrGroup;
    pGroup->get_Name(bstrGroup.asOutParam());
    EXPECT_EQ(str(bstrGroup), "Disk1");

    pDrive->markEjected();
    EXPECT_EQ(pI->get_IsEjected(&fEjected), S_OK);
    EXPECT_EQ(fEjected, TRUE);
    EXPECT_EQ(pI->get_NonRotational(badPointer<BOOL>()), E_POINTER);
    EXPECT_EQ(lastErrorText().rfind("Output argument aNonRotational points to invalid memory location", 0), 0u);

    // A name the control does not know gives the control's lookup error; no name gives null.
    pDrive->changeBandwidthGroup("Gone");
    EXPECT_EQ(pI->get_BandwidthGroup(pGroup.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a bandwidth group named 'Gone'");
    pDrive->changeBandwidthGroup("");
    EXPECT_EQ(pI->get_BandwidthGroup(pGroup.asOutParam()), S_OK);
    EXPECT_TRUE(pGroup.isNull());
    pDrive->uninit();
}

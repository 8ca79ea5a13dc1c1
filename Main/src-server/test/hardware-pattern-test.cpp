// The pattern every settings-backed hardware object follows, checked on each class with its
// own records: loading and saving, defaults, a session machine's object sharing its peer's
// record through change, commit and rollback, snapshot copies, and the init errors.
#include <server/root/guest-os-type.h>
#include <server/hardware/audio-adapter.h>
#include <server/hardware/bios-settings.h>
#include <server/hardware/qrde-server.h>
#include <server/hardware/serial-port.h>
#include <server/usb/usb-controller.h>

#include "hardware-test-support.h"

using namespace hwtest;

namespace {

// Each case struct hands the typed suite an Object, a Record, an init bound to g_pMachine, and two
// records. fresh() must equal what a newly initialised object saves, and changed() must differ
// from it, because the tests tell old values from new by comparing whole records. A new settings
// field belongs in changed() too, or a load or save that drops it can go unnoticed.
struct BiosCase
{
    using Object = BIOSSettings;
    using Record = settings::BIOSSettings;
    static HRESULT init(Object *p) { return p->init(g_pMachine); }
    static Record fresh() { return Record(); }
    static Record changed()
    {
        Record r;
        r.fACPIEnabled = false;
        r.fIOAPICEnabled = true;
        r.fLogoFadeIn = false;
        r.fLogoFadeOut = false;
        r.ulLogoDisplayTime = 4000;
        r.strLogoImagePath = "/usr/share/logo.bmp";
        // The number goes in by a cast, so the round trip passes only if load and save hand this
        // value on without replacing it.
        r.biosBootMenuMode = static_cast<BIOSBootMenuMode>(7);
        r.fPXEDebugEnabled = true;
        // The offset is negative and needs more than 32 bits (0x123456789 is above 0xFFFFFFFF), so
        // a lost sign or a cut to 32 bits on the way would make the comparison fail.
        r.llTimeOffset = -0x123456789LL;
        return r;
    }
};

struct AudioCase
{
    using Object = AudioAdapter;
    using Record = settings::AudioAdapter;
    static HRESULT init(Object *p) { return p->init(g_pMachine); }
    /** Disabled, AC97, the system properties' driver. */
    static Record fresh()
    {
        Record r;
        r.fEnabled = false;
        // The controller type is not assigned here, so the comparison rests on the record's own
        // default for it.
        r.driverType = AudioDriverType_DirectSound;
        return r;
    }
    /** A driver this host refuses loads unchecked. */
    static Record changed()
    {
        Record r;
        r.fEnabled = true;
        r.controllerType = AudioControllerType_HDA;
        r.driverType = AudioDriverType_ALSA;
        return r;
    }
};

struct SerialCase
{
    using Object = SerialPort;
    using Record = settings::SerialPort;
    // The port is created for slot 1, so both records below must carry ulSlot = 1: the slot is
    // saved with the rest and takes part in the comparison.
    static HRESULT init(Object *p) { return p->init(g_pMachine, 1); }
    static Record fresh()
    {
        Record r;
        r.ulSlot = 1;
        return r;
    }
    static Record changed()
    {
        Record r;
        r.ulSlot = 1;
        r.fEnabled = true;
        // 0x2f8 with IRQ 3 is the pair that the applyDefaults test further down expects for slot
        // 1.
        r.ulIOBase = 0x2f8;
        r.ulIRQ = 3;
        r.portMode = PortMode_HostPipe;
        r.strPath = "/tmp/pipe";
        r.fServer = true;
        return r;
    }
};

struct ParallelCase
{
    using Object = ParallelPort;
    using Record = settings::ParallelPort;
    // As with the serial port, this slot number and the ulSlot of both records have to agree.
    static HRESULT init(Object *p) { return p->init(g_pMachine, 1); }
    static Record fresh()
    {
        Record r;
        r.ulSlot = 1;
        return r;
    }
    static Record changed()
    {
        Record r;
        r.ulSlot = 1;
        r.fEnabled = true;
        r.ulIOBase = 0x278;
        r.ulIRQ = 7;
        r.strPath = "/dev/parport0";
        return r;
    }
};

struct QrdeCase
{
    using Object = QRDEServer;
    using Record = settings::QRDESettings;
    static HRESULT init(Object *p) { return p->init(g_pMachine); }
    /** The object starts disabled with no time-out, unlike the settings record. */
    static Record fresh()
    {
        Record r;
        r.fEnabled = false;
        r.ulAuthTimeout = 0;
        return r;
    }
    static Record changed()
    {
        Record r;
        r.fEnabled = true;
        r.authType = AuthType_External;
        r.ulAuthTimeout = 9000;
        r.strAuthLibrary = "MyAuth";
        r.fAllowMultiConnection = true;
        r.fReuseSingleConnection = true;
        r.strQRDEExtPack = "Built-in-QuilQRDP";
        // Two properties are set so that a map with more than one entry has to survive the load,
        // the save and the copies.
        r.mapProperties["TCP/Ports"] = "5000-5010";
        r.mapProperties["TCP/Address"] = "127.0.0.1";
        return r;
    }
};

struct UsbCase
{
    using Object = USBController;
    using Record = settings::USBController;
    /** Its filters load through their setters, which mark the machine (whose own load clears the mark). */
    static constexpr uint32_t fLoadModified = hardware::Modified_USB;
    static HRESULT init(Object *p) { return p->init(g_pMachine); }
    static Record fresh() { return Record(); }
    static Record changed()
    {
        Record r;
        r.fEnabled = true;
        r.fEnabledEHCI = true;
        // One variable serves for both filters, since push_back stores a copy. The second filter
        // therefore keeps the vendor id, the remote text and the interface mask of the first and
        // differs in name and active state only.
        settings::USBDeviceFilter f;
        f.name = "Stick";
        f.active = true;
        f.vendorId = "0781";
        f.remote = "no";
        f.maskedInterfaces = 2;
        r.llDeviceFilters.push_back(f);
        f.name = "Any";
        f.active = false;
        r.llDeviceFilters.push_back(f);
        return r;
    }
};

/** What loading a record marks on the machine: nothing, unless the case says otherwise. */
template <class C>
constexpr uint32_t loadModified()
{
    // A case without fLoadModified still compiles, because the branch that names the member is
    // discarded when the requires expression is false.
    if constexpr (requires { C::fLoadModified; })
        return C::fLoadModified;
    else
        return 0;
}

// Base of the typed tests. A machine object stands alone on g_pMachine, while a session object is
// initialised on g_pSessionMachine with a machine object as its peer. The tests reach these
// helpers through this-> because the base class depends on the type parameter.
template <class C>
class HardwarePattern : public HardwareTest
{
protected:
    using Object = typename C::Object;
    using Record = typename C::Record;

    // Without a record the object stays as init left it. The checks are EXPECT and not ASSERT
    // because a gtest ASSERT can only be used in a function that returns void.
    static ComObjPtr<Object> machineObject(const Record *pRecord = nullptr)
    {
        ComObjPtr<Object> p = create<Object>();
        EXPECT_EQ(C::init(p), S_OK);
        if (pRecord)
        {
            EXPECT_EQ(p->loadSettings(*pRecord), S_OK);
        }
        return p;
    }
    // Reads an object by saving it into a new record, so the tests compare what would be stored
    // and do not depend on the fields of each class.
    static Record saved(Object *p)
    {
        Record r;
        EXPECT_EQ(p->saveSettings(r), S_OK);
        return r;
    }
    static ComObjPtr<Object> sessionObject(Object *pPeer)
    {
        ComObjPtr<Object> p = create<Object>();
        EXPECT_EQ(p->init(g_pSessionMachine, pPeer), S_OK);
        return p;
    }
};

using PatternCases = ::testing::Types<BiosCase, AudioCase, SerialCase, ParallelCase, QrdeCase, UsbCase>;
// Each TYPED_TEST below runs once per case: five tests on six cases give thirty runs.
TYPED_TEST_SUITE(HardwarePattern, PatternCases);

TYPED_TEST(HardwarePattern, DefaultsAndLoadSaveRoundTrip)
{
    auto pFresh = this->machineObject();
    EXPECT_TRUE(this->saved(pFresh) == TypeParam::fresh());

    typename TypeParam::Record const rec = TypeParam::changed();
    // Guards the round trip: if both records were equal, an object that ignored loadSettings would
    // still pass the comparison below.
    ASSERT_FALSE(rec == TypeParam::fresh());
    auto pLoaded = this->machineObject(&rec);
    EXPECT_TRUE(this->saved(pLoaded) == rec);
    EXPECT_FALSE(pLoaded->isBackedUp()) << "loading is no change";
    // Covers the creation of both objects as well as the load. The USB case expects Modified_USB
    // here, the other cases expect 0.
    EXPECT_EQ(g_fModified, loadModified<TypeParam>());
}

TYPED_TEST(HardwarePattern, SessionChangeIsPrivateUntilCommit)
{
    typename TypeParam::Record const recOld = TypeParam::fresh();
    typename TypeParam::Record const recNew = TypeParam::changed();
    auto pPeer = this->machineObject(&recOld);
    auto pSession = this->sessionObject(pPeer);
    auto pSource = this->machineObject(&recNew);

    EXPECT_TRUE(pSession->isDataShared());
    // Comparing addresses proves that there is one record for both objects; equal values alone
    // would also fit two separate copies.
    EXPECT_EQ(&pSession->data(), &pPeer->data());

    // The first change must give the session a record of its own. If it wrote into the shared one,
    // the peer would already save recNew two lines further down.
    pSession->copyFrom(pSource);
    EXPECT_TRUE(this->saved(pSession) == recNew);
    EXPECT_TRUE(this->saved(pPeer) == recOld) << "the peer sees nothing before the commit";

    pSession->commit();
    EXPECT_TRUE(this->saved(pPeer) == recNew);
    EXPECT_TRUE(pSession->isDataShared()) << "the peer owns the committed record, the session shares it";
    EXPECT_EQ(&pSession->data(), &pPeer->data());
    EXPECT_FALSE(pSession->isBackedUp());

    // A commit without a change keeps the sharing.
    pSession->commit();
    EXPECT_EQ(&pSession->data(), &pPeer->data());
}

// The peer starts with the changed values and the session goes fresh, changed, fresh. If a later
// copyFrom replaced the backup, the rollback would end at one of these steps; ending on fresh
// values makes sure that a rollback that did nothing is noticed.
TYPED_TEST(HardwarePattern, RollbackReturnsToTheValuesBeforeTheFirstChange)
{
    typename TypeParam::Record const recOld = TypeParam::changed();
    auto pPeer = this->machineObject(&recOld);
    auto pSession = this->sessionObject(pPeer);
    auto pFresh = this->machineObject();
    auto pChanged = this->machineObject(&recOld);

    pSession->copyFrom(pFresh);
    pSession->copyFrom(pChanged); // a second change keeps the first backup
    pSession->copyFrom(pFresh);
    pSession->rollback();
    EXPECT_TRUE(this->saved(pSession) == recOld);
    // The rollback has to restore the sharing itself, not just equal values in a private copy.
    EXPECT_EQ(&pSession->data(), &pPeer->data());
    EXPECT_TRUE(this->saved(pPeer) == recOld);
}

TYPED_TEST(HardwarePattern, SnapshotCopyAndUninitLeavePeersAlone)
{
    typename TypeParam::Record const recOld = TypeParam::changed();
    auto pPeer = this->machineObject(&recOld);
    auto pSession = this->sessionObject(pPeer);
    auto pFresh = this->machineObject();

    // The snapshot takes the session's current values, committed or not, as its own copy.
    pSession->copyFrom(pFresh);
    auto pSnapshot = create<typename TypeParam::Object>();
    ASSERT_EQ(pSnapshot->initCopy(g_pSessionMachine, pSession), S_OK);
    EXPECT_FALSE(pSnapshot->isDataShared());
    EXPECT_EQ(pSnapshot->getPeer(), nullptr);
    // Undoing the session's change after the copy shows that the snapshot does not hang on the
    // session's record: the session goes back to recOld while the snapshot must still save the
    // fresh values.
    pSession->rollback();
    EXPECT_TRUE(this->saved(pSnapshot) == TypeParam::fresh());

    // Ending a session object with an outstanding change deletes only its own copy.
    pSession->copyFrom(pFresh);
    pSession->uninit();
    EXPECT_TRUE(this->saved(pPeer) == recOld);
    typename TypeParam::Record r;
    // After uninit the object can still be called as long as a pointer holds it, but it answers
    // E_ACCESSDENIED instead of saving.
    EXPECT_EQ(pSession->saveSettings(r), E_ACCESSDENIED);
}

TYPED_TEST(HardwarePattern, InitErrors)
{
    auto p = create<typename TypeParam::Object>();
    // The object passes itself as the peer so that the second argument is not null and the missing
    // parent alone breaks the condition.
    EXPECT_EQ(p->init(nullptr, p), E_INVALIDARG);
    // rfind with position 0 tests for a prefix. The text stops after the && because only the first
    // half of the condition is compared for all the classes.
    EXPECT_EQ(lastErrorText().rfind("Assertion failed: [aParent && ", 0), 0u);
    // A refused argument leaves the state untouched, and the successful init that follows depends
    // on this.
    EXPECT_EQ(p->getObjectState(), QuillstoneBase::NotReady);

    EXPECT_EQ(TypeParam::init(p), S_OK);
    EXPECT_EQ(TypeParam::init(p), E_FAIL) << "an object that is not NotReady";
}

// The first argument (aParent or a slot-taking form) is all the classes share.
TEST_F(HardwareTest, InitWithoutParentNamesTheCondition)
{
    auto pBios = create<BIOSSettings>();
    EXPECT_EQ(pBios->init(nullptr), E_INVALIDARG);
    std::string strText = lastErrorText();
    EXPECT_EQ(strText.rfind("Assertion failed: [aParent] at '", 0), 0u) << strText;
    EXPECT_NE(strText.find("BIOSSettings::init"), std::string::npos) << strText;
    auto pSerial = create<SerialPort>();
    // Here the parent is valid and the source object is null, yet the message quotes the whole
    // condition, so it names both arguments.
    EXPECT_EQ(pSerial->initCopy(g_pMachine, nullptr), E_INVALIDARG);
    strText = lastErrorText();
    EXPECT_NE(strText.find("[aParent && aThat]"), std::string::npos) << strText;
    EXPECT_NE(strText.find("SerialPort::initCopy"), std::string::npos) << strText;
}

TEST_F(HardwareTest, AudioAdapterInitFailsWithTheSystemPropertiesAnswer)
{
    // Must be set before init, which asks for the default audio driver and passes a failure on as
    // its own result.
    g_hrcAudioDriver = E_UNEXPECTED;
    auto p = create<AudioAdapter>();
    EXPECT_EQ(p->init(g_pMachine), E_UNEXPECTED);
    EXPECT_EQ(p->getObjectState(), QuillstoneBase::NotReady) << "a failed init ends in uninit";
}

TEST_F(HardwareTest, AudioAdapterLoadsEnabledAsOne)
{
    auto pPeer = create<AudioAdapter>();
    ASSERT_EQ(pPeer->init(g_pMachine), S_OK);
    settings::AudioAdapter rec;
    rec.fEnabled = true;
    ASSERT_EQ(pPeer->loadSettings(rec), S_OK);
    // Compares with TRUE itself, so a value such as 2 or -1 would fail although it also counts as
    // true.
    EXPECT_EQ(pPeer->data().enabled, TRUE);
}

// A guest OS type of the tests' own, with the values applyDefaults reads.
ComObjPtr<GuestOSType> osType(uint32_t fHints, uint32_t cSerialPorts, NetworkAdapterType enmNic)
{
    // The empty braces zero the fields that are not assigned below, so the type carries no stray
    // hints or counts.
    GuestOSTypeRecord row{};
    row.familyId = "Test";
    row.familyDescription = "Test";
    row.id = "Test";
    row.description = "Test";
    row.hints = fHints;
    row.serialPortsEnabled = cSerialPorts;
    row.nicType = enmNic;
    ComObjPtr<GuestOSType> p = create<GuestOSType>();
    EXPECT_EQ(p->init(row), S_OK);
    return p;
}

} // namespace

TEST_F(HardwareTest, ApplyDefaultsFollowTheGuestOSType)
{
    auto pType = osType(GuestOSHint_IoApic, 1, NetworkAdapterType_I82540EM);
    auto pBios = create<BIOSSettings>();
    ASSERT_EQ(pBios->init(g_pMachine), S_OK);
    // Without a type the I/O APIC stays off; the same object then gets the type with the hint, so
    // the second check sees a real switch from off to on.
    pBios->applyDefaults(nullptr);
    EXPECT_FALSE(pBios->data().fIOAPICEnabled);
    pBios->applyDefaults(pType);
    EXPECT_TRUE(pBios->data().fIOAPICEnabled);
    EXPECT_FALSE(pBios->isBackedUp());

    // Slot 0 keeps 0x3F8 / IRQ 4 and is enabled (below the type's count of 1); slot 1 moves.
    struct
    {
        // A port is enabled when its slot is below the type's serial port count. With a count of
        // 1, slot 0 passes (0 < 1) and slot 1 does not (1 < 1 is false). The addresses differ in
        // all four slots, while IRQ 4 and IRQ 3 alternate.
        ULONG uSlot;
        bool fEnabled;
        uint32_t uIOBase, uIRQ;
    } const aCases[] = {{0, true, 0x3f8, 4}, {1, false, 0x2f8, 3}, {2, false, 0x3e8, 4}, {3, false, 0x2e8, 3}};
    for (const auto &c : aCases)
    {
        auto pPort = create<SerialPort>();
        ASSERT_EQ(pPort->init(g_pMachine, c.uSlot), S_OK);
        pPort->applyDefaults(pType);
        EXPECT_EQ(pPort->data().fEnabled, c.fEnabled) << c.uSlot;
        EXPECT_EQ(pPort->data().ulIOBase, c.uIOBase) << c.uSlot;
        EXPECT_EQ(pPort->data().ulIRQ, c.uIRQ) << c.uSlot;
        EXPECT_FALSE(pPort->isModified());
    }
    EXPECT_EQ(g_fModified, 0u) << "defaults are no change";
}

TEST_F(HardwareTest, OnlineMachineIgnoresUsbCopyAndWaitingStateChangeIgnoresRollback)
{
    // Only pSource is loaded with this record. The peer stays as init left it, disabled, which is
    // the value the last rollback has to bring back.
    settings::USBController rec;
    rec.fEnabled = true;
    auto pPeer = create<USBController>();
    ASSERT_EQ(pPeer->init(g_pMachine), S_OK);
    auto pSession = create<USBController>();
    ASSERT_EQ(pSession->init(g_pSessionMachine, pPeer), S_OK);
    auto pSource = create<USBController>();
    ASSERT_EQ(pSource->init(g_pMachine), S_OK);
    ASSERT_EQ(pSource->loadSettings(rec), S_OK);

    // With the machine running, copyFrom returns without touching the session object, so no backup
    // is made.
    g_enmState = MachineState_Running;
    pSession->copyFrom(pSource);
    EXPECT_FALSE(pSession->isBackedUp());

    g_enmState = MachineState_Saved;
    pSession->copyFrom(pSource);
    EXPECT_EQ(pSession->data().fEnabled, TRUE);
    g_fStateChangeWaiting = true;
    // The ignored rollback must also keep the backup, since the same call has to succeed once the
    // flag is cleared.
    pSession->rollback();
    EXPECT_EQ(pSession->data().fEnabled, TRUE) << "no rollback while a state change waits";
    g_fStateChangeWaiting = false;
    pSession->rollback();
    EXPECT_EQ(pSession->data().fEnabled, FALSE);
}

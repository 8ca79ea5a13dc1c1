// Storage controllers (bus rules, sharing, resharing, unsharing) and medium attachments.
#include <server/hardware/medium-attachment.h>
#include <server/hardware/storage-controller.h>

#include "hardware-test-support.h"

#include <QuilAPINotImpl.h>

using namespace hwtest;

namespace {

// Exercises StorageController and MediumAttachment directly, without a server, on the machines the
// shared test support provides. Changes to a controller or attachment go into a backed-up record
// that commit keeps and rollback drops, and the tests separate these from values written in place.
// Sharing is checked by comparing record addresses: equal addresses mean that two objects use one
// record. The helper here builds an initialised, non-bootable controller on the plain machine.
ComObjPtr<StorageController> controller(const char *pszName, StorageBus enmBus, ULONG uInstance = 0)
{
    ComObjPtr<StorageController> p = create<StorageController>();
    EXPECT_EQ(p->init(g_pMachine, pszName, enmBus, uInstance, false), S_OK);
    return p;
}

} // namespace

// The bus passed to init alone decides the port count, controller type and host cache setting:
// SATA starts with 30 ports as AHCI without the cache, IDE with 2 ports as PIIX4 with it.
TEST_F(HardwareTest, StorageControllerBusDefaults)
{
    struct
    {
        StorageBus enmBus;
        ULONG cPorts;
        StorageControllerType enmType;
        BOOL fHostIOCache;
    } const aCases[] = {
        {StorageBus_IDE, 2, StorageControllerType_PIIX4, TRUE},
        {StorageBus_SATA, 30, StorageControllerType_IntelAhci, FALSE},
        {StorageBus_SCSI, 16, StorageControllerType_LsiLogic, FALSE},
        {StorageBus_Floppy, 1, StorageControllerType_I82078, TRUE},
        {StorageBus_SAS, 8, StorageControllerType_LsiLogicSas, FALSE},
    };
    for (const auto &c : aCases)
    {
        auto p = controller("Ctl", c.enmBus);
        EXPECT_EQ(p->data().mPortCount, c.cPorts) << c.enmBus;
        EXPECT_EQ(p->getControllerType(), c.enmType) << c.enmBus;
        EXPECT_EQ(p->data().fUseHostIOCache, c.fHostIOCache) << c.enmBus;
        EXPECT_EQ(p->getStorageBus(), c.enmBus);
        EXPECT_EQ(p->getName(), "Ctl");
        EXPECT_FALSE(p->getBootable());
        EXPECT_EQ(p->data().mPortIde1Slave, 3);
    }
}

// A refused init must leave the object NotReady, not half set up. The instance limit depends on
// the bus: IDE and floppy refuse instance 1, while SATA accepts 7 here.
TEST_F(HardwareTest, StorageControllerInitChecks)
{
    struct
    {
        const char *pszName;
        StorageBus enmBus;
        ULONG uInstance;
        const char *pszText;
    } const aCases[] = {
        {"", StorageBus_IDE, 0, "Assertion failed: [aParent && !aName.isEmpty()]"},
        {"X", StorageBus_Null, 0, "Invalid storage connection type"},
        {"X", static_cast<StorageBus>(6), 0, "Invalid storage connection type"},
        {"X", StorageBus_IDE, 1, "Too many storage controllers of this type"},
        {"X", StorageBus_Floppy, 1, "Too many storage controllers of this type"},
    };
    for (const auto &c : aCases)
    {
        auto p = create<StorageController>();
        EXPECT_EQ(p->init(g_pMachine, c.pszName, c.enmBus, c.uInstance, false), E_INVALIDARG) << c.pszText;
        // rfind with position 0 tests for a prefix, so an assertion message may carry more text
        // after the part given in the table.
        EXPECT_EQ(lastErrorText().rfind(c.pszText, 0), 0u) << c.pszText;
        EXPECT_EQ(p->getObjectState(), QuillstoneBase::NotReady);
    }
    auto pSata = create<StorageController>();
    EXPECT_EQ(pSata->init(g_pMachine, "SATA", StorageBus_SATA, 7, true), S_OK);
    EXPECT_TRUE(pSata->getBootable());
}

TEST_F(HardwareTest, StorageControllerValueRules)
{
    auto pSata = controller("SATA", StorageBus_SATA);
    auto pIdeCtl = controller("IDE", StorageBus_IDE);
    auto pScsi = controller("SCSI", StorageBus_SCSI);
    struct
    {
        StorageController *p;
        ULONG cPorts;
        const char *pszText;
    } const aPortCases[] = {
        {pSata, 1, ""},
        {pSata, 30, ""},
        {pSata, 0, "Invalid port count: 0 (must be in range [1, 30])"},
        {pSata, 31, "Invalid port count: 31 (must be in range [1, 30])"},
        {pIdeCtl, 3, "Invalid port count: 3 (must be in range [2, 2])"},
    };
    for (const auto &c : aPortCases)
    {
        // The expected code follows from the text: an empty text means success, anything else
        // E_INVALIDARG. IDE has a range of [2, 2], so its port count can't be changed at all.
        EXPECT_EQ(c.p->putPortCount(c.cPorts), *c.pszText ? E_INVALIDARG : S_OK) << c.cPorts;
        EXPECT_EQ(lastErrorText(), c.pszText);
    }
    // The second row set 30, and the refused 0 and 31 after it must not have replaced it.
    EXPECT_EQ(pSata->getPortCount(), 30u);
    EXPECT_EQ(g_fModified, uint32_t(hardware::Modified_Storage));

    // The same count again is no change; a new one is backed up.
    pSata->commit();
    bool fChanged = true;
    EXPECT_EQ(pSata->putPortCount(30, &fChanged), S_OK);
    EXPECT_FALSE(fChanged);
    EXPECT_FALSE(pSata->isBackedUp());
    // 5 is stored as TRUE and counts as a change from the FALSE that SATA starts with. The TRUE
    // that follows equals the stored value, so it reports no change, and the rollback returns to
    // FALSE.
    EXPECT_EQ(pSata->putUseHostIOCache(5, &fChanged), S_OK);
    EXPECT_TRUE(fChanged);
    EXPECT_EQ(pSata->getUseHostIOCache(), TRUE);
    EXPECT_EQ(pSata->putUseHostIOCache(TRUE, &fChanged), S_OK);
    EXPECT_FALSE(fChanged) << "compared after normalising";
    pSata->rollback();
    EXPECT_EQ(pSata->getUseHostIOCache(), FALSE);

    // Controller type and instance are written in place: no backup, no flag.
    g_fModified = 0;
    EXPECT_EQ(pScsi->putControllerType(StorageControllerType_BusLogic), S_OK);
    EXPECT_EQ(pScsi->putControllerType(StorageControllerType_IntelAhci), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Invalid controller type 3");
    EXPECT_EQ(pIdeCtl->putControllerType(StorageControllerType_ICH6), S_OK);
    EXPECT_EQ(pIdeCtl->putControllerType(StorageControllerType_Null), E_INVALIDARG);
    EXPECT_EQ(pScsi->putInstance(5), S_OK);
    EXPECT_EQ(pScsi->getControllerType(), StorageControllerType_BusLogic);
    EXPECT_EQ(pScsi->getInstance(), 5u);
    EXPECT_FALSE(pScsi->isBackedUp());
    EXPECT_EQ(g_fModified, 0u);

    // IDE emulation ports exist on AHCI only.
    LONG lPort = -1;
    EXPECT_EQ(pIdeCtl->getIDEEmulationPort(0, &lPort), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "Invalid controller type");
    EXPECT_EQ(pSata->putIDEEmulationPort(1, 29), S_OK);
    EXPECT_EQ(pSata->getIDEEmulationPort(1, &lPort), S_OK);
    EXPECT_EQ(lPort, 29);
    EXPECT_EQ(pSata->putIDEEmulationPort(1, 30), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Invalid port number: 30 (must be in range [0, 29])");
    EXPECT_EQ(pSata->putIDEEmulationPort(1, -1), E_INVALIDARG);
    // Fetches and thereby clears the message of the refused port -1. Otherwise it would still be
    // there when the next check expects device 4 to fail without a text.
    lastErrorText();
    EXPECT_EQ(pSata->putIDEEmulationPort(4, 1), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "");
    EXPECT_EQ(pSata->getIDEEmulationPort(-1, &lPort), E_INVALIDARG);

    auto pIde = controller("IDE", StorageBus_IDE);
    struct
    {
        // IDE has two ports with two devices each, so both numbers run from 0 to 1. Either one
        // being out of range is enough for a refusal.
        LONG lPort, lDevice;
        bool fValid;
    } const aCases[] = {{0, 0, true}, {1, 1, true}, {2, 0, false}, {0, 2, false}, {-1, 0, false}, {0, -1, false}};
    for (const auto &c : aCases)
        EXPECT_EQ(pIde->checkPortAndDeviceValid(c.lPort, c.lDevice), c.fValid ? S_OK : E_INVALIDARG)
            << c.lPort << ":" << c.lDevice;
    EXPECT_EQ(pIde->checkPortAndDeviceValid(5, 0), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "The port and/or device parameter are out of range: port=5 (must be in range [0, 1]), "
                               "device=0 (must be in range [0, 1])");
}

// Goes through the ways two controllers can be tied together: a session object sharing its peer's
// record, a machine-side owner made afterwards for a session object, and the separation of the
// two.
TEST_F(HardwareTest, StorageControllerShareReshareAndUnshare)
{
    auto pPeer = controller("SATA", StorageBus_SATA);
    auto pSession = create<StorageController>();
    ASSERT_EQ(pSession->init(g_pSessionMachine, pPeer), S_OK);
    EXPECT_EQ(&pSession->data(), &pPeer->data());

    // setBootable is a change: private until commit, undone by rollback.
    ASSERT_EQ(pSession->setBootable(TRUE), S_OK);
    EXPECT_FALSE(pPeer->getBootable());
    pSession->rollback();
    EXPECT_FALSE(pSession->getBootable());
    ASSERT_EQ(pSession->setBootable(TRUE), S_OK);
    pSession->commit();
    EXPECT_TRUE(pPeer->getBootable());
    EXPECT_EQ(&pSession->data(), &pPeer->data());
    EXPECT_EQ(g_fModified, 0u) << "the machine reports the bootable change itself";

    // A controller added in the session gets its machine-side owner through the reshare form.
    auto pAdded = create<StorageController>();
    ASSERT_EQ(pAdded->init(g_pSessionMachine, "SCSI", StorageBus_SCSI, 0, false), S_OK);
    auto pOwner = create<StorageController>();
    // The last argument reverses the usual direction: the new object becomes the owner of the
    // existing record and pAdded turns into the sharer with pOwner as its peer. The data itself is
    // not copied, as the equal addresses show.
    ASSERT_EQ(pOwner->init(g_pMachine, pAdded, true), S_OK);
    EXPECT_EQ(pAdded->getPeer(), pOwner);
    EXPECT_EQ(pOwner->getPeer(), nullptr);
    EXPECT_EQ(&pOwner->data(), &pAdded->data());
    EXPECT_TRUE(pAdded->isDataShared());
    EXPECT_FALSE(pOwner->isDataShared());

    // Unshared before removal: a private copy, no peer, the owner's record untouched.
    pAdded->unshare();
    EXPECT_EQ(pAdded->getPeer(), nullptr);
    EXPECT_FALSE(pAdded->isDataShared());
    EXPECT_NE(&pOwner->data(), &pAdded->data());
    EXPECT_EQ(pAdded->getName(), "SCSI");
    pAdded->uninit();
    EXPECT_EQ(pOwner->getName(), "SCSI");
}

namespace {

// A medium the attachments only hold references to; it counts them.
struct FakeMedium : quilapifake::IMediumNotImpl
{
    HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++cRefs; }
    ULONG Release() override { return --cRefs; }
    ULONG cRefs = 0;
};

} // namespace

// A hard disk attachment needs a medium and is refused without one, while the other device types
// in the table accept null.
TEST_F(HardwareTest, MediumAttachmentInitAndLogName)
{
    auto pNoDisk = create<MediumAttachment>();
    EXPECT_EQ(pNoDisk->init(g_pMachine, nullptr, com::Bstr("SATA"), 0, 0, DeviceType_HardDisk, false, false, false,
                            false, ""),
              E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "") << "no error information";

    struct
    {
        const char *pszController;
        LONG lPort, lDevice;
        DeviceType enmType;
        bool fImplicit;
        const char *pszTail;
    } const aCases[] = {
        {"SATA Controller", 1, 0, DeviceType_DVD, true, "[SATA:1:0:DVD:I]"},
        {"IDE-Primary", 0, 1, DeviceType_DVD, false, "[IDE:0:1:DVD]"},
        {"SCSIController", 3, 0, DeviceType_Floppy, false, "[SCSI:3:0:Floppy]"},
        {"Fd", 0, 0, DeviceType_Floppy, false, "[Fd:0:0:Floppy]"},
        {"x:y", 0, 0, DeviceType_SharedFolder, false, "[x:0:0:ShardFolder]"},
    };
    for (const auto &c : aCases)
    {
        auto p = create<MediumAttachment>();
        ASSERT_EQ(p->init(g_pMachine, nullptr, com::Bstr(c.pszController), c.lPort, c.lDevice, c.enmType, c.fImplicit,
                          false, false, false, ""),
                  S_OK);
        std::string const strName = p->getLogName().c_str();
        EXPECT_EQ(strName.rfind("MA", 0), 0u) << strName;
        // Compares from the bracket on, since the part between "MA" and the bracket is not fixed
        // by this test.
        EXPECT_EQ(strName.substr(strName.find('[')), c.pszTail);
        EXPECT_TRUE(p->isAt(com::Bstr(c.pszController), c.lPort, c.lDevice));
        EXPECT_FALSE(p->isAt(com::Bstr(c.pszController), c.lPort, c.lDevice + 1));
    }
}

TEST_F(HardwareTest, MediumAttachmentChangesRollBackButEjectStays)
{
    // Declared before the attachments, so it is destroyed after them and outlives any reference
    // they still hold.
    FakeMedium medium;
    IMedium *pMedium = &medium;
    auto p = create<MediumAttachment>();
    ASSERT_EQ(p->init(g_pMachine, nullptr, com::Bstr("IDE"), 1, 0, DeviceType_DVD, false, false, true, false, "Disk"),
              S_OK);
    // setImplicit writes in place and starts no backup. The implicit flag is therefore part of the
    // state that the later rollback returns to.
    p->setImplicit(true);
    EXPECT_FALSE(p->isBackedUp());
    p->markEjected();

    // changeMedium: the implicit and ejected flags go, a rollback brings the first two back.
    p->changePassthrough(true);
    p->changeMedium(pMedium);
    p->changeNonRotational(true);
    p->changeBandwidthGroup("Fast");
    EXPECT_EQ(p->getMedium(), pMedium);
    EXPECT_FALSE(p->isImplicit());
    EXPECT_FALSE(p->isEjected());
    EXPECT_EQ(medium.cRefs, 1u);
    p->rollback();
    EXPECT_EQ(medium.cRefs, 0u) << "the changed record's reference goes with it";
    EXPECT_EQ(p->getMedium(), nullptr);
    EXPECT_TRUE(p->isImplicit());
    EXPECT_FALSE(p->getPassthrough());
    EXPECT_FALSE(p->getNonRotational());
    EXPECT_EQ(p->getBandwidthGroup(), "Disk");

    // Set again because changeMedium cleared it. The rollback restores the temporary eject setting
    // given to init as true, but leaves this mark alone.
    p->markEjected();
    p->changeTempEject(false);
    p->rollback();
    EXPECT_TRUE(p->isEjected()) << "the ejected flag is outside the backed-up record";
    EXPECT_TRUE(p->getTempEject());

    p->changeBandwidthGroup("Fast");
    // After the commit there is no backup left to return to, so "Fast" replaces the "Disk" given
    // to init.
    p->commit();
    EXPECT_FALSE(p->isBackedUp());
    EXPECT_EQ(p->getBandwidthGroup(), "Fast");
    p->changeParentMachine(g_pSessionMachine);
    EXPECT_EQ(p->getParent(), g_pSessionMachine);

    // A hard disk attachment holds its medium until uninit.
    auto pDisk = create<MediumAttachment>();
    ASSERT_EQ(pDisk->init(g_pMachine, pMedium, com::Bstr("SATA"), 0, 0, DeviceType_HardDisk, true, false, false,
                          false, ""),
              S_OK);
    // The count was back at 0 after the earlier rollback, so this single reference belongs to the
    // new attachment, and uninit has to give it back.
    EXPECT_EQ(medium.cRefs, 1u);
    pDisk->uninit();
    EXPECT_EQ(medium.cRefs, 0u);
}

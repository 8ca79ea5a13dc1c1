// The new machine wizard on the fake API with recording machines: what "Create" asks of the new
// machine for OS types whose disk and CD/DVD recommendations share a controller or not, the
// first-run mark, attachment failures, the failure path and the next "Create", the video memory
// for the host's screen, the summary with a name that looks like markup; and the memory page's
// limits at a minimum of 0 and 4 MB.
#include "machine-wizard-fakes.h"
#include "reporter-test.h"

#include <wizards/UINewVMWzd.h>

#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>
#include <widgets/QILineEdit.h>

#include <QAbstractButton>
#include <QTest>
#include <QTextEdit>

namespace newvmsummary {

using machinefakes::MachineRoot;
using machinefakes::RecommendingType;
using machinefakes::WizardMachine;

// Ties three places together: the disk registered in SetUp(), the "hardDiskId" field set by
// prepare() and the medium ids in the expected attachments.
constexpr char16_t g_szDiskId[] = u"d0000000-0000-4000-8000-000000000001";

// Where the boot disk comes from. The summary page tells the cases apart by the fields: None
// leaves the disk fields unset, Existing sets id, name and location, and Created also sets the
// medium object. The first-run mark is expected for None and Created, not for Existing.
enum class BootDisk
{
    None,
    Created,  ///< made on the disk page by the nested wizard
    Existing, ///< chosen from the registered disks
};

// Fixture with a fake API root in place of the server. A test adds its types with addType(), then
// calls install(), then opens a wizard, since the global object reads the types during install().
class NewVMSummaryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The message centre takes ownership of the recorder; the raw pointer kept here is valid
        // until TearDown() sets the presenter to null.
        auto pRecorder = std::make_unique<Recorder>();
        m_pRecorder = pRecorder.get();
        msgCenter().setPresenter(std::move(pRecorder));
        /* One screen of 1920x1200 needs 10 MB of video memory. */
        m_previousScreens = quilgui::setHostScreensSource([] { return QList<QRect>{QRect(0, 0, 1920, 1200)}; });
        m_root.root().host()->ulMemorySize = 4096;
        // The fixture holds a reference of its own to the factory and releases it in TearDown().
        m_pSessions = fakeapi::make<fakeapi::SessionFactory>();
        fakeapi::setClassObject(CLSID_Session, m_pSessions);
        m_root.root().addDisk(DeviceType_HardDisk, u"boot.qdi", g_szDiskId);
    }
    void TearDown() override
    {
        // The class object is unset before the fixture's reference to the factory is released.
        fakeapi::setClassObject(CLSID_Session, nullptr);
        m_pSessions->Release();
        quilgui::setHostScreensSource(m_previousScreens);
        msgCenter().setPresenter(nullptr);
        /* The global object lets go of the fake types before the root's references are counted. */
        for (IGuestOSType *p : m_root.root().guestOSTypes)
            p->Release();
        m_root.root().guestOSTypes.clear();
        // With the root's list empty by now, this reload leaves the global object without any of
        // the fake types.
        QuilGlobal::instance().loadGuestOSTypes();
    }

    RecommendingType *addType(const std::u16string &strId)
    {
        RecommendingType *pType = m_root.root().addRecommendingType(strId);
        return pType;
    }
    /** Types added, the root installed and its media read. */
    void install()
    {
        m_root.install();
        QuilGlobal::instance().loadGuestOSTypes();
    }
    /** The wizard on its summary page, with the earlier pages' choices set as the fields. */
    static void prepare(UINewVMWzd &wizard, const QString &strTypeId, BootDisk enmDisk, MachineRoot &root,
                        const QString &strName = "Alpha")
    {
        // Starts on the summary page, so no earlier page runs: no machine folder is made and no
        // nested wizard opens.
        wizard.setStartId(4);
        // The fields are set before restart(), because the page builds its summary from them when
        // it is entered.
        wizard.setField("name", strName);
        wizard.setField("type", QVariant::fromValue(QuilGlobal::instance().vmGuestOSType(strTypeId)));
        wizard.setField("ram", 512);
        if (enmDisk != BootDisk::None)
        {
            wizard.setField("hardDiskId", QString::fromStdU16String(g_szDiskId));
            wizard.setField("hardDiskName", "boot.qdi");
            wizard.setField("hardDiskLocation", "/media/boot.qdi");
        }
        // The medium object is what marks the disk as made by the wizard. The first disk of the
        // root is boot.qdi, added in SetUp().
        if (enmDisk == BootDisk::Created)
            wizard.setField("hardDisk", QVariant::fromValue(CMedium(root.hardDisks.front())));
        /* Sizing the wizard visited its first page already. */
        wizard.restart();
        wizard.show();
    }
    // One string for each controller: "SATA Controller,2,3,1" is bus 2, controller type 3 and a
    // port count of 1.
    static QStringList controllersOf(const WizardMachine &machine)
    {
        QStringList list;
        for (const StorageSettingsMachine::Controller &c : machine.controllers())
            list << QString("%1,%2,%3,%4").arg(c.name).arg(c.bus).arg(c.type).arg(c.portCount);
        return list;
    }
    // One string for each attachment: "IDE Controller,1,0,2," is port 1, device 0, device type 2
    // (DVD). Nothing follows the last comma because the drive is empty.
    static QStringList attachmentsOf(const WizardMachine &machine)
    {
        QStringList list;
        for (const StorageSettingsMachine::Attachment &a : machine.attachments())
            list << QString("%1,%2,%3,%4,%5").arg(a.controller).arg(a.port).arg(a.device).arg(a.type).arg(a.mediumId);
        return list;
    }
    static bool hasFirstRun(const WizardMachine &machine)
    {
        // A missing key and any value other than "yes" both count as no mark.
        const auto it = machine.extraData.find(u"GUI/FirstRun");
        return it != machine.extraData.end() && it->second == u"yes";
    }

    diskfakes::FakeRoot<MachineRoot> m_root;
    Recorder *m_pRecorder = nullptr;
    fakeapi::Object<fakeapi::SessionFactory> *m_pSessions = nullptr;
    quilgui::HostScreensSource m_previousScreens;
};

TEST_F(NewVMSummaryTest, TheRecommendedControllersAreSharedOrSeparateAndTheFirstRunMarkFollowsTheDisk)
{
    struct Case
    {
        const char16_t *pszType;
        StorageBus enmDvdBus;
        StorageControllerType enmDvdController;
        StorageBus enmHdBus;
        StorageControllerType enmHdController;
        BootDisk enmDisk;
        // The type's recommendation, against ulVRAM below, which is what the machine should get:
        // the larger of this and the 10 MB that the screen needs. So 8 becomes 10 and 16 stays 16.
        ULONG ulRecommendedVRAM;
        QStringList controllers; ///< name, bus, type, ports
        QStringList attachments; ///< controller, port, device, type, medium
        bool fFirstRun;
        ULONG ulVRAM;
    };
    const QString strDisk = QString::fromStdU16String(g_szDiskId);
    const std::vector<Case> cases = {
        /* One IDE controller for both: the disk at port 0, the DVD drive at port 1. */
        {u"SharedIde", StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_PIIX4,
         BootDisk::Created, 8, {"IDE Controller,1,5,0"},
         {"IDE Controller,0,0,3," + strDisk, "IDE Controller,1,0,2,"}, true, 10},
        /* An unshared AHCI controller gets one port. */
        {u"SeparateAhci", StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_SATA, StorageControllerType_IntelAhci,
         BootDisk::Existing, 16, {"IDE Controller,1,5,0", "SATA Controller,2,3,1"},
         {"SATA Controller,0,0,3," + strDisk, "IDE Controller,1,0,2,"}, false, 16},
        /* A shared AHCI controller keeps the port count the API gives it. */
        {u"SharedAhci", StorageBus_SATA, StorageControllerType_IntelAhci, StorageBus_SATA,
         StorageControllerType_IntelAhci, BootDisk::None, 16, {"SATA Controller,2,3,0"}, {"SATA Controller,1,0,2,"},
         true, 16},
        /* Two controllers of one bus: the second has the number 2. */
        {u"TwoIde", StorageBus_IDE, StorageControllerType_PIIX4, StorageBus_IDE, StorageControllerType_ICH6,
         BootDisk::Existing, 8, {"IDE Controller,1,5,0", "IDE Controller 2,1,6,0"},
         {"IDE Controller 2,0,0,3," + strDisk, "IDE Controller,1,0,2,"}, false, 10},
    };
    // Types for all cases are added before the single install(), as the global list is loaded
    // there.
    for (const Case &c : cases)
    {
        RecommendingType *pType = addType(c.pszType);
        pType->enmDvdBus = c.enmDvdBus;
        pType->enmDvdController = c.enmDvdController;
        pType->enmHdBus = c.enmHdBus;
        pType->enmHdController = c.enmHdController;
        pType->ulVRAM = c.ulRecommendedVRAM;
    }
    install();

    for (const Case &c : cases)
    {
        const QString strType = QString::fromStdU16String(c.pszType);
        SCOPED_TRACE(strType.toStdString());
        // The machines of earlier cases stay in the root, so this count is the index of the
        // machine about to be made.
        const size_t iMachine = m_root.root().createdMachines.size();
        UINewVMWzd wizard(nullptr);
        prepare(wizard, strType, c.enmDisk, m_root.root());
        ASSERT_EQ(wizard.field("type").value<CGuestOSType>().GetId(), strType);
        wizard.button(QWizard::FinishButton)->click();
        EXPECT_FALSE(wizard.isVisible());
        ASSERT_EQ(m_root.root().createdMachines.size(), iMachine + 1);
        const WizardMachine &machine = *m_root.root().createdMachine(iMachine);
        // Each earlier case left two calls, one to create and one to register. For the third case
        // iMachine is 2, the first 4 calls are skipped and exactly two should remain.
        EXPECT_EQ(m_root.root().rootCalls.mid(int(iMachine) * 2),
                  (QStringList{"CreateMachine(,Alpha," + strType + ")", "RegisterMachine(Alpha)"}));
        EXPECT_EQ(controllersOf(machine), c.controllers);
        EXPECT_EQ(attachmentsOf(machine), c.attachments);
        EXPECT_EQ(hasFirstRun(machine), c.fFirstRun);
        const QStringList calls = machine.calls();
        EXPECT_TRUE(calls.contains(QString("SetVRAMSize(%1)").arg(c.ulVRAM))) << calls.join(' ').toStdString();
        EXPECT_TRUE(calls.contains("SetMemorySize(512)"));
        // Saving comes last, so that the settings file holds all the changes made before it.
        EXPECT_EQ(calls.last(), "SaveSettings()");
        // The caller of the wizard gets the new machine through this field.
        EXPECT_EQ(wizard.field("machine").value<CMachine>().GetId(), QString::fromStdU16String(machine.strId));
    }
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(NewVMSummaryTest, ADiskThatCannotBeAttachedIsReportedAndTheMachineIsStillSaved)
{
    addType(u"Linux26");
    install();
    // The hook runs on the machine as it is created, before the wizard attaches anything to it.
    m_root.root().onCreate = [](WizardMachine &machine) { machine.enmFailingAttach = DeviceType_HardDisk; };
    UINewVMWzd wizard(nullptr);
    prepare(wizard, "Linux26", BootDisk::Existing, m_root.root());
    wizard.button(QWizard::FinishButton)->click();

    EXPECT_FALSE(wizard.isVisible());
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.startsWith("Failed to attach the hard disk"))
        << m_pRecorder->shown[0].strText.toStdString();
    const WizardMachine &machine = *m_root.root().createdMachine(0);
    EXPECT_EQ(machine.calls().last(), "SaveSettings()");
    // A missing disk can be attached later, so the machine is kept; a DVD drive that fails undoes
    // the machine in the next test.
    EXPECT_FALSE(machine.calls().contains("Unregister(1)"));
    // The failure does not stop the later steps: the DVD drive is still attached, and at port 1
    // although port 0 stayed free.
    EXPECT_EQ(attachmentsOf(machine), QStringList{"IDE Controller,1,0,2,"});
}

TEST_F(NewVMSummaryTest, ADvdDriveThatCannotBeAttachedUndoesTheMachineAndTheNextCreateMakesANewOne)
{
    addType(u"Linux26");
    install();
    /* Only the first machine refuses its DVD drive. */
    m_root.root().onCreate = [this](WizardMachine &machine) {
        // The new machine is already in the list when the hook runs, so a size of 1 means the
        // first one.
        if (m_root.root().createdMachines.size() == 1)
            machine.enmFailingAttach = DeviceType_DVD;
    };
    UINewVMWzd wizard(nullptr);
    prepare(wizard, "Linux26", BootDisk::Existing, m_root.root());
    wizard.button(QWizard::FinishButton)->click();

    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.currentId(), 4);
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.startsWith("Failed to attach the CD/DVD device"))
        << m_pRecorder->shown[0].strText.toStdString();
    const WizardMachine &first = *m_root.root().createdMachine(0);
    const QStringList firstCalls = first.calls();
    EXPECT_FALSE(firstCalls.contains("SaveSettings()"));
    // Guards the mid() below, whose start would be negative with fewer than two calls.
    ASSERT_GE(firstCalls.size(), 2);
    // Unregistering comes first and deleting second, and nothing is called on the machine after
    // that.
    EXPECT_EQ(firstCalls.mid(firstCalls.size() - 2), (QStringList{"Unregister(1)", "Delete()"}));
    EXPECT_TRUE(m_root.root().machines.empty());
    // The field is emptied as well; otherwise the next "Create" would go on with the deleted
    // machine.
    EXPECT_FALSE(wizard.field("machine").value<CMachine>().hasInterface());

    /* The next "Create" starts with a new machine, whose controllers get new names. */
    m_pRecorder->shown.clear();
    wizard.button(QWizard::FinishButton)->click();
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_TRUE(m_pRecorder->shown.empty());
    ASSERT_EQ(m_root.root().createdMachines.size(), 2u);
    const WizardMachine &second = *m_root.root().createdMachine(1);
    // The wizard goes on counting controllers across attempts: the first machine used "IDE
    // Controller", so this one begins at number 2 even though it has no other controller.
    EXPECT_EQ(controllersOf(second), QStringList{"IDE Controller 2,1,5,0"});
    EXPECT_EQ(second.calls().last(), "SaveSettings()");
    EXPECT_EQ(wizard.field("machine").value<CMachine>().GetId(), QString::fromStdU16String(second.strId));
}

TEST_F(NewVMSummaryTest, AFailedRegistrationKeepsTheMachineForTheNextCreate)
{
    addType(u"Linux26");
    install();
    // Makes registration fail with an error from the API while creating the machine still
    // succeeds.
    m_root.root().registerScript = fakeapi::Script{E_FAIL, {{E_FAIL, u"", u"Quillstone", u"Already registered"}}};
    UINewVMWzd wizard(nullptr);
    prepare(wizard, "Linux26", BootDisk::None, m_root.root());
    wizard.button(QWizard::FinishButton)->click();
    EXPECT_EQ(wizard.currentId(), 4);
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown[0].strText, "Failed to create a new virtual machine <b>Alpha</b>.");

    // An empty script lets the next registration succeed.
    m_root.root().registerScript = fakeapi::Script{};
    wizard.button(QWizard::FinishButton)->click();
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(m_root.root().createdMachines.size(), 1u);
    // Only the registration is repeated. A second CreateMachine call here would mean that the kept
    // machine had been dropped.
    EXPECT_EQ(m_root.root().rootCalls,
              (QStringList{"CreateMachine(,Alpha,Linux26)", "RegisterMachine(Alpha)", "RegisterMachine(Alpha)"}));
    // The controllers are added before registration, so the kept machine already has one from the
    // first attempt. The second attempt adds another under the next number, and both are there in
    // the end.
    EXPECT_EQ(controllersOf(*m_root.root().createdMachine(0)),
              (QStringList{"IDE Controller,1,5,0", "IDE Controller 2,1,5,0"}));
}

TEST_F(NewVMSummaryTest, TheSummaryShowsTheNameAsTypedAndTheMachineGetsIt)
{
    addType(u"Linux26");
    install();
    UINewVMWzd wizard(nullptr);
    prepare(wizard, "Linux26", BootDisk::Existing, m_root.root(), "<b>Bold</b> & Co");
    // The plain text is what the user sees. Were the name taken as markup, its tags would vanish
    // and the row would read "Bold & Co".
    const QString strSummary = wizard.findChild<QTextEdit *>("m_pSummaryText")->toPlainText();
    /* Four rows of two cells each. */
    for (const char *pszRow : {"Name: \n<b>Bold</b> & Co\n", "OS Type: \nLinux26 description\n",
                               "Base Memory: \n512 MB\n", "Boot Hard Disk: \nboot.qdi"})
        EXPECT_TRUE(strSummary.contains(pszRow)) << pszRow << " in:\n" << strSummary.toStdString();
    wizard.button(QWizard::FinishButton)->click();
    // The API gets the name as typed, without the escaping that the summary needs. value(0) gives
    // an empty string if there was no call, so the check fails cleanly.
    EXPECT_EQ(m_root.root().rootCalls.value(0), "CreateMachine(,<b>Bold</b> & Co,Linux26)");
}

TEST_F(NewVMSummaryTest, TheMemoryPageIsCompleteOnlyBetweenOneOrTheMinimumAndTheMaximum)
{
    addType(u"Linux26");
    for (const ULONG ulMin : {0u, 4u})
    {
        SCOPED_TRACE(ulMin);
        // Set before install() and before the wizard is made, so that the memory page starts with
        // this minimum.
        m_root.systemProperties().ulMinGuestRAM = ulMin;
        install();
        UINewVMWzd wizard(nullptr);
        // Starts on the memory page, which takes its first value from the type set below.
        wizard.setStartId(2);
        wizard.setField("type", QVariant::fromValue(QuilGlobal::instance().vmGuestOSType("Linux26")));
        wizard.restart();
        wizard.show();
        auto *pEditor = wizard.findChild<QILineEdit *>("m_pRamEditor");
        QAbstractButton *pNext = wizard.button(QWizard::NextButton);
        EXPECT_EQ(pEditor->text(), "256");
        EXPECT_TRUE(pNext->isEnabled());
        struct Typed
        {
            const char *pszText;
            bool fComplete;
        };
        // The lowest complete value is the larger of 1 and the minimum. With a minimum of 0, "0"
        // is refused and "1", "3" and "4" pass; with a minimum of 4 only "4" passes.
        for (const Typed &t : {Typed{"0", false}, Typed{"1", ulMin == 0}, Typed{"3", ulMin == 0}, Typed{"4", true}})
        {
            /* Typed over the selection: an emptied editor would set the slider, which sets "0". */
            pEditor->selectAll();
            QTest::keyClicks(pEditor, t.pszText);
            /* Below the minimum the editor keeps what was typed, as unfinished input. */
            EXPECT_EQ(pEditor->text(), t.pszText);
            EXPECT_EQ(pNext->isEnabled(), t.fComplete) << t.pszText;
        }
        wizard.reject();
    }
}

} // namespace newvmsummary

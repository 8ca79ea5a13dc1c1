// The Storage page's save and validation on the fake machine: the calls each kind of change
// makes, in order, the failures that stop a save, and the warnings of an invalid tree.
#include "storage-test.h"

#include <gtest/gtest.h>

namespace storagesavetest {

using namespace storagetest;

// Edits the Storage page on a fake machine, then checks which storage calls a save makes or which
// warning validation gives. saveAfter() loads a page, applies the edit, empties the call log and
// saves, leaving the failure state in two members for the test to read. validate() takes the same
// kind of edit but stops before saving, so the fake keeps its stored state. Tests that go through
// several setups reset the fake's storage between them, because controllers and attachments stay
// on it from one page run to the next.
class StorageSaveTest : public StorageSettingsTest
{
protected:
    /** Loads the page, lets the edit work on it, saves, and returns the storage calls made. */
    QStringList saveAfter(SettingsDialogType enmType, const std::function<void(StorageRun &, StorageModel *)> &edit)
    {
        StorageRun run(storageCarrier(), enmType);
        edit(run, storageModel(run));
        // Loading and editing may call the machine too. Clearing here, just before the save,
        // leaves only the save's own calls in the result.
        m_pStorage->clearCalls();
        run.save();
        // The run is destroyed on return, so its failure state is copied into members first.
        m_strFailedCall = run.failedCall();
        m_fFailed = run.page().isFailed();
        return m_pStorage->calls();
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not
    // the test. With a = -1 the value goes to the controller itself.
    static void setData(StorageModel *pModel, int c, int a, const QVariant &value, int iRole)
    {
        ASSERT_TRUE(pModel->setData(storageIndex(pModel, c, a), value, iRole));
    }
    // Builds the slot name with the application's own conversion, so the expected texts do not
    // repeat its wording.
    static QString slotText(KStorageBus enmBus, int iPort, int iDevice)
    {
        return QuilGlobal::instance().toString(StorageSlot(enmBus, iPort, iDevice));
    }
    QString validate(const std::function<void(StorageRun &, StorageModel *)> &edit = nullptr)
    {
        StorageRun run(storageCarrier(), SettingsDialogType_Offline);
        if (edit)
            edit(run, storageModel(run));
        QString strWarning;
        const bool fValid = run.validate(strWarning);
        // On this page a warning and an invalid result go together: the text is empty exactly when
        // validation passes. Each call of this helper checks that.
        EXPECT_EQ(fValid, strWarning.isEmpty());
        return strWarning;
    }

    // The name of the call that failed, without arguments, or empty. Like m_fFailed it describes
    // the latest saveAfter() and is overwritten by the next one.
    QString m_strFailedCall;
    bool m_fFailed = false;
};

TEST_F(StorageSaveTest, CallsByKindOfChange)
{
    struct Case
    {
        const char *pszWhat;
        SettingsDialogType enmType;
        std::function<void(StorageRun &, StorageModel *)> edit;
        QStringList calls;
    };
    const QString strIde = "IDE Controller";
    // Whole call lists are compared, so order and extra calls count. An unchanged page makes no
    // call at all, while a change to one attachment also rewrites its controller's settings. In
    // AttachDevice the number after port and device is the device type: 3 for the hard disk, 2 for
    // the CD/DVD drive.
    const QList<Case> cases = {
        {"no change", SettingsDialogType_Offline, [](StorageRun &, StorageModel *) {}, {}},
        {"new image in a running machine's drive", SettingsDialogType_Runtime,
         [](StorageRun &, StorageModel *pModel) {
             // The drive stays attached and only its medium is mounted; nothing is detached. At
             // run time the temporary eject setting follows, but no passthrough call.
             setData(pModel, 0, 1, g_strOther, StorageModel::AttachmentMediumIdRole);
         },
         {"GetStorageControllerByName(IDE Controller)", "IDE Controller.SetControllerType(5)",
          "IDE Controller.SetUseHostIOCache(0)", "GetMediumAttachment(IDE Controller,1,0)",
          "MountMedium(IDE Controller,1,0," + g_strOther + ",1)", "TemporaryEjectDevice(IDE Controller,1,0,0)"}},
        {"new image offline", SettingsDialogType_Offline,
         [](StorageRun &, StorageModel *pModel) {
             // The same edit offline adds PassthroughDevice between the mount and the temporary
             // eject setting.
             setData(pModel, 0, 1, g_strImage, StorageModel::AttachmentMediumIdRole);
         },
         {"GetStorageControllerByName(IDE Controller)", "IDE Controller.SetControllerType(5)",
          "IDE Controller.SetUseHostIOCache(0)", "GetMediumAttachment(IDE Controller,1,0)",
          "MountMedium(IDE Controller,1,0," + g_strImage + ",1)", "PassthroughDevice(IDE Controller,1,0,0)",
          "TemporaryEjectDevice(IDE Controller,1,0,0)"}},
        {"hard disk moved to another slot", SettingsDialogType_Offline,
         [](StorageRun &, StorageModel *pModel) {
             /* To a slot that keeps the rows' order: the records are compared by row. */
             setData(pModel, 0, 0, QVariant::fromValue(StorageSlot(KStorageBus_IDE, 0, 1)),
                     StorageModel::AttachmentSlotRole);
         },
         {"GetMediumAttachment(IDE Controller,0,0)", "DetachDevice(IDE Controller,0,0)",
          "GetStorageControllerByName(IDE Controller)", "IDE Controller.SetControllerType(5)",
          "IDE Controller.SetUseHostIOCache(0)", "GetMediumAttachment(IDE Controller,0,1)",
          "AttachDevice(IDE Controller,0,1,3," + g_strDisk + ")", "NonRotationalDevice(IDE Controller,0,1,0)"}},
        {"controller renamed", SettingsDialogType_Offline,
         [](StorageRun &, StorageModel *pModel) {
             // A rename is not done in place. Both devices are detached and the old controller is
             // removed, then "Primary" is created and the devices are attached again at their old
             // slots, 0:0 and 1:0.
             setData(pModel, 0, -1, "Primary", StorageModel::ControllerNameRole);
         },
         {"GetStorageControllerByName(IDE Controller)", "GetMediumAttachment(IDE Controller,0,0)",
          "DetachDevice(IDE Controller,0,0)", "GetMediumAttachment(IDE Controller,1,0)",
          "DetachDevice(IDE Controller,1,0)", "RemoveStorageController(IDE Controller)",
          "GetStorageControllerByName(Primary)", "AddStorageController(Primary,1)", "Primary.SetControllerType(5)",
          "Primary.SetUseHostIOCache(0)", "GetMediumAttachment(Primary,0,0)",
          "AttachDevice(Primary,0,0,3," + g_strDisk + ")", "NonRotationalDevice(Primary,0,0,0)",
          "GetMediumAttachment(Primary,1,0)", "AttachDevice(Primary,1,0,2,)", "PassthroughDevice(Primary,1,0,0)",
          "TemporaryEjectDevice(Primary,1,0,0)"}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pszWhat);
        // Each case starts from the same machine. OSTypeId is set again after clearAll(), as
        // SetUp() did, and the storage is emptied before the standard controller is added.
        m_pStorage->clearAll();
        m_pStorage->set("OSTypeId", "Linux26");
        m_pStorage->resetStorage();
        addIdeWithDiskAndDrive();
        EXPECT_EQ(saveAfter(c.enmType, c.edit), c.calls);
        EXPECT_FALSE(m_fFailed);
        EXPECT_EQ(m_strFailedCall, "");
    }
    /* After the rename the machine holds both devices under the new name. */
    ASSERT_EQ(m_pStorage->controllers().size(), 1);
    EXPECT_EQ(m_pStorage->controllers().first().name, "Primary");
    EXPECT_EQ(m_pStorage->attachments().size(), 2);
}

TEST_F(StorageSaveTest, RemovingTheFirstOfTwoControllersKeepsTheSurvivor)
{
    // The IDE controller takes row 0 and the SATA controller row 1, so removing the first shifts
    // the second up.
    m_pStorage->addController("IDE Controller", StorageBus_IDE, StorageControllerType_PIIX4, 2);
    m_pStorage->addAttachment("IDE Controller", 0, 0, DeviceType_HardDisk, g_strDisk);
    m_pStorage->addController("SATA Controller", StorageBus_SATA, StorageControllerType_IntelAhci, 2);
    m_pStorage->addAttachment("SATA Controller", 0, 0, DeviceType_HardDisk, g_strSpare);
    m_pStorage->addAttachment("SATA Controller", 1, 0, DeviceType_DVD, g_strImage);
    const QStringList calls = saveAfter(SettingsDialogType_Offline, [](StorageRun &run, StorageModel *pModel) {
        storageTree(run)->setCurrentIndex(storageIndex(pModel, 0));
        storageAction(run, "Remove Controller")->trigger();
    });
    EXPECT_FALSE(m_fFailed);
    EXPECT_TRUE(calls.contains("RemoveStorageController(IDE Controller)"));
    // Records are compared by row. Once the IDE controller is gone, SATA moves from row 1 to row
    // 0, where the old record names another controller. It is therefore removed and created anew,
    // although the user never touched it.
    EXPECT_TRUE(calls.contains("RemoveStorageController(SATA Controller)"));
    EXPECT_TRUE(calls.contains("AddStorageController(SATA Controller,2)"));
    ASSERT_EQ(m_pStorage->controllers().size(), 1);
    EXPECT_EQ(m_pStorage->controllers().first().name, "SATA Controller");
    QStringList attached;
    // Each entry reads controller:port:type:medium, so a lost disk, a changed port or an image
    // dropped during the re-creation shows up.
    for (const StorageSettingsMachine::Attachment &a : m_pStorage->attachments())
        attached << QString("%1:%2:%3:%4").arg(a.controller).arg(a.port).arg(a.type).arg(a.mediumId);
    EXPECT_EQ(attached, QStringList({"SATA Controller:0:3:" + g_strSpare, "SATA Controller:1:2:" + g_strImage}));
}

TEST_F(StorageSaveTest, SataPortCountIsClampedToTheController)
{
    struct Case
    {
        ULONG cLoaded, cMin, cMax;
        QString strCall;
    };
    // The loaded count lies outside the limits both times: 10 in a range of 1 to 4 is saved as 4,
    // and 2 in a range of 5 to 30 is saved as 5.
    for (const Case &c : {Case{10, 1, 4, "SATA Controller.SetPortCount(4)"},
                          Case{2, 5, 30, "SATA Controller.SetPortCount(5)"}})
    {
        m_pStorage->resetStorage();
        // The limits are in place before saveAfter() loads the page.
        m_pStorage->ulMinPortCount = c.cMin;
        m_pStorage->ulMaxPortCount = c.cMax;
        m_pStorage->addController("SATA Controller", StorageBus_SATA, StorageControllerType_IntelAhci, c.cLoaded);
        const QStringList calls = saveAfter(SettingsDialogType_Offline, [](StorageRun &, StorageModel *pModel) {
            // The cache flag only serves as a change. Without one the save makes no calls, and the
            // port count would never be written.
            setData(pModel, 0, -1, true, StorageModel::ControllerHostIoCacheRole);
        });
        EXPECT_TRUE(calls.contains(c.strCall)) << calls.join(' ').toStdString();
    }
}

TEST_F(StorageSaveTest, FailedAttachIsReportedAndStopsTheSave)
{
    m_pStorage->addController("IDE Controller", StorageBus_IDE, StorageControllerType_PIIX4, 2);
    // The failure is armed before the page loads, so the first drive to be attached meets it.
    m_pStorage->failCall("AttachDevice");
    const QStringList calls = saveAfter(SettingsDialogType_Offline, [this](StorageRun &run, StorageModel *pModel) {
        // Each added drive asks its own question, so one answer is queued for each of the two
        // triggers below.
        m_pRecorder->script.push_back({QIMessageBox::No, false}); // choose "Leave empty", twice
        m_pRecorder->script.push_back({QIMessageBox::No, false});
        storageTree(run)->setCurrentIndex(storageIndex(pModel, 0));
        storageAction(run, "Add CD/DVD Device")->trigger();
        storageAction(run, "Add CD/DVD Device")->trigger();
    });
    EXPECT_TRUE(m_fFailed);
    EXPECT_EQ(m_strFailedCall, "AttachDevice");
    // Two drives were added, but a single AttachDevice call is logged: the save ends at the first
    // failure.
    EXPECT_EQ(calls.filter("AttachDevice").size(), 1) << "the second drive must not be tried";
    ASSERT_FALSE(m_pRecorder->shown.empty());
    // The two questions about adding drives were recorded first, so the error message is the last
    // one shown.
    EXPECT_TRUE(m_pRecorder->shown.back().strText.contains("attach")) << m_pRecorder->shown.back().strText.toStdString();
}

TEST_F(StorageSaveTest, ValidationWarnings)
{
    // A machine without controllers is valid.
    EXPECT_EQ(validate(), "");
    m_pStorage->addController("IDE Controller", StorageBus_IDE, StorageControllerType_PIIX4, 2);
    m_pStorage->addAttachment("IDE Controller", 1, 0, DeviceType_DVD, g_strImage);
    m_pStorage->addAttachment("IDE Controller", 1, 1, DeviceType_DVD, g_strImage);
    // The later slot is named first: the drive at 1:1 is reported as using what 1:0 already holds.
    EXPECT_EQ(validate(), QString("<i>IDE Controller (%1)</i> uses a medium that is already attached to "
                                  "<i>IDE Controller (%2)</i>.")
                              .arg(slotText(KStorageBus_IDE, 1, 1), slotText(KStorageBus_IDE, 1, 0)));

    m_pStorage->resetStorage();
    m_pStorage->addController("IDE Controller", StorageBus_IDE, StorageControllerType_PIIX4, 2);
    // This id belongs to no registered medium, so the hard disk counts as not selected. The two
    // empty drives added next are not reported.
    m_pStorage->addAttachment("IDE Controller", 0, 0, DeviceType_HardDisk, "{99999999-0000-4000-8000-000000000009}");
    m_pStorage->addAttachment("IDE Controller", 1, 0, DeviceType_DVD);
    m_pStorage->addAttachment("IDE Controller", 1, 1, DeviceType_DVD);
    EXPECT_EQ(validate(), QString("no hard disk is selected for <i>IDE Controller (%1)</i>.")
                              .arg(slotText(KStorageBus_IDE, 0, 0)));
    /* Two empty drives never collide. */
    EXPECT_EQ(validate([](StorageRun &, StorageModel *pModel) {
                  pModel->setData(storageIndex(pModel, 0, 0), g_strDisk, StorageModel::AttachmentMediumIdRole);
              }),
              "");

    m_pStorage->resetStorage();
    m_pStorage->addController("IDE Controller", StorageBus_IDE, StorageControllerType_PIIX4, 2);
    m_pStorage->addController("", StorageBus_SATA, StorageControllerType_IntelAhci, 1);
    // Positions in the texts count from one, so the nameless controller in row 1 is at position 2.
    EXPECT_EQ(validate(), "no name specified for controller at position <b>2</b>.");
    // Filling in the missing name with the first controller's name moves the complaint from the
    // empty name to the duplicate.
    EXPECT_EQ(validate([](StorageRun &, StorageModel *pModel) {
                  pModel->setData(storageIndex(pModel, 1), "IDE Controller", StorageModel::ControllerNameRole);
              }),
              "controller at position <b>2</b> uses the name that is already used by controller at position <b>1</b>.");

    m_pStorage->resetStorage();
    // Three controllers exceed the single SCSI controller that PIIX3 supports. No chipset is set
    // here, and the text below shows that PIIX3 is the one assumed.
    for (const char *pszName : {"SCSI 1", "SCSI 2", "SCSI 3"})
        m_pStorage->addController(pszName, StorageBus_SCSI, StorageControllerType_LsiLogic, 16);
    const QString strWarning = validate();
    EXPECT_EQ(strWarning, QString("you are currently using more storage controllers than a %1 chipset supports. Please "
                                  "change the chipset type on the System settings page or reduce the number of the "
                                  "following storage controllers on the Storage settings page: <b>%2</b> (at most one "
                                  "supported).")
                              .arg(QuilGlobal::instance().toString(KChipsetType_PIIX3),
                                   QuilGlobal::instance().toString(KStorageBus_SCSI)));
    /* ICH9 takes eight. */
    EXPECT_EQ(validate([](StorageRun &run, StorageModel *) { run.page().setChipsetType(KChipsetType_ICH9); }), "");
}

} // namespace storagesavetest

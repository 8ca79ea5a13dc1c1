// The appliance wizards against the server program in a private home, from the manager's
// actions: "Web" (one disk) exported into an archive with a manifest, the overwrite question,
// the saved-state question for "beta", and the archive imported again as "Web2".
#include "modal-responder.h"
#include "svc-wizard-test.h"

#include <wizards/UIExportApplianceWzd.h>
#include <wizards/UIImportApplianceWzd.h>

#include <appliance/VirtualSystemModel.h>
#include <manager/QuilSelectorWnd.h>
#include <manager/UIManagerDialogs.h>
#include <manager/UIVMItem.h>
#include <manager/UIVMListView.h>
#include <widgets/QuilEmptyFileSelector.h>

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <memory>

namespace applianceprocess {

/** Sets an environment variable for the test's life and puts the old value back. */
class EnvOverride
{
public:
    // The old value is read in the initialiser list, before the body overwrites the variable.
    // Members are initialised in their declaration order, so m_fHad and m_old both describe the
    // state before this object.
    EnvOverride(const char *pszName, const QByteArray &value)
        : m_pszName(pszName)
        , m_fHad(qEnvironmentVariableIsSet(pszName))
        , m_old(qgetenv(pszName))
    {
        qputenv(pszName, value);
    }
    ~EnvOverride()
    {
        // qgetenv() gives an empty array for an unset variable as well as for an empty one, so
        // m_fHad decides: a variable that was not there is removed again instead of being left
        // behind empty.
        if (m_fHad)
            qputenv(m_pszName, m_old);
        else
            qunsetenv(m_pszName);
    }
    // A copy would restore the variable a second time, at the end of its own life.
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object. The callers pass string literals.
    const char *m_pszName;
    bool m_fHad;
    QByteArray m_old;
};

// Each test starts with two registered machines: "Web" with one hard disk on its "SATA"
// controller, and "beta" in the saved state. HOME and XDG_CONFIG_HOME point into the private home
// meanwhile, and the manager's export and import entries are set to the real wizards.
class ApplianceProcessTest : public SvcWizardTest
{
protected:
    void SetUp() override
    {
        // The server, its root object and the default folder come from the base class, so it goes
        // first. An ASSERT there ends only the function it stands in; without the check this
        // function would go on with a half-prepared fixture.
        SvcWizardTest::SetUp();
        if (HasFatalFailure())
            return;
        /* The documents folder of this test's user. */
        const QString strUser = QString::fromStdString(m_svc.home().string()) + "/user";
        m_strDocuments = strUser + "/Documents";
        // The folder has to exist before the comparison below, because canonicalPath() returns an
        // empty string for a missing one.
        ASSERT_TRUE(QDir().mkpath(m_strDocuments));
        m_pHome = std::make_unique<EnvOverride>("HOME", QFile::encodeName(strUser));
        m_pConfig = std::make_unique<EnvOverride>("XDG_CONFIG_HOME", QFile::encodeName(strUser + "/.config"));
        ASSERT_EQ(QuilGlobal::documentsPath(), QDir(m_strDocuments).canonicalPath());
        // From here on the path is the one the program itself reports, so the archive path built
        // from it can be compared as text with the wizard's proposal, even if the home is reached
        // through a symbolic link.
        m_strDocuments = QuilGlobal::documentsPath();

        CMachine web = m_root.CreateMachine(m_root.ComposeMachineFilename("Web", QString()), "Web", "Debian",
                                            QString(""), FALSE);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        CMedium disk = createDisk(m_strDefaultFolder + "/Web/Web-disk1.qdi");
        ASSERT_TRUE(disk.hasInterface());
        // The controller is added and saved before the registration; the disk follows in attach(),
        // which opens a session by the registered machine's id and refers to the controller by
        // this same name.
        web.AddStorageController("SATA", KStorageBus_SATA);
        ASSERT_TRUE(web.succeeded()) << web.errorInfo().text().toStdString();
        web.SaveSettings();
        m_root.RegisterMachine(web);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        attach(web.GetId(), disk);
        // A fatal failure inside attach() returns from attach() only, so it is asked for here.
        if (HasFatalFailure())
            return;
        m_strWebId = web.GetId();
        registerSavedMachine("beta");

        QuilGlobal &global = QuilGlobal::instance();
        global.loadGuestOSTypes();
        global.startEnumeratingMedia();
        // The manager's menu actions reach the wizards through these two pointers. They are global
        // and outlast the fixture, so TearDown() clears them.
        managerDialogs().exportAppliance = &UIExportApplianceWzd::run;
        managerDialogs().importAppliance = &UIImportApplianceWzd::run;
    }
    void TearDown() override
    {
        managerDialogs().exportAppliance = nullptr;
        managerDialogs().importAppliance = nullptr;
        // The environment gets its old values back here, at a fixed point before the base class
        // tears down, and not only when the fixture object is destroyed.
        m_pConfig.reset();
        m_pHome.reset();
        SvcWizardTest::TearDown();
        QuilGlobal::instance().loadGuestOSTypes();
    }
    /** Attaches the disk to the registered machine through a session of this process. */
    void attach(const QString &strId, const CMedium &disk)
    {
        // The sessions of this process come from the console library, which has to be registered
        // before the first one is opened.
        ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
        CSession session = QuilGlobal::instance().openSession(strId);
        ASSERT_TRUE(session.hasInterface());
        // The change goes through the machine object that the session hands out, not through the
        // one SetUp() created.
        CMachine mutableMachine = session.GetMachine();
        mutableMachine.AttachDevice("SATA", 0, 0, KDeviceType_HardDisk, disk);
        // These are EXPECTs and not ASSERTs so that a failure still reaches UnlockMachine() below
        // and the machine does not stay locked.
        EXPECT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
        mutableMachine.SaveSettings();
        EXPECT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
        session.UnlockMachine();
    }
    /** A machine whose settings name a saved state, as a machine saved earlier has. */
    void registerSavedMachine(const QString &strName)
    {
        const QString strFile = m_root.ComposeMachineFilename(strName, QString());
        CMachine machine = m_root.CreateMachine(strFile, strName, "Debian", QString(""), FALSE);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        // Saving writes the settings file, but this object is never registered. The file is edited
        // as text and opened anew, so that the registered machine is the one read from the edited
        // file.
        machine.SaveSettings();
        ASSERT_TRUE(machine.succeeded()) << machine.errorInfo().text().toStdString();
        QFile file(strFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        const int iAt = text.indexOf("<Machine ");
        ASSERT_NE(iAt, -1);
        // "<Machine " is 9 characters long, so the attribute lands right behind the blank and
        // brings its own trailing blank: "<Machine a=" becomes "<Machine stateFile="beta.sav" a=".
        text.insert(iAt + 9, "stateFile=\"" + strName.toUtf8() + ".sav\" ");
        // The settings name the state file without a folder; it is put beside them, and before the
        // machine is opened, so that the name leads to an existing file.
        QFile state(QFileInfo(strFile).absolutePath() + "/" + strName + ".sav");
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write("saved");
        state.close();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        CMachine opened = m_root.OpenMachine(strFile);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        m_root.RegisterMachine(opened);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        // Shows that the edit was understood; the export test's saved-state question depends on
        // this state.
        ASSERT_EQ(opened.GetState(), KMachineState_Saved);
    }
    static QAction *menuAction(QuilSelectorWnd *pWnd, const QString &strText)
    {
        // The text is compared whole, including the mnemonic's ampersand and the three dots. If no
        // action has it, the failure names the text that was looked for.
        for (QAction *pAction : pWnd->findChildren<QAction *>())
            if (pAction->text() == strText)
                return pAction;
        ADD_FAILURE() << strText.toStdString();
        return nullptr;
    }
    static QByteArray contentsOf(const QString &strPath)
    {
        QFile file(strPath);
        // A file that can't be opened reads as empty, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    /** Runs the export wizard on the machine to the archive path; true when it closed accepted. */
    bool exportTo(const QString &strMachine, const QString &strPath)
    {
        // No exec() is needed: the pages are driven directly, and the result is read after the
        // click on Finish has returned. When the overwrite question is answered with No, the
        // wizard is not accepted and this returns false.
        UIExportApplianceWzd wizard(nullptr, strMachine);
        wizard.show();
        wizard.next();
        wizard.setField("path", strPath);
        wizard.setField("manifestSelected", true);
        wizard.next();
        wizard.button(QWizard::FinishButton)->click();
        return wizard.result() == QDialog::Accepted;
    }

    QString m_strDocuments;
    QString m_strWebId;
    // Filled in by the responder while the import wizard is open, and checked after it has closed.
    QString m_strImportedDisk;
    std::unique_ptr<EnvOverride> m_pHome, m_pConfig;
};

TEST_F(ApplianceProcessTest, WebIsExportedFromTheManagerAndImportedAgainAsWeb2)
{
    QuilGlobal &global = QuilGlobal::instance();
    QuilSelectorWnd *pWnd = &global.selectorWnd();
    pWnd->show();
    pWnd->listView()->selectItemWithId(m_strWebId);
    // The export action works on the selected machine, so it is not triggered before the list
    // reports "Web" as selected. The wait keeps the event loop running for up to 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const UIVMItem *pItem = pWnd->listView()->selectedItem();
        return pItem && pItem->name() == "Web";
    }, 30000));

    const QString strArchive = m_strDocuments + "/Web.ova";
    {
        // The responder has to exist before the action is triggered: trigger() does not return
        // while the modal wizard is open, so everything done to the wizard happens in this
        // function.
        ModalResponder responder([&](QWidget *pModal) {
            auto *pWizard = qobject_cast<QWizard *>(pModal);
            ASSERT_NE(pWizard, nullptr);
            EXPECT_EQ(pWizard->windowTitle(), "Appliance Export Wizard");
            EXPECT_EQ(pWizard->field("machineNames").toStringList(), QStringList({"Web"}));
            pWizard->next();
            // The proposal is made of the documents folder and the machine's name, here "Web" and
            // ".ova".
            EXPECT_EQ(pWizard->field("path").toString(), strArchive);
            pWizard->findChild<QCheckBox *>("m_pSelectManifest")->setChecked(true);
            pWizard->next();
            pWizard->button(QWizard::FinishButton)->click();
            // An open wizard would keep trigger() from returning. Rejecting it turns a failed
            // export into a failed test instead of one that hangs.
            if (pWizard->isVisible())
            {
                ADD_FAILURE() << "the export did not finish";
                pWizard->reject();
            }
        }, 120000);
        menuAction(pWnd, "&Export Appliance...")->trigger();
        ASSERT_TRUE(responder.acted() && !responder.timedOut());
    }
    expectNoMessages();
    ASSERT_TRUE(QFileInfo::exists(strArchive));
    QProcess tar;
    tar.start("tar", {"-tvf", strArchive});
    ASSERT_TRUE(tar.waitForFinished(30000));
    const QString strListing = QString::fromLocal8Bit(tar.readAllStandardOutput());
    // The last name stops at the dot, so the check holds whatever format the disk image is
    // exported in.
    for (const char *pszName : {"Web.ovf", "Web.mf", "Web-disk1."})
        EXPECT_TRUE(strListing.contains(pszName)) << pszName << "\n" << strListing.toStdString();

    /* Again to the same file: No keeps it byte for byte, Yes replaces it. */
    const QByteArray before = contentsOf(strArchive);
    // One scripted answer for the one question expected; the size of the shown list confirms that
    // nothing else was asked.
    m_pRecorder->script = {{int(QIMessageBox::No), false}};
    EXPECT_FALSE(exportTo("Web", strArchive));
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown.at(0).strText,
              "A file named <b>Web.ova</b> already exists. Are you sure you want to replace it?<br /><br />"
              "Replacing it will overwrite its contents.");
    EXPECT_EQ(contentsOf(strArchive), before);
    m_pRecorder->shown.clear();
    m_pRecorder->script = {{int(QIMessageBox::Yes), false}};
    // With the old file cut to 10 bytes, a size above 10 afterwards can only come from a new
    // export.
    QFile::resize(strArchive, 10); /* so that the replacement shows */
    EXPECT_TRUE(exportTo("Web", strArchive));
    EXPECT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_GT(QFileInfo(strArchive).size(), 10);

    /* A machine in a saved state is confirmed first. */
    m_pRecorder->shown.clear();
    m_pRecorder->script = {{int(QIMessageBox::Cancel), false}};
    {
        UIExportApplianceWzd wizard(nullptr, "beta");
        wizard.show();
        wizard.next();
        // Cancel keeps the wizard on its first page, whose id is 0, although next() was called.
        EXPECT_EQ(wizard.currentId(), 0);
    }
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown.at(0).strText.contains("<b>beta</b> are currently in a saved state"));
    m_pRecorder->shown.clear();

    /* The manager's import: one system, renamed, its disk following into the new folder. */
    {
        ModalResponder responder([&](QWidget *pModal) {
            auto *pWizard = qobject_cast<QWizard *>(pModal);
            ASSERT_NE(pWizard, nullptr);
            EXPECT_EQ(pWizard->windowTitle(), "Appliance Import Wizard");
            pWizard->findChild<QuilEmptyFileSelector *>("m_pFileSelector")->setPath(strArchive);
            pWizard->next();
            auto *pTree = pWizard->findChild<QTreeView *>("mTvSettings");
            QAbstractItemModel *pView = pTree->model();
            ASSERT_EQ(pView->rowCount(), 1);
            const QModelIndex system = pView->index(0, 0);
            EXPECT_EQ(system.data().toString(), "Virtual System 1");
            QStringList rows;
            QModelIndex name, disk;
            // The name row is recognised by its type, not by its position or its label. The disk
            // is a child of one of these rows, so the row that has children leads to it. Both
            // indexes point at the configured value's column, not at the description in column 0.
            for (int i = 0; i < pView->rowCount(system); ++i)
            {
                const QModelIndex row = pView->index(i, 0, system);
                rows << row.data().toString();
                if (row.data(TypeRole).toInt() == KVirtualSystemDescriptionType_Name)
                    name = pView->index(i, ConfigValueSection, system);
                if (pView->rowCount(row) > 0)
                    disk = pView->index(0, ConfigValueSection, row);
            }
            for (const char *pszRow : {"Name", "Guest OS Type", "CPU", "RAM"})
                EXPECT_TRUE(rows.contains(pszRow)) << pszRow << " in " << rows.join(", ").toStdString();
            ASSERT_TRUE(name.isValid());
            ASSERT_TRUE(disk.isValid());
            /* "Web" is taken: the server proposes another name. */
            EXPECT_EQ(name.data().toString(), "Web_1");
            EXPECT_TRUE(pWizard->findChild<QWidget *>("mWarningWidget")->isHidden());
            EXPECT_FALSE(pWizard->findChild<QCheckBox *>("mReinitMACsCheckBox")->isHidden());

            /* Renamed through the view's own editor. */
            QAbstractItemDelegate *pDelegate = pTree->itemDelegate();
            // The delegate is called in the order the view would use: create the editor, fill it
            // from the model, write the new text back. This way the rename takes the path of a
            // user's edit and not a direct setData() by the test.
            std::unique_ptr<QWidget> pEditor(pDelegate->createEditor(pTree->viewport(), QStyleOptionViewItem(), name));
            auto *pLine = qobject_cast<QLineEdit *>(pEditor.get());
            ASSERT_NE(pLine, nullptr);
            pDelegate->setEditorData(pLine, name);
            pLine->setText("Web2");
            pDelegate->setModelData(pLine, pView, name);
            EXPECT_EQ(name.data().toString(), "Web2");
            // Read only after the rename, because the path is expected to have moved into the
            // "Web2" folder by then.
            m_strImportedDisk = disk.data().toString();
            pWizard->currentPage()->grab().save(QUIL_ARTEFACT_DIR "/import-appliance-settings.png");
            pWizard->button(QWizard::FinishButton)->click();
            // As with the export, a wizard left open would block trigger() below.
            if (pWizard->isVisible())
            {
                ADD_FAILURE() << "the import did not finish";
                pWizard->reject();
            }
        }, 120000);
        menuAction(pWnd, "&Import Appliance...")->trigger();
        ASSERT_TRUE(responder.acted() && !responder.timedOut());
    }
    expectNoMessages();
    EXPECT_TRUE(m_strImportedDisk.contains("/Web2/")) << m_strImportedDisk.toStdString();

    const CMachine imported = m_root.FindMachine("Web2");
    ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
    const QString strFolder = QFileInfo(imported.GetSettingsFilePath()).absolutePath();
    int cDisks = 0;
    for (const CMediumAttachment &attachment : imported.GetMediumAttachments())
        if (attachment.GetType() == KDeviceType_HardDisk)
        {
            ++cDisks;
            const QString strLocation = attachment.GetMedium().GetLocation();
            // The disk has to lie directly beside the new machine's settings file, and the count
            // below makes sure that there was exactly one to check.
            EXPECT_EQ(QFileInfo(strLocation).absolutePath(), strFolder) << strLocation.toStdString();
            EXPECT_TRUE(QFileInfo::exists(strLocation)) << strLocation.toStdString();
        }
    EXPECT_EQ(cDisks, 1);
    // The import has finished, but the manager's list may learn of the new machine only later,
    // through the event loop, so its rows are searched until the name turns up.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QAbstractItemModel *pModel = pWnd->listView()->model();
        for (int i = 0; i < pModel->rowCount(); ++i)
            if (pModel->index(i, 0).data().toString() == "Web2")
                return true;
        return false;
    }, 30000));
}

} // namespace applianceprocess

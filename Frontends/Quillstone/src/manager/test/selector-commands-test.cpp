// The manager window's commands on the fake API, with the dialogs of other parts answered by
// recording stand-ins as a user would answer them.
#include "manager-test.h"
#include "url-recorder.h"

#include "QuilAPI.h"
#include "../../globals/support/event-wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace selectorcommandstest {

using namespace mgrfakes;

// Most tests here give their main machine this id and pass the same text to the commands; other
// machines in a test need a different id, because the window tells machines apart by id.
constexpr char16_t g_szVmId[] = u"{00000000-0000-0000-0000-000000000001}";

TEST_F(ManagerTest, SettingsOpenOnceAndSplitTheirLinks)
{
    // The machine is added before the first window() call, so the window finds it in its list and
    // has a selection for vmSettings() to act on.
    m_pRoot->addListMachine(u"vm", g_szVmId);
    QStringList opened;
    managerDialogs().machineSettings = [&](QWidget *, const QString &strId, const QString &strCategory,
                                           const QString &strControl) {
        // Both optional parts keep their separating space even when empty, so a call without a
        // link gives the id and two spaces, and "#system" gives a trailing space.
        opened << QString("%1 %2 %3").arg(strId, strCategory, strControl);
        window().vmSettings(); /* a second request while the dialog is open */
    };
    window().vmSettings();
    // The "%%" parts category from control: the category keeps its "#", giving "#general", and the
    // control is "mTeDescription".
    window().vmSettings("#general%%mTeDescription");
    window().vmSettings("#system");
    EXPECT_EQ(opened, (QStringList{QString("%1  ").arg(QString::fromStdU16String(g_szVmId)),
                                   QString("%1 #general mTeDescription").arg(QString::fromStdU16String(g_szVmId)),
                                   QString("%1 #system ").arg(QString::fromStdU16String(g_szVmId))}));

    /* A link that leaves the settings goes to the URL opener; the settings still open afterwards. */
    UrlRecorder urls("https");
    window().vmSettings("https://www.quillstone.org");
    quilguitest::runEventsUntil([&] { return !urls.urls().isEmpty(); });
    EXPECT_EQ(urls.urls(), QList<QUrl>{QUrl("https://www.quillstone.org")});
    window().vmSettings();
    // Three dialogs came from the calls at the top and one from the line above, so 4 also proves
    // that the https link opened no dialog.
    EXPECT_EQ(opened.size(), 4);

    int cGlobal = 0;
    managerDialogs().globalSettings = [&](QWidget *) {
        ++cGlobal;
        window().fileSettings();
    };
    window().fileSettings();
    window().fileSettings();
    // Two outer requests count and the two nested ones do not, which also shows that the block
    // ends when the dialog returns.
    EXPECT_EQ(cGlobal, 2);
}

TEST_F(ManagerTest, RemovingDeletesFilesOrOnlyUnregisters)
{
    ListMachine *pMachine = m_pRoot->addListMachine(u"vm", g_szVmId);
    fakeapi::Progress *pProgress = m_pRoot->addProgress(u"Deleting");
    pProgress->setError({E_FAIL, u"{5094f67a-8084-4bfe-bf5b-b1d2bc1d4ca4}", u"Machine", u"The disk is busy"});
    pProgress->AddRef();
    pMachine->pDeleteProgress = pProgress;

    // The answers are used up in order over three vmDelete() calls: Cancel ends the first, Yes and
    // then Ok (for the failure message) belong to the second, and No to the third.
    m_pRecorder->script = {{QIMessageBox::Cancel, false}, {QIMessageBox::Yes, false}, {QIMessageBox::Ok, false},
                           {QIMessageBox::No, false}};
    window().vmDelete();
    EXPECT_TRUE(pMachine->unregisters.empty());
    window().vmDelete();
    ASSERT_EQ(pMachine->unregisters.size(), 1u);
    // Yes means deleting the files: unregistering hands back the hard disks, and one delete is
    // started on them. The delete then fails through pProgress, but the machine has been
    // unregistered by then.
    EXPECT_EQ(pMachine->unregisters.back(), CleanupMode_DetachAllReturnHardDisksOnly);
    EXPECT_EQ(pMachine->cDeletes, 1);
    // The three boxes are the cancelled question, the question answered with Yes, and the error
    // message at index 2.
    ASSERT_EQ(m_pRecorder->shown.size(), 3u);
    EXPECT_EQ(m_pRecorder->shown.at(1).buttonTexts, (QStringList{"Delete all files", "Remove only", "Cancel"}));
    EXPECT_EQ(m_pRecorder->shown.at(2).strText, "Failed to remove the virtual machine <b>vm</b>.");
    EXPECT_TRUE(m_pRecorder->shown.at(2).strDetails.contains("The disk is busy"));

    window().vmDelete();
    ASSERT_EQ(pMachine->unregisters.size(), 2u);
    // No only unregisters: nothing is handed back for deletion, and cDeletes stays at the 1 of the
    // previous round.
    EXPECT_EQ(pMachine->unregisters.back(), CleanupMode_DetachAllReturnNone);
    EXPECT_EQ(pMachine->cDeletes, 1);
    // The window is closed before the machine turns inaccessible, so that the next window() call
    // builds one that reads the new state.
    closeWindow();

    /* An inaccessible machine: "Remove" and Cancel, and nothing deleted. */
    pMachine->fAccessible = FALSE;
    m_pRecorder->shown.clear();
    m_pRecorder->script = {{QIMessageBox::Ok, false}};
    window().vmDelete();
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown.at(0).buttonTexts, (QStringList{"Remove", "Cancel"}));
    EXPECT_EQ(pMachine->unregisters.back(), CleanupMode_DetachAllReturnNone);
    EXPECT_EQ(pMachine->cDeletes, 1);
}

TEST_F(ManagerTest, DroppedFilesStartRegisterInstallOrImport)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Creates an empty file in the temporary folder and returns its URL. The check inside is an
    // EXPECT because a failing ASSERT returns without a value, which a lambda returning a QUrl
    // cannot do.
    const auto touch = [&folder](const char *pszName) {
        QFile file(folder.filePath(pszName));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return QUrl::fromLocalFile(file.fileName());
    };
    const QUrl registered = touch("known.quil");
    const QUrl unregistered = touch("new.xml");
    // The upper-case suffix checks that the file type is recognised whatever its case.
    const QUrl pack = touch("NAME.QUIL-EXTPACK");
    const QUrl appliance = touch("machines.ova");
    const QUrl after = touch("after.QUIL-EXTPACK");
    const QUrl other = touch("notes.txt");

    ListMachine *pKnown = m_pRoot->addListMachine(u"known", g_szVmId);
    // The known machine is tied to known.quil by its settings path; this is how a dropped file is
    // matched to a machine that is already registered and gets started instead of added.
    pKnown->strSettingsFilePath = registered.toLocalFile().toStdU16String();
    auto *pLaunch = fakeapi::make<fakeapi::Progress>();
    // The launch progress is already complete, so waiting for the start ends at once.
    pLaunch->fCompleted = TRUE;
    pKnown->pLaunchProgress = pLaunch;
    auto *pSessions = fakeapi::make<fakeapi::SessionFactory>();
    fakeapi::setClassObject(CLSID_Session, pSessions);
    // Opening new.xml now yields a machine "fresh" that is not yet registered, so it does not show
    // in the list before the drop.
    m_pRoot->addMachineFile(unregistered.toLocalFile().toStdU16String(), u"fresh",
                            u"{00000000-0000-0000-0000-000000000002}");
    QStringList packs, imports;
    managerDialogs().installExtPack = [&](QWidget *, const QString &strFile) { packs << QFileInfo(strFile).fileName(); };
    managerDialogs().importAppliance = [&](QWidget *, const QString &strFile) { imports << QFileInfo(strFile).fileName(); };

    // The text file comes first to show that an unknown type does not stop the files behind it.
    // The second pack comes last and must not be installed: packs below holds the first one alone.
    window().sltOpenUrls({other, registered, unregistered, pack, appliance, after});
    EXPECT_EQ(pKnown->launches.size(), 1u) << "the registered machine starts";
    EXPECT_EQ(m_pRoot->cRegisters, 1);
    // By name "fresh" would come before "known", so this order shows that a newly registered
    // machine goes to the end of the list.
    EXPECT_EQ(listedNames(), (QStringList{"known", "fresh"}));
    EXPECT_EQ(selectedName(), "fresh");
    EXPECT_EQ(packs, QStringList{"NAME.QUIL-EXTPACK"});
    EXPECT_EQ(imports, QStringList{"machines.ova"});
    EXPECT_TRUE(m_pRecorder->shown.empty());
    // The class object is taken out of the fake before the test gives up its reference, so that no
    // later session request meets a released factory.
    fakeapi::setClassObject(CLSID_Session, nullptr);
    pSessions->Release();

    /* The same machine again under another file: already present. */
    const QUrl copy = touch("copy.quil");
    // The path is new but the id is that of "fresh", so the machine must be recognised by its id,
    // and cRegisters stays at 1.
    m_pRoot->addMachineFile(copy.toLocalFile().toStdU16String(), u"fresh", u"{00000000-0000-0000-0000-000000000002}");
    window().vmAdd(copy.toLocalFile());
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown.at(0).strText,
              QString("Failed to add virtual machine <b>fresh</b> located in <i>%1</i> because its already "
                      "present.").arg(copy.toLocalFile()));
    EXPECT_EQ(m_pRoot->cRegisters, 1);
    /* A file that opens no machine. */
    window().vmAdd(folder.filePath("missing.quil"));
    ASSERT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_TRUE(m_pRecorder->shown.at(1).strText.contains("Failed to open virtual machine located in"));
}

TEST_F(ManagerTest, WaitForANewMachineEndsWhenItsEventNeverComes)
{
    // Registering succeeds but sends no event, so the wait inside vmAdd() can end only by its time
    // limit.
    m_pRoot->fAnnounce = false;
    m_pRoot->addMachineFile(u"/vms/silent.quil", u"silent", u"{00000000-0000-0000-0000-000000000003}");
    int cNew = 0;
    managerDialogs().newMachine = [&](QWidget *) {
        ++cNew;
        return CMachine();
    };
    // The limit is a static member shared by all windows, so it is put back at the end; the checks
    // in between are EXPECTs, which do not leave the test early.
    const auto saved = QuilSelectorWnd::s_newItemWait;
    QuilSelectorWnd::s_newItemWait = std::chrono::milliseconds(200);
    QElapsedTimer timer;
    timer.start();
    window().vmAdd("/vms/silent.quil");
    // The limit is 200 ms; the wide bound of 5000 leaves room for a slow machine and still catches
    // a wait that hangs.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(m_pRoot->cRegisters, 1);
    EXPECT_TRUE(listedNames().isEmpty());
    /* The late event still brings the machine, selected. */
    m_pRoot->addListMachine(u"other", u"{00000000-0000-0000-0000-000000000004}");
    // Another machine is announced first, so "silent" being selected afterwards cannot come from
    // it merely being the first row.
    m_pRoot->announce(u"{00000000-0000-0000-0000-000000000004}", true);
    m_pRoot->announce(u"{00000000-0000-0000-0000-000000000003}", true);
    processEvents();
    EXPECT_EQ(selectedName(), "silent");
    /* A cancelled new-machine wizard waits for nothing. */
    window().vmNew();
    EXPECT_EQ(cNew, 1);
    QuilSelectorWnd::s_newItemWait = saved;
}

TEST_F(ManagerTest, DesktopShortcutAndFileManagerGoThroughTheDesktop)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString strDesktop = config.filePath("Desktop");
    ASSERT_TRUE(QDir().mkpath(strDesktop));
    // On Linux Qt reads the desktop folder from user-dirs.dirs under XDG_CONFIG_HOME, so the
    // shortcuts land in the temporary folder and not on the real desktop.
    QFile dirs(config.filePath("user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write(QString("XDG_DESKTOP_DIR=\"%1\"\n").arg(strDesktop).toUtf8());
    dirs.close();
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());

    m_pRoot->addListMachine(u"vm", g_szVmId);
    // The slash makes this name unusable as a file name, which the failure check further down
    // needs.
    m_pRoot->addListMachine(u"a/b", u"{00000000-0000-0000-0000-0000000000ab}");
    const QString strVmId = QString::fromStdU16String(g_szVmId);
    window().vmCreateShortcut(strVmId);
    QFile entry(strDesktop + "/vm.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString strEntry = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(strEntry.contains(QString("\"--comment\" \"vm\" \"--startvm\" \"%1\"\n").arg(QString::fromStdU16String(g_szVmId))))
        << strEntry.toStdString();

    /* A launcher that is there stays unless the user lets it go. */
    entry.close();
    // The launcher is replaced by other text, so the first bytes show afterwards whether the
    // command wrote over it.
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    entry.write("the user's own");
    entry.close();
    m_pRecorder->script = {{QIMessageBox::No, false}, {QIMessageBox::Yes, false}};
    // The first pass answers No and finds the old text; the second answers Yes and finds a new
    // launcher.
    for (const char *pszAfter : {"the user's own", "[Desktop Entry]"})
    {
        window().vmCreateShortcut(strVmId);
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        EXPECT_TRUE(entry.readAll().startsWith(pszAfter)) << pszAfter;
        // The file is closed in each pass, since opening a QFile that is already open fails.
        entry.close();
    }
    ASSERT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("A file named <b>" + strDesktop + "/vm.desktop</b> already exists"));
    m_pRecorder->shown.clear();

    /* Failures are told: a name that is no file name, a desktop that takes no file. */
    window().vmCreateShortcut("{00000000-0000-0000-0000-0000000000ab}");
    ASSERT_TRUE(QFile::setPermissions(strDesktop, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    window().vmCreateShortcut(strVmId);
    // Write access comes back before the next check can leave the test, because the temporary
    // folder has to be emptied at its end.
    ASSERT_TRUE(QFile::setPermissions(strDesktop, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The three boxes are the failure for "a/b", the question about the existing vm.desktop, and
    // the failure for "vm". Root is not bound by the permission bits, so for root the last one
    // does not come.
    ASSERT_EQ(m_pRecorder->shown.size(), geteuid() == 0 ? 2u : 3u);
    EXPECT_EQ(m_pRecorder->shown[0].strText,
              "Failed to create a shortcut on the desktop for the virtual machine <b>a/b</b>.");
    EXPECT_TRUE(m_pRecorder->shown[0].strDetails.contains("cannot be the name of a file"));
    if (geteuid() != 0)
    {
        EXPECT_EQ(m_pRecorder->shown[2].strText,
                  "Failed to create a shortcut on the desktop for the virtual machine <b>vm</b>.");
    }
    m_pRecorder->shown.clear();

    UrlRecorder files("file");
    window().vmOpenInFileManager(strVmId);
    EXPECT_EQ(files.urls(), QList<QUrl>{QUrl::fromLocalFile("/vms/vm")});

    // A null value means that the variable was not set, which differs from set but empty, so it is
    // removed again in that case.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

} // namespace selectorcommandstest

// The Devices menu on the real console: the CD/DVD and floppy menus built from the machine's
// drives and the recent images, mounting and ejecting as the fake guest sees it, saved or not,
// the forced retry when the guest holds the tray, and a cancelled file chooser.
#include <gtest/gtest.h>

#include "commands-fixture.h"
#include "modal-responder.h"

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineMenuTargets.h>

#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <QDialog>
#include <QFile>
#include <QMenu>

namespace machinewindowtest {

namespace {

constexpr const char *kIde = "IDE Controller";
constexpr const char *kFloppy = "Floppy Controller";

/**
 * The texts of a menu's entries, "-" for a separator, "[x]" before a checked and "(off)" before a
 * disabled entry. The host's own drives are left out: this host may have some or none.
 */
QStringList entries(const QMenu *pMenu)
{
    QStringList texts;
    for (const QAction *pAction : pMenu->actions())
    {
        if (pAction->data().canConvert<MediumTarget>() && !pAction->data().value<MediumTarget>().id.isEmpty())
            continue;
        if (pAction->isSeparator())
            texts << QStringLiteral("-");
        else
            texts << QStringLiteral("%1%2%3").arg(pAction->isChecked() ? "[x]" : "", pAction->isEnabled() ? "" : "(off)",
                                                 pAction->text());
    }
    return texts;
}

QAction *entry(const QMenu *pMenu, const QString &strText)
{
    for (QAction *pAction : pMenu->actions())
        if (pAction->text() == strText)
            return pAction;
    return nullptr;
}

/** The number of medium changes the guest's unit reported ("medium: present, N changes"). */
int changesOf(const QString &strInfo)
{
    int const i = strInfo.indexOf(QLatin1String(", "));
    return i < 0 ? -1 : strInfo.mid(i + 2).section(' ', 0, 0).toInt();
}

/** Whether the machine's settings file names the medium. */
bool settingsName(const CMachine &machine, const QString &strMediumId)
{
    QFile file(machine.GetSettingsFilePath());
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(strMediumId.toUtf8());
}

QString locationIn(const CMachine &machine, LONG iPort, LONG iDevice)
{
    CMedium const medium = machine.GetMediumAttachment(kIde, iPort, iDevice).GetMedium();
    return medium.hasInterface() ? medium.GetLocation() : QString();
}

} // namespace

class DeviceMenus : public CommandsProcess
{
protected:
    void SetUp() override
    {
        CommandsProcess::SetUp();
        QString const strFolder = QString::fromStdString((s_pSvc->home() / "images").string());
        m_strA = makeImage(strFolder, "a.iso");
        m_strB = makeImage(strFolder, "b.iso");
        /* An empty part between the two is kept by the split and skipped. */
        m_root.SetExtraData("GUI/RecentListCD", m_strA + ";;" + m_strB);
    }

    /** A machine with the DVD drives (ports and devices on the IDE controller), a.iso in the first,
        and a floppy drive when asked. */
    CMachine createWithDrives(const QString &strName, const QList<QPair<LONG, LONG>> &dvdSlots, bool fFloppy,
                              const QList<QPair<QString, QString>> &extraData = {})
    {
        CMachine machine = createMachine(strName, extraData);
        CMedium image = m_root.OpenMedium(m_strA, KDeviceType_DVD, KAccessMode_ReadOnly, FALSE);
        EXPECT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        EXPECT_TRUE(editMachine(machine, [&](CMachine &m) {
            m.AddStorageController(kIde, KStorageBus_IDE);
            for (int i = 0; i < dvdSlots.size(); ++i)
                m.AttachDevice(kIde, dvdSlots[i].first, dvdSlots[i].second, KDeviceType_DVD, i == 0 ? image : CMedium());
            if (fFloppy)
            {
                m.AddStorageController(kFloppy, KStorageBus_Floppy);
                m.AttachDevice(kFloppy, 0, 0, KDeviceType_Floppy, CMedium());
            }
            EXPECT_TRUE(m.succeeded()) << m.errorInfo().text().toStdString();
        }));
        return machine;
    }

    CMachine sessionMachine() { return m_pMachine->uisession()->session().GetMachine(); }
    /** The IDE unit's medium as the guest's controller knows it (LUN: port * 2 + device). */
    QString unitMedium(int iLun) { return guestInfo(QStringLiteral("medium piix3ide 0 %1").arg(iLun)); }

    QString m_strA, m_strB;
};

TEST_F(DeviceMenus, TwoDrivesGetSubMenusAndARecentImageMountsSavesAndEjects)
{
    CMachine machine = createWithDrives("Alpha", {{1, 1}, {1, 0}}, true);
    ASSERT_TRUE(startWindow(machine));

    QMenu *pCD = prepareMenu(UIActionIndex_MenuOpticalDevices);
    EXPECT_TRUE(m_pMachine->actionsPool()->action(UIActionIndex_MenuOpticalDevices)->isVisible());
    QList<QAction *> const subMenus = pCD->actions();
    ASSERT_EQ(subMenus.size(), 2) << entries(pCD).join(" | ").toStdString();
    EXPECT_EQ(subMenus[0]->text(), "IDE Controller (IDE Secondary Slave)");
    EXPECT_EQ(subMenus[1]->text(), "IDE Controller (IDE Secondary Master)");
    QMenu *pSlave = subMenus[0]->menu(), *pMaster = subMenus[1]->menu();
    ASSERT_TRUE(pSlave && pMaster);
    QStringList const slave = entries(pSlave), master = entries(pMaster);
    EXPECT_EQ(slave, QStringList({"Choose a virtual CD/DVD disk file...", "[x]a.iso", "b.iso", "-",
                                  "Remove disk from virtual drive"}));
    /* a.iso is in the other slot: not offered here. */
    EXPECT_EQ(master, QStringList({"Choose a virtual CD/DVD disk file...", "b.iso", "-",
                                   "(off)Remove disk from virtual drive"}));

    /* One floppy drive: its entries straight in the menu. */
    QMenu *pFD = prepareMenu(UIActionIndex_MenuFloppyDevices);
    QStringList floppy = entries(pFD);
    EXPECT_EQ(floppy, QStringList({"Choose a virtual floppy disk file...", "-", "(off)Remove disk from virtual drive"}));

    /* Mounting the recent image in the empty slot: the guest's unit sees it, and it is saved. */
    EXPECT_TRUE(unitMedium(2).contains("medium: absent")) << unitMedium(2).toStdString();
    entry(pMaster, "b.iso")->trigger();
    EXPECT_EQ(locationIn(sessionMachine(), 1, 0), m_strB);
    EXPECT_TRUE(waitFor([this] { return unitMedium(2).contains("medium: present"); })) << unitMedium(2).toStdString();
    QString const strB = sessionMachine().GetMediumAttachment(kIde, 1, 0).GetMedium().GetId();
    EXPECT_TRUE(settingsName(m_machine, strB)) << "saved";

    /* The checked image ejects. */
    pCD = prepareMenu(UIActionIndex_MenuOpticalDevices);
    pMaster = pCD->actions().value(1)->menu();
    ASSERT_TRUE(pMaster);
    QAction *pB = entry(pMaster, "b.iso");
    ASSERT_TRUE(pB);
    EXPECT_TRUE(pB->isChecked());
    pB->trigger();
    EXPECT_EQ(locationIn(sessionMachine(), 1, 0), QString());
    EXPECT_TRUE(waitFor([this] { return unitMedium(2).contains("medium: absent"); })) << unitMedium(2).toStdString();
    EXPECT_TRUE(takeBoxes().isEmpty());
}

TEST_F(DeviceMenus, OneDriveUnsavedMountsNoFloppyAndACancelledChooser)
{
    CMachine machine = createWithDrives("Beta", {{0, 0}}, false, {{"GUI/SaveMountedAtRuntime", "no"}});
    ASSERT_TRUE(startWindow(machine));

    QMenu *pCD = prepareMenu(UIActionIndex_MenuOpticalDevices);
    QStringList cd = entries(pCD);
    EXPECT_EQ(cd, QStringList({"Choose a virtual CD/DVD disk file...", "[x]a.iso", "b.iso", "-",
                               "Remove disk from virtual drive"}));

    /* No floppy drive: the menu is hidden, and shown anyway it says so. */
    EXPECT_FALSE(m_pMachine->actionsPool()->action(UIActionIndex_MenuFloppyDevices)->isVisible());
    QMenu *pFD = prepareMenu(UIActionIndex_MenuFloppyDevices);
    ASSERT_EQ(pFD->actions().size(), 1);
    EXPECT_EQ(pFD->actions()[0]->text(), "No Floppy Devices Attached");
    EXPECT_EQ(pFD->actions()[0]->toolTip(), "No floppy devices attached to that VM");
    EXPECT_FALSE(pFD->actions()[0]->isEnabled());

    /* Mounted at run time, not saved. */
    QString const strA = sessionMachine().GetMediumAttachment(kIde, 0, 0).GetMedium().GetId();
    ASSERT_TRUE(settingsName(m_machine, strA));
    int const cChanges = changesOf(unitMedium(0));
    entry(pCD, "b.iso")->trigger();
    EXPECT_EQ(locationIn(sessionMachine(), 0, 0), m_strB);
    EXPECT_TRUE(waitFor([this, cChanges] {
        return unitMedium(0).contains("medium: present") && changesOf(unitMedium(0)) > cChanges;
    })) << unitMedium(0).toStdString();
    EXPECT_TRUE(settingsName(m_machine, strA)) << "not saved";

    /* The chooser cancelled: nothing changes. */
    pCD = prepareMenu(UIActionIndex_MenuOpticalDevices);
    ModalResponder responder([](QWidget *pModal) {
        if (auto *pDialog = qobject_cast<QDialog *>(pModal))
            pDialog->reject();
    });
    pCD->actions().value(0)->trigger();
    EXPECT_TRUE(responder.acted());
    EXPECT_EQ(locationIn(sessionMachine(), 0, 0), m_strB);
    EXPECT_TRUE(settingsName(m_machine, strA));
    EXPECT_TRUE(takeBoxes().isEmpty());
}

TEST_F(DeviceMenus, ARefusedMountOffersAForcedRetry)
{
    /* The guest locks the first drive's tray on its first tick. */
    CMachine machine = createWithDrives("Gamma", {{0, 0}}, false,
                                        {{"QuilInternal/FakeGuest/StorageDevice", "piix3ide"},
                                         {"QuilInternal/FakeGuest/StorageLun", "0"},
                                         {"QuilInternal/FakeGuest/StorageOps", "l"}});
    ASSERT_TRUE(startWindow(machine));
    ASSERT_TRUE(waitFor([this] { return guestInfo().contains("boots: 1"); }));
    waitFor([] { return false; }, 300);

    QMenu *pCD = prepareMenu(UIActionIndex_MenuOpticalDevices);
    QAction *pB = entry(pCD, "b.iso");
    ASSERT_TRUE(pB);
    /* The recorder answers with the first button, "Force Unmount". */
    pB->trigger();
    ASSERT_EQ(m_pBoxes->shown.size() >= 1, true);
    bool fOffered = false;
    for (const ::Shown &shown : m_pBoxes->shown)
        if (shown.strText.contains("Would you like to force mounting of this medium?"))
            fOffered = shown.buttonTexts.contains("Force Unmount");
    EXPECT_TRUE(fOffered);
    QStringList const boxes = takeBoxes();
    EXPECT_EQ(boxes.size(), 1) << boxes.join("\n").toStdString();
    EXPECT_EQ(locationIn(sessionMachine(), 0, 0), m_strB);
    EXPECT_TRUE(waitFor([this] { return unitMedium(0).contains("medium: present"); }));
}

} // namespace machinewindowtest

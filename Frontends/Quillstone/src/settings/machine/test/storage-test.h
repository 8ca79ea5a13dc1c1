// The fixture of the Storage page tests: the machine fixture plus "Storey", a machine with
// storage (StorageSettingsMachine), and a few registered media: the hard disks "disk.qdi" and
// "spare.qdi", the CD/DVD images "image.iso" and "other.iso", a host CD/DVD drive "sr0" and a
// floppy image "boot.img". The media list is enumerated before each test and emptied after it.
#pragma once

#include "machine-test.h"
#include "storage-fakes.h"
#include "../../../globals/support/event-wait.h"

#include <settings/machine/StorageModel.h>
#include <settings/machine/UIMachineSettingsStorage.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QTreeView>

#include <globals/QuilMedium.h>

#include <functional>

namespace storagetest {

inline const QString g_strDisk = "{10000000-0000-4000-8000-000000000001}";
inline const QString g_strSpare = "{10000000-0000-4000-8000-000000000002}";
inline const QString g_strImage = "{20000000-0000-4000-8000-000000000001}";
inline const QString g_strOther = "{20000000-0000-4000-8000-000000000002}";
inline const QString g_strHostDvd = "{30000000-0000-4000-8000-000000000001}";
inline const QString g_strFloppy = "{40000000-0000-4000-8000-000000000001}";

using StorageRun = machinetest::PageRun<UIMachineSettingsStorage>;

class StorageSettingsTest : public machinetest::MachineSettingsTest
{
protected:
    void SetUp() override
    {
        MachineSettingsTest::SetUp();
        m_pStorage = addStorageMachine(*m_pRoot, u"Storey", u"{0a1b2c3d-0000-4000-8000-00000000570e}");
        m_pStorage->set("OSTypeId", "Linux26");
        m_pRoot->addMedium(DeviceType_HardDisk, u"disk.qdi", g_strDisk.toStdU16String());
        m_pRoot->addMedium(DeviceType_HardDisk, u"spare.qdi", g_strSpare.toStdU16String());
        m_pRoot->addMedium(DeviceType_DVD, u"image.iso", g_strImage.toStdU16String());
        m_pRoot->addMedium(DeviceType_DVD, u"other.iso", g_strOther.toStdU16String());
        m_pRoot->host()->addDrive(DeviceType_DVD, u"sr0", u"DVD-RW", g_strHostDvd.toStdU16String());
        m_pRoot->addMedium(DeviceType_Floppy, u"boot.img", g_strFloppy.toStdU16String());
        enumerateMedia();
    }
    void TearDown() override
    {
        waitForEnumerationEnd();
        m_pRoot->clearMedia();
        enumerateMedia();
        MachineSettingsTest::TearDown();
    }
    static void spinUntil(const std::function<bool()> &condition, int cMs = kTestWaitGuardMs)
    {
        quilguitest::runEventsUntil(condition, cMs);
    }
    static void waitForEnumerationEnd()
    {
        spinUntil([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); });
    }
    static void enumerateMedia()
    {
        waitForEnumerationEnd();
        QuilGlobal::instance().startEnumeratingMedia();
        waitForEnumerationEnd();
    }
    QVariant storageCarrier() const
    {
        UISettingsDataMachine data(CMachine(static_cast<IMachine *>(m_pStorage)), CConsole());
        return QVariant(UISettingsDataMachine::metaTypeId(), &data);
    }
    /** "IDE Controller" with a hard disk at 0:0 and an empty CD/DVD drive at 1:0. */
    void addIdeWithDiskAndDrive()
    {
        m_pStorage->addController("IDE Controller", StorageBus_IDE, StorageControllerType_PIIX4, 2);
        m_pStorage->addAttachment("IDE Controller", 0, 0, DeviceType_HardDisk, g_strDisk);
        m_pStorage->addAttachment("IDE Controller", 1, 0, DeviceType_DVD);
    }

    StorageSettingsMachine *m_pStorage = nullptr;
};

/** The tree of a page run. */
inline QTreeView *storageTree(StorageRun &run)
{
    return run.widget<QTreeView>("mTwStorageTree");
}

inline StorageModel *storageModel(StorageRun &run)
{
    return run.page().storageModel();
}

/** The index of controller c, or of its attachment a. */
inline QModelIndex storageIndex(StorageModel *pModel, int c, int a = -1)
{
    const QModelIndex controller = pModel->index(c, 0, pModel->rootIndex());
    return a < 0 ? controller : pModel->index(a, 0, controller);
}

/** The page's action with that text (no '&'). */
inline QAction *storageAction(StorageRun &run, const QString &strText)
{
    for (QAction *pAction : run.page().findChildren<QAction *>())
        if (pAction->text().remove('&') == strText)
            return pAction;
    return nullptr;
}

/**
 * Runs work while a timer answers the first popup menu it finds: the menu's entry texts are
 * handed to the callback, which returns the entry to trigger (empty: close the menu).
 */
inline bool answerPopup(const std::function<void()> &work, const std::function<QString(const QStringList &)> &choose)
{
    bool fSeen = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto *pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!pMenu)
            return;
        fSeen = true;
        timer.stop();
        QStringList texts;
        for (QAction *pAction : pMenu->actions())
            texts << (pAction->isSeparator() ? QString("-") : pAction->text().remove('&'));
        const QString strChoice = choose(texts);
        QAction *pChosen = nullptr;
        for (QAction *pAction : pMenu->actions())
            if (!strChoice.isEmpty() && pAction->text().remove('&') == strChoice)
                pChosen = pAction;
        if (pChosen)
            pMenu->setActiveAction(pChosen);
        pMenu->close();
        if (pChosen)
            pChosen->trigger();
    });
    timer.start();
    work();
    timer.stop();
    return fSeen;
}

} // namespace storagetest

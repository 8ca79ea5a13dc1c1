// The fixture of the media manager's tests: a disk root of the wizard tests' fakes in the
// global object, the recording message presenter, the session class, and the window opened as
// the manager window opens it, closed again at the end.
#pragma once

#include "disk-fakes.h"
#include "reporter-test.h"

#include <medium/QuilMediaManagerDlg.h>

#include <globals/UIQuillstoneEventHandler.h>

#include "QuilAPI.h"

#include <QAction>
#include <QFrame>
#include <QTabWidget>
#include <QTreeWidget>

namespace mediatest {

/** A device slot with its controller, port and device. */
class Slot : public fakeapi::MediumAttachment
{
public:
    std::u16string strController = u"SATA";
    LONG lPort = 0, lDevice = 0;
    HRESULT get_Controller(BSTR *pbstr) override
    {
        *pbstr = diskfakes::bstrOf(strController);
        return S_OK;
    }
    HRESULT get_Port(LONG *pl) override
    {
        *pl = lPort;
        return S_OK;
    }
    HRESULT get_Device(LONG *pl) override
    {
        *pl = lDevice;
        return S_OK;
    }
};

/** A machine that detaches, unmounts and saves, noting each call; the scripts make them fail. */
class SlotMachine : public fakeapi::Machine
{
public:
    std::vector<std::pair<LONG, LONG>> detached, unmounted;
    long cSaves = 0;
    fakeapi::Script detachScript, mountScript;
    HRESULT DetachDevice(BSTR, LONG lPort, LONG lDevice) override
    {
        detached.emplace_back(lPort, lDevice);
        return detachScript.finish();
    }
    HRESULT MountMedium(BSTR, LONG lPort, LONG lDevice, IMedium *pMedium, BOOL) override
    {
        if (!pMedium)
            unmounted.emplace_back(lPort, lDevice);
        return mountScript.finish();
    }
    HRESULT SaveSettings() override
    {
        ++cSaves;
        return S_OK;
    }
    /** Attaches the medium of the kind at port/device (the machine owns the slot). */
    void attach(IMedium *pMedium, DeviceType enmType, LONG lPort, LONG lDevice)
    {
        fakeapi::Object<Slot> *p = fakeapi::make<Slot>();
        p->enmType = enmType;
        p->pMedium = pMedium;
        pMedium->AddRef();
        p->lPort = lPort;
        p->lDevice = lDevice;
        mediumAttachments.push_back(p);
    }
};

class MediaManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto pRecorder = std::make_unique<Recorder>();
        m_pRecorder = pRecorder.get();
        msgCenter().setPresenter(std::move(pRecorder));
        m_pFactory = fakeapi::make<fakeapi::SessionFactory>();
        fakeapi::setClassObject(CLSID_Session, m_pFactory);
        m_root.addFormat(u"QDI", KMediumFormatCapabilities_CreateDynamic | KMediumFormatCapabilities_CreateFixed |
                                     KMediumFormatCapabilities_File,
                         {{u"qdi", DeviceType_HardDisk}});
        m_root.addFormat(u"VMDK", KMediumFormatCapabilities_CreateDynamic,
                         {{u"vmdk", DeviceType_HardDisk}, {u"vmdk2", DeviceType_HardDisk}});
        m_root.addFormat(u"RAW", KMediumFormatCapabilities_File, {{u"iso", DeviceType_DVD}, {u"img", DeviceType_Floppy}});
    }
    void TearDown() override
    {
        if (QuilMediaManagerDlg *pDlg = QuilMediaManagerDlg::modelessInstance())
            pDlg->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UIQuillstoneEventHandler::destroy();
        fakeapi::setClassObject(CLSID_Session, nullptr);
        m_pFactory->Release();
        msgCenter().setPresenter(nullptr);
    }

    /** Registers the media, then opens the window without a refresh and waits for the check. */
    QuilMediaManagerDlg &open()
    {
        m_root.install();
        QuilMediaManagerDlg::showModeless(nullptr, false);
        diskfakes::waitForEnumerationEnd();
        return *QuilMediaManagerDlg::modelessInstance();
    }
    static QTreeWidget *list(QuilMediaManagerDlg &dlg, const char *pszName) { return dlg.findChild<QTreeWidget *>(pszName); }
    static QAction *action(QuilMediaManagerDlg &dlg, const char *pszName) { return dlg.findChild<QAction *>(pszName); }
    static QTabWidget *tabs(QuilMediaManagerDlg &dlg) { return dlg.findChild<QTabWidget *>("mTabWidget"); }
    /** The row with the name, children included; null when none. */
    static QTreeWidgetItem *row(QTreeWidget *pList, const QString &strName)
    {
        const QList<QTreeWidgetItem *> items = pList->findItems(strName, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.first();
    }
    /** The enabled state of New, Add, Copy, Modify, Remove, Release. */
    static QString actionStates(QuilMediaManagerDlg &dlg)
    {
        QString str;
        for (const char *pszName : {"newAction", "addAction", "copyAction", "modifyAction", "removeAction", "releaseAction"})
            str += action(dlg, pszName)->isEnabled() ? '1' : '0';
        return str;
    }
    diskfakes::Disk *disk(const std::u16string &strName, const std::u16string &strId, LONG64 cbLogical = 1048576,
                          DeviceType enmKind = DeviceType_HardDisk)
    {
        diskfakes::Disk *p = m_root.root().addDisk(enmKind, strName, strId);
        p->cbLogicalSize = cbLogical;
        p->cbSize = cbLogical / 2;
        p->fFormatCapabilities = KMediumFormatCapabilities_File;
        return p;
    }

    diskfakes::DiskRoot m_root;
    Recorder *m_pRecorder = nullptr;
    fakeapi::Object<fakeapi::SessionFactory> *m_pFactory = nullptr;
};

} // namespace mediatest

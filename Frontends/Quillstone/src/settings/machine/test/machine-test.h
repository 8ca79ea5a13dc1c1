// The fixture of the machine settings tests: a fake root with a host of 8 GB and 4 processors
// (2 online) that has hardware virtualization and PAE, one 1024x768 screen, a few guest OS
// types, and the machine "Alpha" (powered off, 512 MB, booting from DVD then hard disk) with
// a remote display server, a USB controller, an audio adapter and eight unplugged network
// adapters of type 3 (MAC addresses 080027000000 up); sessions come from a fake session class.
// PageRun drives one page through load, fetch, the test's edits, store and save on this thread.
#pragma once

#include "machine-fakes.h"
#include "reporter-test.h"
#include "../../../globals/support/event-wait.h"

#include <settings/UISettingsData.h>
#include <settings/UISettingsPage.h>

#include <globals/QuilGlobal.h>
#include <globals/UIQuillstoneEventHandler.h>
#include <globals/host-screens.h>

#include <QCoreApplication>
#include <QVariant>

namespace machinetest {

inline constexpr char16_t g_szAlphaId[] = u"{0a1b2c3d-0000-4000-8000-00000000a1fa}";

class MachineSettingsTest : public ReporterTest
{
protected:
    void SetUp() override
    {
        ReporterTest::SetUp();
        m_previousScreens = quilgui::setHostScreensSource([] { return QList<QRect>{QRect(0, 0, 1024, 768)}; });
        fakeapi::Host &host = *m_pRoot->host();
        host.ulMemorySize = 8192;
        host.ulProcessorCount = 4;
        host.ulProcessorOnlineCount = 2;
        host.features = {ProcessorFeature_HWVirtEx, ProcessorFeature_PAE, ProcessorFeature_LongMode};
        addType(u"Linux26", u"Linux", false);
        addType(u"Linux26_64", u"Linux", true);
        addType(u"WindowsXP", u"Windows", false);
        addType(u"Windows7", u"Windows", false);
        addType(u"DOS", u"Other", false);
        QuilGlobal::instance().loadGuestOSTypes();

        m_pMachine = addSettingsMachine(*m_pRoot, u"Alpha", g_szAlphaId);
        resetMachine();

        m_pSessions = fakeapi::make<fakeapi::SessionFactory>();
        fakeapi::setClassObject(CLSID_Session, m_pSessions);
    }
    void TearDown() override
    {
        /* A page (the storage page) may have started a media enumeration: it ends with the test. */
        quilguitest::runEventsUntil([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); });
        UIQuillstoneEventHandler::destroy();
        fakeapi::setClassObject(CLSID_Session, nullptr);
        m_pSessions->Release();
        quilgui::setHostScreensSource(m_previousScreens);
        QuilGlobal::instance().setQuillstone(CQuillstone());
        QuilGlobal::instance().loadGuestOSTypes();
        ReporterTest::TearDown();
    }
    /** Alpha as the fixture made it, with no calls noted. */
    void resetMachine()
    {
        m_pMachine->extraData.clear();
        m_pMachine->clearAll();
        m_pMachine->enmState = MachineState_PoweredOff;
        for (const auto &[strKey, value] : std::initializer_list<std::pair<const char *, QVariant>>{
                 {"OSTypeId", "Linux26"}, {"MemorySize", 512}, {"VRAMSize", 12}, {"MonitorCount", 1},
                 {"BootOrder1", 2}, {"BootOrder2", 3}, {"ChipsetType", 1}, {"FirmwareType", 1},
                 {"PointingHidType", 2}, {"CPUCount", 1}, {"CPUExecutionCap", 100}, {"HWVirtEx1", 1},
                 {"HWVirtEx4", 1}, {"IOAPICEnabled", 1}, {"SnapshotFolder", "/machines/Alpha/Snapshots"},
                 {"QRDE.TCP/Ports", "3389"}, {"QRDE.AuthType", 1}, {"QRDE.AuthTimeout", 5000},
                 {"USB.ProxyAvailable", 1}})
            m_pMachine->set(strKey, value);
        /* Eight unplugged adapters as a new machine has them. */
        for (int i = 0; i < 8; ++i)
        {
            const QString strPrefix = QString("NIC%1.").arg(i);
            m_pMachine->set(strPrefix + "AdapterType", 3);
            m_pMachine->set(strPrefix + "PromiscModePolicy", 1);
            m_pMachine->set(strPrefix + "MACAddress", QString("0800270000%1").arg(i, 2, 10, QLatin1Char('0')));
        }
    }
    void addType(const char16_t *pszId, const char16_t *pszFamilyId, bool fIs64Bit)
    {
        fakeapi::GuestOSType *pType = m_pRoot->addGuestOSType(pszId, std::u16string(pszId) + u" description");
        pType->strFamilyId = pszFamilyId;
        pType->strFamilyDescription = std::u16string(pszFamilyId) + u" family";
        pType->fIs64Bit = fIs64Bit;
    }
    QVariant carrier() const
    {
        UISettingsDataMachine data(CMachine(static_cast<IMachine *>(m_pMachine)), CConsole());
        return QVariant(UISettingsDataMachine::metaTypeId(), &data);
    }
    /** The unlocks of every session made so far. */
    long unlocks() const
    {
        long c = 0;
        for (fakeapi::Session *pSession : m_pSessions->sessions)
            c += pSession->cUnlocks;
        return c;
    }

    SettingsMachine *m_pMachine = nullptr;
    fakeapi::Object<fakeapi::SessionFactory> *m_pSessions = nullptr;

private:
    quilgui::HostScreensSource m_previousScreens;
};

/** One page of type P, loaded from the machine for a dialog of the given type. */
template <class P>
class PageRun
{
public:
    PageRun(const QVariant &carrier, SettingsDialogType type)
        : m_carrier(carrier)
    {
        m_page.setDialogType(type);
        m_page.loadToCache(m_carrier);
        m_page.fetchData();
    }
    P &page() { return m_page; }
    template <class W>
    W *widget(const char *pszName) const
    {
        return m_page.template findChild<W *>(pszName);
    }
    /** Stores the widgets and saves the page, as OK does. */
    void save()
    {
        m_page.storeData();
        m_page.saveFromCache(m_carrier);
    }
    /** The first failed call the saves noted in the carrier; empty when none failed. */
    QString failedCall() const
    {
        const auto *pData = static_cast<const UISettingsDataMachine *>(m_carrier.constData());
        return pData->failure.isNull() ? QString() : pData->failure.call();
    }
    /** The page's verdict and warning as the dialog asks for them. */
    bool validate(QString &strWarning)
    {
        QString strTitle;
        return m_page.validatePage(strWarning, strTitle);
    }

private:
    QVariant m_carrier;
    P m_page;
};

} // namespace machinetest

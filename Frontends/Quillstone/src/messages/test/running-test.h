// The fixture of the running machine's messages: a shown stand-in registered as the VM window,
// consoles whose fakes stay reachable (their state and journal), progresses started by a given
// object, and machines with hard disks used by a given number of machines.
#pragma once

#include "catalogue-test.h"

#include <QMainWindow>

#include <initializer_list>
#include <string>

class RunningMachineTest : public CatalogueTest
{
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        QuilGlobal::instance().setVMWindow(&m_machineWindow);
        m_machineWindow.show();
    }
    void TearDown() override
    {
        QuilGlobal::instance().setVMWindow(nullptr);
        CatalogueTest::TearDown();
    }

    /** A console of a machine of that name in that state; *ppRaw receives its fake. */
    CConsole runningConsole(fakeapi::Console **ppRaw, MachineState enmState = MachineState_Running,
                            const char16_t *pszMachineName = u"<b>x")
    {
        const CConsole wrapper = console(pszMachineName);
        *ppRaw = static_cast<fakeapi::Console *>(wrapper.rawPtr());
        (*ppRaw)->enmState = enmState;
        return wrapper;
    }

    /** A completed progress started by the object (none: null), failed with one record unless fFailed is false. */
    static CProgress progressStartedBy(IUnknown *pInitiator, bool fFailed = true)
    {
        fakeapi::Object<fakeapi::Progress> *pRaw = fakeapi::make<fakeapi::Progress>();
        if (fFailed)
            pRaw->setError({E_FAIL, u"", u"Task", u"The operation 'copy' failed"});
        else
        {
            pRaw->fCompleted = TRUE;
            pRaw->lResultCode = E_FAIL;
        }
        if (pInitiator)
            pInitiator->AddRef();
        pRaw->pInitiator = pInitiator;
        return wrap<CProgress>(pRaw);
    }
    static CProgress progressStartedBy(const CConsole &console) { return progressStartedBy(console.rawPtr()); }

    /** What a machine's device slot holds: a hard disk or DVD used by that many machines, or an unreadable medium. */
    struct Slot
    {
        DeviceType enmType;
        int cUsers;
        bool fUnreadable = false;
    };

    /** An accessible machine with those slots. */
    CMachine machineWithSlots(std::initializer_list<Slot> deviceSlots, const char16_t *pszName = u"<b>x")
    {
        fakeapi::Machine *pRaw = m_pRoot->addMachine(pszName);
        pRaw->fAccessible = TRUE;
        for (const Slot &slot : deviceSlots)
        {
            fakeapi::Object<fakeapi::Medium> *pMedium = fakeapi::make<fakeapi::Medium>();
            for (int i = 0; i < slot.cUsers; ++i)
                pMedium->machineIds.push_back(u"{machine-" + std::u16string(1, char16_t(u'0' + i)) + u"}");
            fakeapi::Object<fakeapi::MediumAttachment> *pAttachment = fakeapi::make<fakeapi::MediumAttachment>();
            pAttachment->enmType = slot.enmType;
            pAttachment->pMedium = pMedium; // takes the reference of make
            if (slot.fUnreadable)
                pAttachment->mediumScript = {E_ACCESSDENIED, {{E_ACCESSDENIED, u"", u"Medium", u"Not readable"}}};
            pRaw->mediumAttachments.push_back(pAttachment);
        }
        return CMachine(static_cast<IMachine *>(pRaw));
    }

    /** A machine whose settings cannot be read, known by its settings file only. */
    CMachine inaccessibleMachine(const char16_t *pszSettingsFile)
    {
        fakeapi::Machine *pRaw = m_pRoot->addMachine(u"");
        pRaw->fAccessible = FALSE;
        pRaw->strSettingsFilePath = pszSettingsFile;
        return CMachine(static_cast<IMachine *>(pRaw));
    }

    QMainWindow m_machineWindow;
};

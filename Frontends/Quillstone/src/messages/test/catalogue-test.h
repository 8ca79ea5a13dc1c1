// The fixture of the catalogue's tests: a shown stand-in for the program's main window, a
// given parent, and sample API objects on the fake API. The failing wrappers carry one
// three-record error chain; the failed progress one record.
#pragma once

#include "modal-responder.h"
#include "reporter-test.h"

#include <globals/QuilMedium.h>

#include <QTest>
#include <QWidget>

class CatalogueTest : public ReporterTest
{
protected:
    void SetUp() override
    {
        ReporterTest::SetUp();
        QuilGlobal::instance().setMainWidget(&m_main);
        m_main.show();
    }
    void TearDown() override
    {
        QuilGlobal::instance().setMainWidget(nullptr);
        ReporterTest::TearDown();
    }

    /** A wrapper of a new fake object of class T, holding the only reference. */
    template <class W, class T>
    static W wrap(fakeapi::Object<T> *pRaw)
    {
        W wrapper(static_cast<typename W::Iface *>(pRaw));
        pRaw->Release();
        return wrapper;
    }

    /** The answer of a failed call, with its error chain; the first record's text as given. */
    static fakeapi::Script failure(const char16_t *pszText = u"Could not lock 'the <settings>'")
    {
        return {E_ACCESSDENIED,
                {{E_ACCESSDENIED, u"", u"Machine", pszText},
                 {E_FAIL, u"", u"Medium", u"The medium is busy"},
                 {E_FAIL, u"", u"Storage", u"Read-only file system"}}};
    }

    /** The wrapper with the result and the error chain of a failed call. */
    template <class W>
    W failing(W wrapper, const char16_t *pszText = u"Could not lock 'the <settings>'")
    {
        return failing(std::move(wrapper), failure(pszText));
    }
    /** The wrapper with the result and the error chain of a call answered by the script. */
    template <class W>
    W failing(W wrapper, const fakeapi::Script &script)
    {
        fakeapi::Machine *pRaw = m_pRoot->addMachine(u"failing");
        pRaw->script = script;
        CMachine failed(static_cast<IMachine *>(pRaw));
        failed.GetName();
        failed.copyStateTo(wrapper);
        return wrapper;
    }

    CMachine machine(const char16_t *pszName = u"<b>x")
    {
        return CMachine(static_cast<IMachine *>(m_pRoot->addMachine(pszName)));
    }
    CQuillstone root() { return CQuillstone(static_cast<IQuillstone *>(m_pRoot)); }

    /** A completed progress that failed with one error record. */
    static CProgress failedProgress()
    {
        fakeapi::Object<fakeapi::Progress> *pRaw = fakeapi::make<fakeapi::Progress>();
        pRaw->setError({E_FAIL, u"", u"Task", u"The operation 'copy' failed"});
        return wrap<CProgress>(pRaw);
    }

    static CMedium medium(const char16_t *pszLocation, ULONG fCapabilities = 0,
                          KMediumState enmState = KMediumState_Created)
    {
        fakeapi::Object<fakeapi::Medium> *pRaw = fakeapi::make<fakeapi::Medium>();
        pRaw->strLocation = pszLocation;
        pRaw->strName = pszLocation;
        pRaw->fFormatCapabilities = fCapabilities;
        pRaw->enmState = MediumState(enmState);
        return wrap<CMedium>(pRaw);
    }
    static CMedium hostDrive(const char16_t *pszLocation, const char16_t *pszDescription = u"")
    {
        fakeapi::Object<fakeapi::Medium> *pRaw = fakeapi::make<fakeapi::Medium>();
        pRaw->strLocation = pszLocation;
        pRaw->strName = u"sr0";
        pRaw->strDescription = pszDescription;
        pRaw->fHostDrive = TRUE;
        return wrap<CMedium>(pRaw);
    }
    static QuilMedium image(QuilDefs::MediumType enmType, const char16_t *pszLocation, ULONG fCapabilities = 0,
                            KMediumState enmState = KMediumState_Created)
    {
        return QuilMedium(medium(pszLocation, fCapabilities, enmState), enmType, enmState);
    }

    /** A hard disk whose accessibility check failed. */
    static QuilMedium uncheckable(const char16_t *pszLocation)
    {
        fakeapi::Object<fakeapi::Medium> *pRaw = fakeapi::make<fakeapi::Medium>();
        pRaw->strLocation = pszLocation;
        pRaw->refreshScript = failure();
        QuilMedium checked(wrap<CMedium>(pRaw), QuilDefs::MediumType_HardDisk);
        checked.queryState();
        return checked;
    }

    static CAppliance appliance(const char16_t *pszPath, std::vector<std::u16string> warnings = {})
    {
        fakeapi::Object<fakeapi::Appliance> *pRaw = fakeapi::make<fakeapi::Appliance>();
        pRaw->strPath = pszPath;
        pRaw->warnings = std::move(warnings);
        return wrap<CAppliance>(pRaw);
    }
    static CExtPackFile extPackFile(const char16_t *pszWhyUnusable = u"")
    {
        fakeapi::Object<fakeapi::ExtPackFile> *pRaw = fakeapi::make<fakeapi::ExtPackFile>();
        pRaw->strWhyUnusable = pszWhyUnusable;
        return wrap<CExtPackFile>(pRaw);
    }
    static CExtPackManager extPackManager() { return wrap<CExtPackManager>(fakeapi::make<fakeapi::ExtPackManager>()); }
    static CHost host() { return wrap<CHost>(fakeapi::make<fakeapi::Host>()); }
    static CHostNetworkInterface hostInterface(const char16_t *pszName)
    {
        fakeapi::Object<fakeapi::HostNetworkInterface> *pRaw = fakeapi::make<fakeapi::HostNetworkInterface>();
        pRaw->strName = pszName;
        return wrap<CHostNetworkInterface>(pRaw);
    }
    CConsole console(const char16_t *pszMachineName = u"<b>x")
    {
        fakeapi::Object<fakeapi::Console> *pRaw = fakeapi::make<fakeapi::Console>();
        pRaw->pMachine = m_pRoot->addMachine(pszMachineName);
        pRaw->pMachine->AddRef();
        return wrap<CConsole>(pRaw);
    }

    /** The boxes shown so far, forgotten. */
    std::vector<Shown> takeShown()
    {
        std::vector<Shown> shown;
        shown.swap(m_pRecorder->shown);
        return shown;
    }
    /**
     * Runs the call with real boxes; the user answers the first box with the key. Returns the
     * call's result.
     */
    template <class Fn>
    auto answerWithKey(Qt::Key key, Fn call)
    {
        m_pRecorder->fRunRealBox = true;
        ModalResponder responder([key](QWidget *pModal) { QTest::keyClick(pModal, key); });
        const auto result = call();
        m_pRecorder->fRunRealBox = false;
        EXPECT_TRUE(responder.acted());
        EXPECT_FALSE(responder.timedOut()) << "the box was left open";
        return result;
    }

    const Shown &only()
    {
        EXPECT_EQ(m_pRecorder->shown.size(), 1u);
        return m_pRecorder->shown.front();
    }

    QWidget m_main;
    QWidget m_given;
};

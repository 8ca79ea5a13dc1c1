// The fixture of the network tests that run with the GUI: a fake root that knows its package
// type, the recording message presenter, a data folder of the test's own (for the proxy
// password's key), a main window and a loopback server; the client's time-out is restored.
#pragma once

#include "loopback-server.h"
#include "net-test-home.h"
#include "reporter-test.h"

#include <net/QIHttp.h>

#include <globals/QuilGlobal.h>

#include <QWidget>

#include <memory>

class PackagedRoot : public fakeapi::Quillstone
{
public:
    HRESULT get_PackageType(BSTR *aPackageType) override
    {
        *aPackageType = SysAllocString(u"LINUX_64BITS_GENERIC");
        return S_OK;
    }
    QString value(const char *pszKey) const
    {
        auto it = extraData.find(QString::fromLatin1(pszKey).toStdU16String());
        return it == extraData.end() ? QString() : QString::fromStdU16String(it->second);
    }
    void set(const char *pszKey, const QString &strValue)
    {
        extraData[QString::fromLatin1(pszKey).toStdU16String()] = strValue.toStdU16String();
    }
};

class NetGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_start = fakeapi::counts();
        m_pRoot = fakeapi::make<PackagedRoot>();
        QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
        QuilGlobal::instance().guiSettings() = QuilGlobalSettings(false);
        auto pRecorder = std::make_unique<Recorder>();
        m_pRecorder = pRecorder.get();
        QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
        m_pMainWindow = std::make_unique<QWidget>();
        QuilGlobal::instance().setMainWidget(m_pMainWindow.get());
    }
    void TearDown() override
    {
        QIHttp::setTimeoutIntervalForTests(20000);
        qunsetenv("QUIL_UPDATE_URL");
        QuilGlobal::instance().setMainWidget(nullptr);
        m_pMainWindow.reset();
        QuilProblemReporter::instance().setPresenter(nullptr);
        QuilGlobal::instance().guiSettings() = QuilGlobalSettings(false);
        QuilGlobal::instance().setQuillstone(CQuillstone());
        m_pRoot->Release();
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }

    /** The texts of the messages shown so far. */
    QStringList texts() const
    {
        QStringList list;
        for (const Shown &shown : m_pRecorder->shown)
            list << shown.strText;
        return list;
    }

    ScopedDataHome m_dataHome;
    LoopbackServer m_server;
    fakeapi::Object<PackagedRoot> *m_pRoot = nullptr;
    Recorder *m_pRecorder = nullptr;
    std::unique_ptr<QWidget> m_pMainWindow;

private:
    fakeapi::Counts m_start{};
};

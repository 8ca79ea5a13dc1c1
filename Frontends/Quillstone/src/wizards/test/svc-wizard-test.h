// The fixture of the wizards' process tests: the server program in a private home, machines in
// a folder of that home, a root of the server in the global object and the message recorder.
#pragma once

#include "quilsvc-home.h"
#include "reporter-test.h"

#include <globals/QuilGlobal.h>

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

class SvcWizardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_svc.ok());
        auto pRecorder = std::make_unique<Recorder>();
        m_pRecorder = pRecorder.get();
        QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
        m_root = m_svc.activate();
        ASSERT_TRUE(m_root.succeeded());
        /* Inside the test's home: the server's own default is the user's real one. */
        m_strDefaultFolder = QString::fromStdString(m_svc.home().string()) + "/VMs";
        m_root.GetSystemProperties().SetDefaultMachineFolder(m_strDefaultFolder);
        ASSERT_TRUE(m_root.GetSystemProperties().succeeded());
        QuilGlobal::instance().setQuillstone(m_root);
    }
    void TearDown() override
    {
        QuilGlobal &global = QuilGlobal::instance();
        global.setQuillstone(CQuillstone());
        /* The lists let the server's objects go (the manager's window did with the root), then
         * the root does, so the server ends after its quiet time. */
        global.loadGuestOSTypes();
        global.startEnumeratingMedia();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !global.isMediaEnumerationStarted(); }, 60000));
        m_root = CQuillstone();
        EXPECT_TRUE(m_svc.waitForServerEnd());
        QuilProblemReporter::instance().setPresenter(nullptr);
    }
    /** A new registered 8 MB disk at that path (null after a failure, which the test is told of). */
    CMedium createDisk(const QString &strPath)
    {
        CMedium disk = m_root.CreateHardDisk("QDI", strPath);
        EXPECT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        CProgress progress = disk.CreateBaseStorage(8 * 1024 * 1024, KMediumVariant_Standard);
        EXPECT_TRUE(disk.succeeded()) << disk.errorInfo().text().toStdString();
        if (!progress.hasInterface())
            return CMedium();
        progress.WaitForCompletion(-1);
        EXPECT_EQ(progress.GetResultCode(), 0);
        return progress.GetResultCode() == 0 ? disk : CMedium();
    }
    void expectNoMessages() const
    {
        for (const Shown &shown : m_pRecorder->shown)
            ADD_FAILURE() << shown.strText.toStdString() << "\n" << shown.strDetails.toStdString();
    }

    QuilSvcHome m_svc;
    Recorder *m_pRecorder = nullptr;
    CQuillstone m_root;
    QString m_strDefaultFolder;
};

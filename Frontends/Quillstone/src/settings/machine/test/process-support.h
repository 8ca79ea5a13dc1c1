// What the process tests of the machine settings share: a server in a private home with the
// machine "Alpha", the manager window on it, its Settings button run until the dialog's pages
// are loaded (and again each time a failed save shows it again), the dialog's standard buttons
// and a file's bytes.
#pragma once

#include "modal-responder.h"
#include "quilsvc-home.h"
#include "reporter-test.h"

#include <settings/machine/UISettingsDialogMachine.h>

#include <manager/UIManagerDialogs.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMListView.h>

#include <globals/QuilGlobal.h>

#include "QuilAPI.h"

#include <settings/UISettingsSerializer.h>

#include <manager/QuilSelectorWnd.h>

#include <widgets/QIDialogButtonBox.h>

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace machineprocess {

inline QByteArray fileBytes(const QString &strFile)
{
    QFile file(strFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/**
 * Clicks the manager's Settings button; once the dialog's pages are loaded, edits it with the
 * first action, and each time the dialog is shown again (after a save that failed) with the
 * next one. Each action but one that leaves the dialog to the next ends by closing it.
 */
inline void clickSettings(QuilSelectorWnd &wnd, const std::vector<std::function<void(QWidget *)>> &showings)
{
    QToolButton *pButton = nullptr;
    for (QToolButton *pCandidate : wnd.findChildren<QToolButton *>())
        if (pCandidate->defaultAction() == wnd.vmConfigAction())
            pButton = pCandidate;
    ASSERT_NE(pButton, nullptr);
    std::vector<std::unique_ptr<ModalResponder>> responders;
    std::function<void(size_t)> arm = [&](size_t iShowing) {
        responders.push_back(std::make_unique<ModalResponder>(
            [&, iShowing](QWidget *pModal) {
                ASSERT_TRUE(QTest::qWaitFor([] { return !UISettingsSerializer::activeInstance(); }, 60000));
                showings[iShowing](pModal);
                /* Shown again only once the closed dialog's save is over. */
                if (iShowing + 1 < showings.size())
                    arm(iShowing + 1);
            },
            60000));
    };
    arm(0);
    QTest::mouseClick(pButton, Qt::LeftButton);
    EXPECT_EQ(responders.size(), showings.size()) << "the dialog was shown fewer times";
    for (const auto &pResponder : responders)
        EXPECT_TRUE(pResponder->acted() && !pResponder->timedOut());
}

inline void clickSettings(QuilSelectorWnd &wnd, const std::function<void(QWidget *)> &onDialog)
{
    clickSettings(wnd, std::vector<std::function<void(QWidget *)>>{onDialog});
}

inline QPushButton *standardButton(QWidget *pDialog, QDialogButtonBox::StandardButton which)
{
    return pDialog->findChild<QIDialogButtonBox *>("m_pButtonBox")->button(which);
}

/**
 * The server in a private home with this process's sessions from the console library, and the
 * message recorder; openManager shows the manager window on the server's API with the settings
 * dialog installed. Everything goes again at the end.
 */
class MachineProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_svc.ok());
        ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
        auto pRecorder = std::make_unique<Recorder>();
        m_pRecorder = pRecorder.get();
        QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
    }
    void TearDown() override
    {
        if (m_pWnd)
        {
            delete m_pWnd;
            managerDialogs().machineSettings = nullptr;
            QuilGlobal::instance().setQuillstone(CQuillstone());
            QuilGlobal::instance().loadGuestOSTypes();
        }
        QuilProblemReporter::instance().setPresenter(nullptr);
    }
    /** Alpha (type Other) made and registered by a client of its own after edit; returns its id. */
    QString createAlpha(const std::function<void(CMachine &)> &edit)
    {
        m_strFile = QString("%1/vms/Alpha/Alpha.quil").arg(QString::fromStdString(m_svc.home().string()));
        return createMachine(m_strFile, "Alpha", edit);
    }
    /** A machine (type Other) of the settings file and name, made and registered as Alpha is. */
    QString createMachine(const QString &strFile, const QString &strName, const std::function<void(CMachine &)> &edit)
    {
        CQuillstone client = m_svc.activate();
        EXPECT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        CMachine created = client.CreateMachine(strFile, strName, "Other", QString(""), FALSE);
        edit(created);
        created.SaveSettings();
        client.RegisterMachine(created);
        EXPECT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        return created.GetId();
    }
    /** The manager window on a client of the server, the first machine selected. */
    QuilSelectorWnd &openManager()
    {
        QuilGlobal &global = QuilGlobal::instance();
        global.setQuillstone(m_svc.activate());
        global.loadGuestOSTypes();
        managerDialogs().machineSettings = &UISettingsDialogMachine::run;
        UISelectorShortcuts::reload();
        m_pWnd = &global.selectorWnd();
        m_pWnd->show();
        m_pWnd->listView()->selectRow(0);
        return *m_pWnd;
    }
    void expectNoMessages() const
    {
        for (const Shown &shown : m_pRecorder->shown)
            ADD_FAILURE() << shown.strText.toStdString() << "\n" << shown.strDetails.toStdString();
    }

    QuilSvcHome m_svc;
    Recorder *m_pRecorder = nullptr;
    QString m_strFile;

private:
    QuilSelectorWnd *m_pWnd = nullptr;
};

} // namespace machineprocess

// The information dialog of a machine running on the fake guest over the real console in this
// process, opened through the VM window's "Session Information..." action: its remembered
// geometry, the live resolution and the one dialog per machine.
#include <gtest/gtest.h>

#include "machine-window-fixture.h"

#include <vminfo/QRichTextEdit.h>
#include <vminfo/QuilVMInformationDlg.h>

#include <machinewindow/UIMachineDialogs.h>
#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>

#include <globals/QuilGlobal.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>
#include <widgets/QITabWidget.h>

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QTextEdit>

namespace machinewindowtest {

class InformationDialogProcess : public MachineWindowProcess
{
protected:
    void SetUp() override
    {
        MachineWindowProcess::SetUp();
        machineDialogs() = UIMachineDialogs();
        machineDialogs().informationDialog = &QuilVMInformationDlg::createInformationDlg;
    }
    void TearDown() override
    {
        if (QuilVMInformationDlg *pDialog = QuilVMInformationDlg::dialogOf(m_strName))
            QMetaObject::invokeMethod(pDialog, "close", Qt::QueuedConnection);
        waitFor([this] { return !QuilVMInformationDlg::dialogOf(m_strName); });
        machineDialogs() = UIMachineDialogs();
        MachineWindowProcess::TearDown();
    }
    /** Starts the machine's window with the stored dialog state (null: none). */
    bool start(const QString &strName, const QString &strState = QString())
    {
        m_strName = strName;
        /* A guest with additions that follows the mode hints. */
        QList<QPair<QString, QString>> extraData = {{"QuilInternal/FakeGuest/AdditionsLevel", "2"},
                                                    {"QuilInternal/FakeGuest/FollowDisplayChange", "1"}};
        if (!strState.isNull())
            extraData << qMakePair(QString("GUI/InfoDlgState"), strState);
        return startWindow(createMachine(strName, extraData));
    }
    /** Opens the dialog through the VM window's action; the open dialog. */
    QuilVMInformationDlg *open()
    {
        m_pMachine->actionsPool()->action(UIActionIndex_ShowInformationDialog)->trigger();
        QuilVMInformationDlg *pDialog = QuilVMInformationDlg::dialogOf(m_strName);
        if (pDialog)
            waitFor([pDialog] { return pDialog->isVisible(); });
        return pDialog;
    }
    /** Closes the dialog; the state it left in the machine's extra data. */
    QString closeAndReadState(QuilVMInformationDlg *pDialog)
    {
        QPointer<QuilVMInformationDlg> guard = pDialog;
        /* Closed from the event loop, as a click would close it. */
        QMetaObject::invokeMethod(pDialog, "close", Qt::QueuedConnection);
        EXPECT_TRUE(waitFor([&guard] { return guard.isNull(); }));
        return m_root.FindMachine(m_strName).GetExtraData("GUI/InfoDlgState");
    }
    static QString report(QuilVMInformationDlg *pDialog) { return pDialog->mStatisticText->toPlainText(); }

    QString m_strName;
};

TEST_F(InformationDialogProcess, OpensAtTheDefaultSizeOnRuntimeAndFollowsAGuestResize)
{
    ASSERT_TRUE(start("Alpha"));
    QuilVMInformationDlg *pDialog = open();
    ASSERT_NE(pDialog, nullptr);
    EXPECT_EQ(pDialog->size(), QSize(400, 450));
    EXPECT_FALSE(pDialog->isMaximized());
    EXPECT_EQ(pDialog->mInfoStack->currentIndex(), 1);
    EXPECT_EQ(pDialog->mInfoStack->tabText(1), "&Runtime");
    EXPECT_EQ(pDialog->windowTitle(), "Alpha - Session Information");
    EXPECT_TRUE(waitFor([pDialog] { return report(pDialog).contains("800x600"); })) << report(pDialog).toStdString();

    /* The details: the machine's report without section links. */
    QTextEdit expected;
    expected.setHtml(QuilGlobal::instance().detailsReport(m_pMachine->uisession()->session().GetMachine(), false));
    EXPECT_FALSE(expected.toPlainText().isEmpty());
    EXPECT_EQ(pDialog->mDetailsText->toPlainText(), expected.toPlainText());

    /* The guest takes a new mode (inside the offscreen screen, which the view accepts). The periodic
       refresh is stopped first, so the new resolution can only come from the resize: the view's hint,
       then the console's first picture of the new size. */
    QTimer *pRefresh = nullptr;
    for (QTimer *pTimer : pDialog->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (pTimer->interval() == 5000 && pTimer->isActive())
            pRefresh = pTimer;
    ASSERT_NE(pRefresh, nullptr);
    pRefresh->stop();
    UIMachineView *pView = m_pMachine->machineLogic()->mainMachineWindow()->machineView();
    QSignalSpy hints(pView, &UIMachineView::resizeHintDone);
    CDisplay display = m_pMachine->uisession()->session().GetConsole().GetDisplay();
    display.SetVideoModeHint(640, 480, 0, 0);
    ASSERT_TRUE(display.succeeded()) << display.errorInfo().text().toStdString();
    ASSERT_TRUE(waitFor([&hints, pView] { return hints.count() > 0 && pView->frameBuffer()->frameWidth() == 640; }));
    EXPECT_TRUE(waitFor([pDialog] { return report(pDialog).contains("640x480"); })) << report(pDialog).toStdString();
    EXPECT_FALSE(pRefresh->isActive());

    /* A normal close keeps the size it was given. */
    pDialog->resize(520, 430);
    EXPECT_EQ(closeAndReadState(pDialog), "520,430,normal");
}

TEST_F(InformationDialogProcess, RestoresAMaximisedStateAndWritesItBack)
{
    ASSERT_TRUE(start("Beta", "700,500,max"));
    QuilVMInformationDlg *pDialog = open();
    ASSERT_NE(pDialog, nullptr);
    EXPECT_TRUE(waitFor([pDialog] { return pDialog->isMaximized(); }));
    EXPECT_EQ(closeAndReadState(pDialog), "700,500,max");
}

TEST_F(InformationDialogProcess, AskingAgainRaisesTheOneDialogOutOfMinimised)
{
    ASSERT_TRUE(start("Gamma", "x,y"));
    QuilVMInformationDlg *pDialog = open();
    ASSERT_NE(pDialog, nullptr);
    /* A state of fewer than three fields keeps the default size. */
    EXPECT_EQ(pDialog->size(), QSize(400, 450));
    pDialog->showMinimized();
    EXPECT_TRUE(waitFor([pDialog] { return pDialog->isMinimized(); }));
    EXPECT_EQ(open(), pDialog);
    EXPECT_FALSE(pDialog->windowState() & Qt::WindowMinimized);
    int cDialogs = 0;
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        cDialogs += qobject_cast<QuilVMInformationDlg *>(pWidget) != nullptr;
    EXPECT_EQ(cDialogs, 1);
    EXPECT_EQ(closeAndReadState(pDialog), "400,450,normal");
}

} // namespace machinewindowtest

// The fixture of the manager window's tests: a fake root with list machines in the global
// object, a recording message presenter, fresh shortcut and dialog tables, and the window made
// as the program makes it (the global object's manager window), deleted at the end.
#pragma once

#include "manager-fakes.h"
#include "reporter-test.h"

#include <manager/QuilSelectorWnd.h>
#include <manager/UIManagerDialogs.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMItem.h>
#include <manager/UIVMItemModel.h>
#include <manager/UIVMListView.h>

#include <globals/QuilGlobal.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_start = fakeapi::counts();
        m_pRoot = fakeapi::make<mgrfakes::ListRoot>();
        QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
        auto pRecorder = std::make_unique<Recorder>();
        m_pRecorder = pRecorder.get();
        QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
        managerDialogs() = UIManagerDialogs();
    }
    void TearDown() override
    {
        closeWindow();
        managerDialogs() = UIManagerDialogs();
        QuilProblemReporter::instance().setPresenter(nullptr);
        QuilGlobal::instance().setQuillstone(CQuillstone());
        m_pRoot->Release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }

    /** The window as the program makes it, with the shortcut overrides stored now. */
    QuilSelectorWnd &window()
    {
        if (!m_pWindow)
        {
            UISelectorShortcuts::reload();
            m_pWindow = &QuilGlobal::instance().selectorWnd();
        }
        return *m_pWindow;
    }
    /** Deletes the window, which writes its settings. */
    void closeWindow()
    {
        delete m_pWindow;
        m_pWindow = nullptr;
    }
    void setExtra(const char16_t *pszKey, const char16_t *pszValue) { m_pRoot->extraData[pszKey] = pszValue; }
    QString extra(const char16_t *pszKey) const
    {
        auto it = m_pRoot->extraData.find(pszKey);
        return it == m_pRoot->extraData.end() ? QString() : QString::fromStdU16String(it->second);
    }
    QStringList listedNames()
    {
        QStringList names;
        UIVMItemModel *pModel = window().model();
        for (int i = 0; i < pModel->rowCount(); ++i)
            names << pModel->index(i).data(Qt::DisplayRole).toString();
        return names;
    }
    QString selectedName()
    {
        const UIVMItem *pItem = window().listView()->selectedItem();
        return pItem ? pItem->name() : QString();
    }
    static void processEvents()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    fakeapi::Object<mgrfakes::ListRoot> *m_pRoot = nullptr;
    Recorder *m_pRecorder = nullptr;

private:
    QuilSelectorWnd *m_pWindow = nullptr;
    fakeapi::Counts m_start{};
};

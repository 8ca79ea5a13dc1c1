// The fixture of the VM window's action tests: a fake root in the global object whose
// "GUI/Input/MachineShortcuts" a test sets, the shortcut table built again from it, and an
// actions pool on a bare parent object.
#pragma once

#include "reporter-test.h"

#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <runtime/UIMachineShortcuts.h>

#include <QObject>

#include <memory>

class ActionsTest : public ReporterTest
{
protected:
    void SetUp() override
    {
        ReporterTest::SetUp();
        makePool();
    }
    void TearDown() override
    {
        m_pParent.reset();
        m_pRoot->extraData.erase(u"GUI/Input/MachineShortcuts");
        UIMachineShortcuts::reload();
        ReporterTest::TearDown();
    }
    /** A new pool after the overrides are set (null: none), as in a new process. */
    void makePool(const char16_t *pszOverrides = nullptr)
    {
        m_pParent.reset();
        if (pszOverrides)
            m_pRoot->extraData[u"GUI/Input/MachineShortcuts"] = pszOverrides;
        UIMachineShortcuts::reload();
        m_pParent = std::make_unique<QObject>();
        m_pPool = new UIActionsPool(m_pParent.get());
    }
    UIAction *action(int iIndex) const { return m_pPool->action(iIndex); }
    QString text(int iIndex) const { return action(iIndex)->text(); }

    std::unique_ptr<QObject> m_pParent;
    UIActionsPool *m_pPool = nullptr; ///< owned by the parent
};

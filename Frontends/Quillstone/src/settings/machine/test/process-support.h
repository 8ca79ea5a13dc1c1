// What the process tests of the machine settings share: a file's bytes, the manager window's
// Settings button run until the dialog's pages are loaded, and the dialog's standard buttons.
#pragma once

#include "modal-responder.h"

#include <settings/UISettingsSerializer.h>

#include <manager/QuilSelectorWnd.h>

#include <widgets/QIDialogButtonBox.h>

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace machineprocess {

inline QByteArray fileBytes(const QString &strFile)
{
    QFile file(strFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/** Clicks the manager's Settings button; once the dialog's pages are loaded, edits and closes it. */
inline void clickSettings(QuilSelectorWnd &wnd, const std::function<void(QWidget *)> &onDialog)
{
    QToolButton *pButton = nullptr;
    for (QToolButton *pCandidate : wnd.findChildren<QToolButton *>())
        if (pCandidate->defaultAction() == wnd.vmConfigAction())
            pButton = pCandidate;
    ASSERT_NE(pButton, nullptr);
    ModalResponder responder(
        [&](QWidget *pModal) {
            ASSERT_TRUE(QTest::qWaitFor([] { return !UISettingsSerializer::activeInstance(); }, 20000));
            onDialog(pModal);
        },
        60000);
    QTest::mouseClick(pButton, Qt::LeftButton);
    EXPECT_TRUE(responder.acted() && !responder.timedOut());
}

inline QPushButton *standardButton(QWidget *pDialog, QDialogButtonBox::StandardButton which)
{
    return pDialog->findChild<QIDialogButtonBox *>("m_pButtonBox")->button(which);
}

} // namespace machineprocess

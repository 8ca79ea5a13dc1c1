/*
 * Drives a settings dialog through load, edit and save with the real serializer. execute() blocks
 * while the dialog is open, so the edits and the closing click run from a responder set up
 * beforehand. Load waits just for the current page, while save waits for all pages before it keeps
 * the carrier and looks for an error to report. The accessors find their widgets by object name or
 * type, so they depend on how the dialog builds its form.
 */
#include "settings-harness.h"

#include "modal-responder.h"

#include <settings/QuilSettingsSelector.h>
#include <settings/UISettingsData.h>
#include <settings/UISettingsPage.h>
#include <settings/UISettingsSerializer.h>

#include <messages/QuilProblemReporter.h>

#include <widgets/QIDialogButtonBox.h>
#include <widgets/QILabel.h>
#include <widgets/QuilWarningPane.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

UITestSettingsDialog::UITestSettingsDialog(const QVariant &carrier, QWidget *pParent)
    : UISettingsDialog(pParent)
    , m_carrier(carrier)
{
}

void UITestSettingsDialog::addPage(UISettingsPage *pPage, const QString &strTitle, const QString &strLink)
{
    const int iId = pPage->pageId();
    // The test is isNull(), not isEmpty(): an explicit "" stays as given, while page 2 without a
    // title becomes "Page 2" and its link, when null, "#page2".
    m_titles[iId] = strTitle.isNull() ? QString("Page %1").arg(iId) : strTitle;
    registerPage(":/machine_32px.png", ":/machine_disabled_32px.png", ":/machine_16px.png",
                 ":/machine_disabled_16px.png", iId, strLink.isNull() ? QString("#page%1").arg(iId) : strLink, pPage);
}

void UITestSettingsDialog::finishSetup(int iCategoryId, SettingsDialogType type)
{
    retranslateUi();
    setDialogType(type);
    // loadPages() promotes and awaits the current category, so one has to be selected before the
    // dialog runs.
    m_pCategorySelector->selectCategoryById(iCategoryId);
}

QPushButton *UITestSettingsDialog::button(int iStandardButton) const
{
    return findChild<QIDialogButtonBox *>("m_pButtonBox")->button(QDialogButtonBox::StandardButton(iStandardButton));
}

int UITestSettingsDialog::statusIndex() const
{
    // A QStackedWidget is the parent of its pages, so the progress bar leads to the stack; -1
    // means that its parent is not a stack.
    const auto *pStatus = qobject_cast<QStackedWidget *>(findChild<QProgressBar *>()->parentWidget());
    return pStatus ? pStatus->currentIndex() : -1;
}

QString UITestSettingsDialog::warningLineText() const
{
    const QList<QLabel *> labels = findChild<QuilWarningPane *>()->findChildren<QLabel *>();
    return labels.isEmpty() ? QString() : labels.last()->text();
}

QString UITestSettingsDialog::hintText() const
{
    return findChild<QILabel *>("m_pLbWhatsThis")->text();
}

QString UITestSettingsDialog::titleText() const
{
    return findChild<QLabel *>("m_pLbTitle")->text();
}

void UITestSettingsDialog::loadPages()
{
    UISettingsDialog::loadPages();
    auto *pSerializer = new UISettingsSerializer(this, m_carrier, UISettingsSerializer::Load);
    // The loaded mark hangs on the serializer's destruction, so returning from the one-page wait
    // below does not mean that the whole load is done.
    connect(pSerializer, &QObject::destroyed, this, &UITestSettingsDialog::sltMarkLoaded);
    pSerializer->adoptPages(m_pCategorySelector->categoryPages());
    pSerializer->promotePage(m_pCategorySelector->currentCategoryId());
    pSerializer->start();
    pSerializer->waitForPage(m_pCategorySelector->currentCategoryId());
}

void UITestSettingsDialog::savePages()
{
    UISettingsDialog::savePages();
    auto *pSerializer = new UISettingsSerializer(this, m_carrier, UISettingsSerializer::Save);
    connect(pSerializer, &QObject::destroyed, this, &UITestSettingsDialog::sltMarkSaved);
    pSerializer->adoptPages(m_pCategorySelector->categoryPages());
    pSerializer->start();
    pSerializer->waitForAllPages();
    // Taken after the wait for all pages, so that the carrier holds what their saves left in it.
    m_savedCarrier = pSerializer->carrier();

    if (m_savedCarrier.userType() == UISettingsDataMachine::metaTypeId())
    {
        const UISettingsDataMachine data = m_savedCarrier.value<UISettingsDataMachine>();
        // A recorded failure takes precedence. The wrapper's own result tells just of its latest
        // call, so an earlier error could be hidden behind a later success.
        if (!data.failure.isNull())
            msgCenter().cannotSaveMachineSettings(data.failure.reportOn(data.machine), this);
        else if (data.machine.hasInterface() && !data.machine.succeeded())
            msgCenter().cannotSaveMachineSettings(data.machine, this);
    }
}

void UITestSettingsDialog::retranslateUi()
{
    UISettingsDialog::retranslateUi();
    for (auto it = m_titles.cbegin(); it != m_titles.cend(); ++it)
        m_pCategorySelector->setCategoryText(it.key(), it.value());
    m_pCategorySelector->polishSelector();
}

bool runSettingsDialog(UITestSettingsDialog &dialog, const std::function<void(UITestSettingsDialog &)> &edits,
                       bool fAccept)
{
    ModalResponder responder(
        [&](QWidget *) {
            (void)QTest::qWaitFor([&] { return dialog.loadDone(); }, 10000);
            // Calling an empty std::function throws, so an empty edits argument stands for no
            // edits.
            if (edits)
                edits(dialog);
            QTest::mouseClick(dialog.button(fAccept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        },
        20000);
    dialog.execute();
    return responder.acted() && !responder.timedOut();
}

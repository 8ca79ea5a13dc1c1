// The General page's form: its widgets by object name, built in code.
#pragma once

#include "form-support.h"

#include <widgets/QITabWidget.h>
#include <widgets/QuilFilePathSelectorWidget.h>
#include <widgets/QuilOSTypeSelectorWidget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QVBoxLayout>

namespace Ui {

// Builds the General page's three tabs as plain public widget pointers that the page reads and
// fills directly. setupUi must run once before anything else, because it creates the widgets;
// retranslateUi then sets the texts and can be repeated at a language change. Tabs and texts are
// matched by index, so the order in which setupUi adds the tabs is binding. The widgets belong to
// their Qt parents, and this class deletes nothing.
class UIMachineSettingsGeneral
{
public:
    QHBoxLayout *mLtMain;
    QITabWidget *mTwGeneral;
    QWidget *mTabBasic;
    QVBoxLayout *mLtBasic;
    QuilOSTypeSelectorWidget *mOSTypeSelector;
    // Laid on the OS type selector itself and not beside it, so the name row shares the selector's
    // grid and lines up with its columns.
    QGridLayout *mLtOSTypeSelector;
    QLabel *mLbName;
    QLineEdit *mLeName;
    QWidget *mTabAdvanced;
    QVBoxLayout *mLtAdvanced;
    QWidget *mWtAdvanced;
    QGridLayout *mLtAdvancedItems;
    QLabel *mLbSnapshot;
    QuilFilePathSelectorWidget *mPsSnapshot;
    QLabel *mLbClipboard;
    QComboBox *mCbClipboard;
    QLabel *mLbMedia;
    QCheckBox *mCbSaveMounted;
    QLabel *mLbToolBar;
    QCheckBox *mCbShowToolBar;
    // Meaningful while mCbShowToolBar is checked; setupUi connects the two.
    QCheckBox *mCbToolBarAlignment;
    QWidget *mTabDescription;
    QVBoxLayout *mLtDescription;
    QTextEdit *mTeDescription;

    // Creates the widgets below pPage, which ends up owning them through the parent chain. Texts
    // stay empty here, and object names are set to the field names so that widgets can be found by
    // them.
    void setupUi(QWidget *pPage)
    {
        using machineform::named;
        const auto label = machineform::rowLabel;
        pPage->setObjectName("UIMachineSettingsGeneral");
        pPage->resize(350, 250);
        mLtMain = new QHBoxLayout(pPage);
        mLtMain->setObjectName("mLtMain");
        mTwGeneral = named(new QITabWidget(pPage), "mTwGeneral");
        mLtMain->addWidget(mTwGeneral);

        // Created without a parent; adding the page to the tab widget further down hands it over.
        mTabBasic = named(new QWidget, "mTabBasic");
        mLtBasic = new QVBoxLayout(mTabBasic);
        mLtBasic->setObjectName("mLtBasic");
        mLtBasic->setSpacing(0);
        mOSTypeSelector = named(new QuilOSTypeSelectorWidget(mTabBasic), "mOSTypeSelector");
        mLtOSTypeSelector = new QGridLayout(mOSTypeSelector);
        mLtOSTypeSelector->setObjectName("mLtOSTypeSelector");
        mLtOSTypeSelector->setContentsMargins(0, 0, 0, 0);
        mLbName = label(mOSTypeSelector, "mLbName");
        mLeName = named(new QLineEdit(mOSTypeSelector), "mLeName");
        // The buddy makes the mnemonic in the label's text, such as the N of "&Name:", move the
        // focus to the field.
        mLbName->setBuddy(mLeName);
        mLtOSTypeSelector->addWidget(mLbName, 0, 0);
        // Spans columns 1 and 2, so the field takes the full width beside its label.
        mLtOSTypeSelector->addWidget(mLeName, 0, 1, 1, 2);
        mLtBasic->addWidget(mOSTypeSelector);
        // The stretch takes up the spare height and keeps the rows at the top of the tab.
        mLtBasic->addStretch();
        mTwGeneral->addTab(mTabBasic, QString());

        mTabAdvanced = named(new QWidget, "mTabAdvanced");
        mLtAdvanced = new QVBoxLayout(mTabAdvanced);
        mLtAdvanced->setObjectName("mLtAdvanced");
        mLtAdvanced->setSpacing(0);
        mWtAdvanced = named(new QWidget(mTabAdvanced), "mWtAdvanced");
        mLtAdvancedItems = new QGridLayout(mWtAdvanced);
        mLtAdvancedItems->setObjectName("mLtAdvancedItems");
        mLtAdvancedItems->setContentsMargins(0, 0, 0, 0);
        mLbSnapshot = label(mWtAdvanced, "mLbSnapshot");
        mPsSnapshot = named(new QuilFilePathSelectorWidget(mWtAdvanced), "mPsSnapshot");
        mLbSnapshot->setBuddy(mPsSnapshot);
        mLtAdvancedItems->addWidget(mLbSnapshot, 0, 0);
        mLtAdvancedItems->addWidget(mPsSnapshot, 0, 1, 1, 2);
        mLbClipboard = label(mWtAdvanced, "mLbClipboard");
        mCbClipboard = named(new QComboBox(mWtAdvanced), "mCbClipboard");
        mLbClipboard->setBuddy(mCbClipboard);
        mLtAdvancedItems->addWidget(mLbClipboard, 1, 0);
        mLtAdvancedItems->addWidget(mCbClipboard, 1, 1);
        // Column 2 takes the spare width. The snapshot path spans it and grows, while the
        // clipboard list in column 1 keeps its natural width.
        mLtAdvancedItems->setColumnStretch(2, 1);
        mLbMedia = label(mWtAdvanced, "mLbMedia");
        mCbSaveMounted = named(new QCheckBox(mWtAdvanced), "mCbSaveMounted");
        mCbSaveMounted->setChecked(true);
        mLtAdvancedItems->addWidget(mLbMedia, 2, 0);
        mLtAdvancedItems->addWidget(mCbSaveMounted, 2, 1);
        mLbToolBar = label(mWtAdvanced, "mLbToolBar");
        mCbShowToolBar = named(new QCheckBox(mWtAdvanced), "mCbShowToolBar");
        // Checked before the connection below exists, so no signal is sent. That is consistent, as
        // the alignment box starts out enabled.
        mCbShowToolBar->setChecked(true);
        mLtAdvancedItems->addWidget(mLbToolBar, 3, 0);
        mLtAdvancedItems->addWidget(mCbShowToolBar, 3, 1);
        mCbToolBarAlignment = named(new QCheckBox(mWtAdvanced), "mCbToolBarAlignment");
        mLtAdvancedItems->addWidget(mCbToolBarAlignment, 4, 1);
        mLtAdvanced->addWidget(mWtAdvanced);
        mLtAdvanced->addStretch();
        mTwGeneral->addTab(mTabAdvanced, QString());

        mTabDescription = named(new QWidget, "mTabDescription");
        mLtDescription = new QVBoxLayout(mTabDescription);
        mLtDescription->setObjectName("mLtDescription");
        mLtDescription->setSpacing(0);
        mTeDescription = named(new QTextEdit(mTabDescription), "mTeDescription");
        // Pasted formatting is dropped, in line with the page, which loads and stores the
        // description as plain text.
        mTeDescription->setAcceptRichText(false);
        mLtDescription->addWidget(mTeDescription);
        mTwGeneral->addTab(mTabDescription, QString());
        mTwGeneral->setCurrentIndex(0);

        // Reacts to toggles alone and knows nothing of the dialog type, so the page sets the
        // enabled state again in adjustToDialogType.
        QObject::connect(mCbShowToolBar, &QCheckBox::toggled, mCbToolBarAlignment, &QWidget::setEnabled);
    }

    // Sets texts and help without creating anything, which is why it can be called again. The
    // clipboard items and the snapshot field's help are left to the page's own retranslateUi.
    void retranslateUi(QWidget *)
    {
        mLbName->setText(tr("&Name:"));
        mLeName->setWhatsThis(tr("Displays the name of the virtual machine."));
        // Index 0 is the first tab added in setupUi; 1 and 2 below follow the same order, so a tab
        // inserted there shifts these numbers.
        mTwGeneral->setTabText(0, tr("&Basic"));
        mLbSnapshot->setText(tr("S&napshot Folder:"));
        mLbClipboard->setText(tr("&Shared Clipboard:"));
        mCbClipboard->setWhatsThis(tr("Selects which clipboard data will be copied between the guest and the host "
                                      "OS. This feature requires Guest Software to be installed in the guest OS."));
        mLbMedia->setText(tr("Removable Media:"));
        mCbSaveMounted->setText(tr("&Remember Runtime Changes"));
        mCbSaveMounted->setWhatsThis(tr("If checked, any change to mounted CD/DVD or Floppy media performed during "
                                        "machine execution will be saved in the settings file in order to preserve "
                                        "the configuration of mounted media between runs."));
        mLbToolBar->setText(tr("Mini ToolBar:"));
        mCbShowToolBar->setText(tr("Show In &Fullscreen/Seamless"));
        mCbShowToolBar->setWhatsThis(tr("If checked, show the Mini ToolBar in Fullscreen and Seamless modes."));
        mCbToolBarAlignment->setText(tr("Show At &Top Of Screen"));
        mCbToolBarAlignment->setWhatsThis(tr("If checked, show the Mini ToolBar at the top of the screen, rather "
                                             "than in its default position at the bottom of the screen."));
        mTwGeneral->setTabText(1, tr("&Advanced"));
        mTeDescription->setWhatsThis(tr("Displays the description of the virtual machine. The description field is "
                                        "useful for commenting on configuration details of the installed guest OS."));
        mTwGeneral->setTabText(2, tr("&Description"));
    }

private:
    // The class is no QObject and inherits no tr(). The context given here is the page's name, so
    // form and page share one set of translations.
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsGeneral", pszText); }
};

} // namespace Ui

// The General page of the global preferences.
#include <settings/global/UIGlobalSettingsGeneral.h>

#include <globals/QuilGlobal.h>

#include <widgets/QuilFilePathSelectorWidget.h>

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>

namespace {

// The line is owned by pParent, so the caller only has to place it in the layout.
QFrame *generalSeparator(QWidget *pParent, const char *pszName)
{
    auto *pLine = new QFrame(pParent);
    pLine->setObjectName(QLatin1String(pszName));
    pLine->setFrameShape(QFrame::HLine);
    pLine->setFrameShadow(QFrame::Sunken);
    return pLine;
}

} // namespace

UIGlobalSettingsGeneral::UIGlobalSettingsGeneral()
{
    setObjectName(QStringLiteral("UIGlobalSettingsGeneral"));
    resize(400, 200);
    auto *pLayout = new QGridLayout(this);
    pLayout->setObjectName(QStringLiteral("gridLayout"));
    pLayout->setContentsMargins(0, 0, 0, 0);

    m_pMachineFolderLabel = new QLabel(this);
    m_pMachineFolderLabel->setObjectName(QStringLiteral("m_pMachineFolderLabel"));
    m_pMachineFolderLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pMachineFolderSelector = new QuilFilePathSelectorWidget(this);
    m_pMachineFolderSelector->setObjectName(QStringLiteral("m_pMachineFolderSelector"));
    m_pMachineFolderSelector->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    // The buddy makes the label's mnemonic, Alt+M in the English text, move the focus to the
    // selector.
    m_pMachineFolderLabel->setBuddy(m_pMachineFolderSelector);
    pLayout->addWidget(m_pMachineFolderLabel, 0, 0, 1, 2);
    pLayout->addWidget(m_pMachineFolderSelector, 0, 2);
    pLayout->addWidget(generalSeparator(this, "m_pLineSeparator1"), 1, 0, 1, 3);

    m_pQRDPLibLabel = new QLabel(this);
    m_pQRDPLibLabel->setObjectName(QStringLiteral("m_pQRDPLibLabel"));
    m_pQRDPLibLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pQRDPLibNameSelector = new QuilFilePathSelectorWidget(this);
    m_pQRDPLibNameSelector->setObjectName(QStringLiteral("m_pQRDPLibNameSelector"));
    m_pQRDPLibNameSelector->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    m_pQRDPLibLabel->setBuddy(m_pQRDPLibNameSelector);
    pLayout->addWidget(m_pQRDPLibLabel, 2, 0, 1, 2);
    pLayout->addWidget(m_pQRDPLibNameSelector, 2, 2);
    m_pLineSeparator2 = generalSeparator(this, "m_pLineSeparator2");
    pLayout->addWidget(m_pLineSeparator2, 3, 0, 1, 3);

    // The array holds the addresses of the member pointers, so the loop below can assign the
    // members themselves. The order must match apszBoxNames, since the same index picks the
    // pointer and its object name.
    QCheckBox **const apBoxes[] = {&m_pEnableTrayIconCheckbox, &m_pEnablePresentationModeCheckbox,
                                   &m_pDisableHostScreenSaverCheckbox};
    const char *const apszBoxNames[] = {"m_pEnableTrayIconCheckbox", "m_pEnablePresentationModeCheckbox",
                                        "m_pDisableHostScreenSaverCheckbox"};
    for (int i = 0; i < 3; ++i)
    {
        auto *pSpacer = new QWidget(this);
        pSpacer->setObjectName(QStringLiteral("m_pSpacerWidget%1").arg(i + 1));
        pSpacer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
        pSpacer->setMinimumWidth(34);
        *apBoxes[i] = new QCheckBox(this);
        (*apBoxes[i])->setObjectName(QLatin1String(apszBoxNames[i]));
        // Box i goes to row 4 + i, so the three take rows 4, 5 and 6 and the stretching spacer in
        // row 7 stays below them. The fixed spacer in column 0 indents each box.
        pLayout->addWidget(pSpacer, 4 + i, 0);
        pLayout->addWidget(*apBoxes[i], 4 + i, 1, 1, 2);
        /* The three GUI options are not offered on this host. */
        pSpacer->hide();
        (*apBoxes[i])->hide();
    }
    // isHidden() is true only for a widget that was hidden explicitly. isVisible() would not do
    // here: it is false for every child until the page itself is shown. The separator goes when no
    // box is left beneath it.
    if (m_pEnableTrayIconCheckbox->isHidden() && m_pEnablePresentationModeCheckbox->isHidden()
        && m_pDisableHostScreenSaverCheckbox->isHidden())
        m_pLineSeparator2->hide();
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 7, 0, 1, 3);

    const QString strHome = QuilGlobal::instance().quillstone().GetHomeFolder();
    m_pMachineFolderSelector->setHomeDir(strHome);
    m_pQRDPLibNameSelector->setHomeDir(strHome);
    // Only the library selector is switched to choosing an existing file; the machine folder
    // selector keeps its default mode.
    m_pQRDPLibNameSelector->setMode(QuilPathChooser::OpenFile);

    // Must stay last: it sets texts on every label, selector and check box, including the hidden
    // boxes, so all of them have to exist by now.
    retranslateUi();
}

void UIGlobalSettingsGeneral::retranslateUi()
{
    m_pMachineFolderLabel->setText(tr("Default &Machine Folder:"));
    m_pQRDPLibLabel->setText(tr("Q&RDP Authentication Library:"));
    m_pEnableTrayIconCheckbox->setText(tr("&Show System Tray Icon"));
    m_pEnableTrayIconCheckbox->setWhatsThis(
        tr("When checked, the application will provide an icon with the context menu in the system tray."));
    m_pEnablePresentationModeCheckbox->setText(tr("&Auto show Dock and Menubar in fullscreen"));
    m_pDisableHostScreenSaverCheckbox->setText(tr("Disable Host &ScreenSaver"));
    m_pDisableHostScreenSaverCheckbox->setWhatsThis(
        tr("When checked, the host screen saver will be disabled whenever a virtual machine is running."));
    m_pMachineFolderSelector->setWhatsThis(
        tr("Displays the path to the default virtual machine folder. This folder is used, if not explicitly specified "
           "otherwise, when creating new virtual machines."));
    m_pQRDPLibNameSelector->setWhatsThis(
        tr("Displays the path to the library that provides authentication for Remote Display (QRDP) clients."));
}

void UIGlobalSettingsGeneral::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    // The two paths come from the system properties and the two flags from the GUI settings, so
    // this page draws on both halves of the carried data and writes back to both in
    // saveFromCache().
    m_cache.defaultMachineFolder = m_systemProperties.GetDefaultMachineFolder();
    m_cache.qrdeAuthLibrary = m_systemProperties.GetQRDEAuthLibrary();
    m_cache.trayIconEnabled = m_guiSettings.trayIconEnabled();
    m_cache.hostScreenSaverDisabled = m_guiSettings.hostScreenSaverDisabled();
    packToVariant(data);
}

void UIGlobalSettingsGeneral::fetchFromCache()
{
    m_pMachineFolderSelector->setPath(m_cache.defaultMachineFolder);
    m_pQRDPLibNameSelector->setPath(m_cache.qrdeAuthLibrary);
    // The boxes are filled although they are hidden, because storeToCache() reads them back.
    // Without this a save would replace the stored options with the unchecked default.
    m_pEnableTrayIconCheckbox->setChecked(m_cache.trayIconEnabled);
    m_pDisableHostScreenSaverCheckbox->setChecked(m_cache.hostScreenSaverDisabled);
}

void UIGlobalSettingsGeneral::storeToCache()
{
    m_cache.defaultMachineFolder = m_pMachineFolderSelector->path();
    m_cache.qrdeAuthLibrary = m_pQRDPLibNameSelector->path();
    m_cache.trayIconEnabled = m_pEnableTrayIconCheckbox->isChecked();
    m_cache.hostScreenSaverDisabled = m_pDisableHostScreenSaverCheckbox->isChecked();
    // The modified flags are copied along with the values, because saveFromCache() runs on the
    // serializer thread, where widgets must not be touched. Everything it needs has to be in plain
    // members by then.
    m_fMachineFolderModified = m_pMachineFolderSelector->isModified();
    m_fQRDPLibModified = m_pQRDPLibNameSelector->isModified();
}

void UIGlobalSettingsGeneral::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    /* A path the user did not touch is never written; a failed write skips the next one. */
    if (m_systemProperties.succeeded() && m_fMachineFolderModified)
    {
        m_systemProperties.SetDefaultMachineFolder(m_cache.defaultMachineFolder);
        checkCall(m_systemProperties, QStringLiteral("SetDefaultMachineFolder"));
    }
    if (m_systemProperties.succeeded() && m_fQRDPLibModified)
    {
        m_systemProperties.SetQRDEAuthLibrary(m_cache.qrdeAuthLibrary);
        checkCall(m_systemProperties, QStringLiteral("SetQRDEAuthLibrary"));
    }
    // These only change the carried copy of the GUI settings. The dialog applies that copy after
    // all pages are done, and drops it when the save failed.
    m_guiSettings.setTrayIconEnabled(m_cache.trayIconEnabled);
    m_guiSettings.setHostScreenSaverDisabled(m_cache.hostScreenSaverDisabled);
    packToVariant(data);
}

void UIGlobalSettingsGeneral::chainTabOrderAfter(QWidget *pWidget)
{
    // Each call places its second widget after its first, so every link has to start where the
    // previous one ended. Hidden boxes stay in the chain and are skipped when the user presses
    // Tab.
    setTabOrder(pWidget, m_pMachineFolderSelector);
    setTabOrder(m_pMachineFolderSelector, m_pQRDPLibNameSelector);
    setTabOrder(m_pQRDPLibNameSelector, m_pEnableTrayIconCheckbox);
    setTabOrder(m_pEnableTrayIconCheckbox, m_pEnablePresentationModeCheckbox);
    setTabOrder(m_pEnablePresentationModeCheckbox, m_pDisableHostScreenSaverCheckbox);
}

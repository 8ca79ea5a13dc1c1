// The Input page of the global preferences.
#include <settings/global/UIGlobalSettingsInput.h>

#include <widgets/UIHelpButton.h>
#include <widgets/UIHotKeyEditor.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QShortcut>
#include <QSpacerItem>

UIGlobalSettingsInput::UIGlobalSettingsInput()
{
    setObjectName(QStringLiteral("UIGlobalSettingsInput"));
    resize(300, 100);
    auto *pLayout = new QGridLayout(this);
    pLayout->setObjectName(QStringLiteral("gridLayout"));
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 0);
    m_pHostKeyLabel = new QLabel(this);
    m_pHostKeyLabel->setObjectName(QStringLiteral("m_pHostKeyLabel"));
    m_pHostKeyEditor = new UIHotKeyEditor(this);
    m_pHostKeyEditor->setObjectName(QStringLiteral("m_pHostKeyEditor"));
    m_pHostKeyEditor->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    m_pHostKeyLabel->setBuddy(m_pHostKeyEditor);
    m_pResetHostCombinationButton = new UIResetButton(this);
    m_pResetHostCombinationButton->setObjectName(QStringLiteral("m_pResetHostCombinationButton"));
    m_pResetHostCombinationButton->setFocusPolicy(Qt::StrongFocus);
    m_pEnableAutoGrabCheckbox = new QCheckBox(this);
    m_pEnableAutoGrabCheckbox->setObjectName(QStringLiteral("m_pEnableAutoGrabCheckbox"));
    pLayout->addWidget(m_pHostKeyLabel, 0, 1);
    pLayout->addWidget(m_pHostKeyEditor, 0, 2);
    pLayout->addWidget(m_pResetHostCombinationButton, 0, 3);
    pLayout->addWidget(m_pEnableAutoGrabCheckbox, 1, 2, 1, 2);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0, 1, 4);
    connect(m_pResetHostCombinationButton, &UIResetButton::clicked, m_pHostKeyEditor, &UIHotKeyEditor::sltClear);

    /* Escape belongs to the dialog (it cancels); Delete and Backspace reset the combination. */
    m_pResetHostCombinationButton->setShortcut(QKeySequence());
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace})
    {
        auto *pShortcut = new QShortcut(QKeySequence(key), m_pResetHostCombinationButton);
        pShortcut->setContext(Qt::WindowShortcut);
        connect(pShortcut, &QShortcut::activated, m_pResetHostCombinationButton,
                [pButton = m_pResetHostCombinationButton] { pButton->animateClick(); });
    }

    retranslateUi();
}

void UIGlobalSettingsInput::retranslateUi()
{
    m_pHostKeyLabel->setText(tr("Host &Key:"));
    m_pHostKeyEditor->setWhatsThis(
        tr("Displays the key used as a Host Key in the VM window. Activate the entry field and press a new Host Key. "
           "Note that alphanumeric, cursor movement and editing keys cannot be used."));
    m_pResetHostCombinationButton->setToolTip(tr("Reset host combination"));
    m_pResetHostCombinationButton->setWhatsThis(
        tr("Resets the key combination used as the host combination in the VM window."));
    m_pEnableAutoGrabCheckbox->setText(tr("&Auto Capture Keyboard"));
    m_pEnableAutoGrabCheckbox->setWhatsThis(
        tr("When checked, the keyboard is automatically captured every time the VM window is activated. When the "
           "keyboard is captured, all keystrokes (including system ones like Alt-Tab) are directed to the VM."));
}

void UIGlobalSettingsInput::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    m_cache.hostCombination = m_guiSettings.hostCombo();
    m_cache.autoCapture = m_guiSettings.autoCapture();
    packToVariant(data);
}

void UIGlobalSettingsInput::fetchFromCache()
{
    m_pHostKeyEditor->setCombo(m_cache.hostCombination);
    m_pEnableAutoGrabCheckbox->setChecked(m_cache.autoCapture);
}

void UIGlobalSettingsInput::storeToCache()
{
    m_cache.hostCombination = m_pHostKeyEditor->combo();
    m_cache.autoCapture = m_pEnableAutoGrabCheckbox->isChecked();
}

void UIGlobalSettingsInput::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    /* The settings keep their old combination when they refuse the text. */
    m_guiSettings.setHostCombo(m_cache.hostCombination);
    m_guiSettings.setAutoCapture(m_cache.autoCapture);
    packToVariant(data);
}

void UIGlobalSettingsInput::chainTabOrderAfter(QWidget *pWidget)
{
    setTabOrder(pWidget, m_pHostKeyEditor);
    setTabOrder(m_pHostKeyEditor, m_pResetHostCombinationButton);
    setTabOrder(m_pResetHostCombinationButton, m_pEnableAutoGrabCheckbox);
}

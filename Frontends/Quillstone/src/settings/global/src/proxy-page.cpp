// The Proxy page of the global preferences.
#include <settings/global/UIGlobalSettingsProxy.h>

#include <widgets/QILineEdit.h>
#include <widgets/QIWidgetValidator.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegExpValidator>
#include <QSpacerItem>

namespace {

/** A label with its editor as buddy; the editor accepts only what the expression allows. */
QILineEdit *proxyEditor(QWidget *pParent, QLabel *&pLabel, const char *pszLabel, const char *pszEditor,
                        const char *pszPattern)
{
    pLabel = new QLabel(pParent);
    pLabel->setObjectName(QLatin1String(pszLabel));
    auto *pEditor = new QILineEdit(pParent);
    pEditor->setObjectName(QLatin1String(pszEditor));
    pEditor->setValidator(new QRegExpValidator(QRegExp(QLatin1String(pszPattern)), pEditor));
    pLabel->setBuddy(pEditor);
    return pEditor;
}

} // namespace

UIGlobalSettingsProxy::UIGlobalSettingsProxy()
{
    setObjectName(QStringLiteral("UIGlobalSettingsProxy"));
    auto *pLayout = new QGridLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    m_pProxyCheckbox = new QCheckBox(this);
    m_pProxyCheckbox->setObjectName(QStringLiteral("m_pProxyCheckbox"));
    pLayout->addWidget(m_pProxyCheckbox, 0, 1, 1, 4);
    pLayout->addItem(new QSpacerItem(16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 1);

    /* Host and user are fields of the comma-joined proxy text: a comma in them would shift every
     * later field, so they take none. The password is stored protected and may hold one. */
    m_pHostEditor = proxyEditor(this, m_pHostLabel, "m_pHostLabel", "m_pHostEditor", "[^\\s,]+");
    m_pPortEditor = proxyEditor(this, m_pPortLabel, "m_pPortLabel", "m_pPortEditor", "\\d+");
    m_pPortEditor->setFixedWidthByText(QStringLiteral("000000"));
    auto *pHostLine = new QHBoxLayout;
    pHostLine->setObjectName(QStringLiteral("hboxLayout"));
    pHostLine->addWidget(m_pHostLabel);
    pHostLine->addWidget(m_pHostEditor);
    pHostLine->addWidget(m_pPortLabel);
    pHostLine->addWidget(m_pPortEditor);
    pLayout->addLayout(pHostLine, 1, 2, 1, 3);

    m_pAuthCheckbox = new QCheckBox(this);
    m_pAuthCheckbox->setObjectName(QStringLiteral("m_pAuthCheckbox"));
    pLayout->addWidget(m_pAuthCheckbox, 2, 2, 1, 3);
    pLayout->addItem(new QSpacerItem(16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 3, 2);
    m_pLoginEditor = proxyEditor(this, m_pLoginLabel, "m_pLoginLabel", "m_pLoginEditor", "[^\\s,]+");
    m_pPasswordEditor = proxyEditor(this, m_pPasswordLabel, "m_pPasswordLabel", "m_pPasswordEditor", "\\S+");
    m_pPasswordEditor->setEchoMode(QLineEdit::Password);
    pLayout->addWidget(m_pLoginLabel, 3, 3);
    pLayout->addWidget(m_pLoginEditor, 3, 4);
    pLayout->addWidget(m_pPasswordLabel, 4, 3);
    pLayout->addWidget(m_pPasswordEditor, 4, 4);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0, 1, 5);

    connect(m_pProxyCheckbox, &QCheckBox::stateChanged, this, &UIGlobalSettingsProxy::sltProxyToggled);
    connect(m_pAuthCheckbox, &QCheckBox::stateChanged, this, &UIGlobalSettingsProxy::sltAuthToggled);

    retranslateUi();
}

void UIGlobalSettingsProxy::retranslateUi()
{
    m_pProxyCheckbox->setText(tr("&Enable proxy"));
    m_pProxyCheckbox->setWhatsThis(
        tr("When checked, Quillstone will use the proxy settings supplied for tasks like downloading Guest Software "
           "from the network or checking for updates."));
    m_pHostLabel->setText(tr("Ho&st:"));
    m_pHostEditor->setWhatsThis(tr("Changes the proxy host."));
    m_pPortLabel->setText(tr("&Port:"));
    m_pPortEditor->setWhatsThis(tr("Changes the proxy port."));
    m_pAuthCheckbox->setText(tr("&Use authentication"));
    m_pAuthCheckbox->setWhatsThis(tr("When checked the authentication supplied will be used with the proxy server."));
    m_pLoginLabel->setText(tr("User &name:"));
    m_pLoginEditor->setWhatsThis(tr("Changes the user name used for authentication."));
    m_pPasswordLabel->setText(tr("Pass&word:"));
    m_pPasswordEditor->setWhatsThis(tr("Changes the password used for authentication."));
}

void UIGlobalSettingsProxy::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    m_cache = UIGlobalProxyCache(m_guiSettings.proxySettings());
    packToVariant(data);
}

void UIGlobalSettingsProxy::fetchFromCache()
{
    m_pProxyCheckbox->setChecked(m_cache.proxyEnabled());
    m_pHostEditor->setText(m_cache.proxyHost());
    m_pPortEditor->setText(m_cache.proxyPort());
    m_pAuthCheckbox->setChecked(m_cache.authEnabled());
    m_pLoginEditor->setText(m_cache.authUser());
    m_pPasswordEditor->setText(m_cache.authPassword());
    /* A stored password that does not read back is shown as none; left empty it stays stored. */
    const bool fRefused = m_cache.passwordRefused();
    m_pPasswordEditor->setValidator(
        new QRegExpValidator(QRegExp(QLatin1String(fRefused ? "\\S*" : "\\S+")), m_pPasswordEditor));
    m_pPasswordEditor->setPlaceholderText(fRefused ? tr("stored, cannot be read: enter it again") : QString());
    sltProxyToggled();
}

void UIGlobalSettingsProxy::storeToCache()
{
    m_cache.setProxyEnabled(m_pProxyCheckbox->isChecked());
    m_cache.setProxyHost(m_pHostEditor->text());
    m_cache.setProxyPort(m_pPortEditor->text());
    m_cache.setAuthEnabled(m_pAuthCheckbox->isChecked());
    m_cache.setAuthUser(m_pLoginEditor->text());
    m_cache.setAuthPassword(m_pPasswordEditor->text());
}

void UIGlobalSettingsProxy::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    QString strText;
    /* Never the password in the clear: without protection the stored text stays as it was. */
    if (m_cache.toSettingsText(strText))
        m_guiSettings.setProxySettings(strText);
    else
        setFailed(true);
    packToVariant(data);
}

void UIGlobalSettingsProxy::attachValidator(QIWidgetValidator *pValidator)
{
    m_pValidator = pValidator;
}

void UIGlobalSettingsProxy::chainTabOrderAfter(QWidget *pWidget)
{
    setTabOrder(pWidget, m_pProxyCheckbox);
    setTabOrder(m_pProxyCheckbox, m_pHostEditor);
    setTabOrder(m_pHostEditor, m_pPortEditor);
    setTabOrder(m_pPortEditor, m_pAuthCheckbox);
    setTabOrder(m_pAuthCheckbox, m_pLoginEditor);
    setTabOrder(m_pLoginEditor, m_pPasswordEditor);
}

void UIGlobalSettingsProxy::sltProxyToggled()
{
    const bool fProxy = m_pProxyCheckbox->isChecked();
    for (QWidget *pWidget : std::initializer_list<QWidget *>{m_pHostLabel, m_pHostEditor, m_pPortLabel, m_pPortEditor,
                                                             m_pAuthCheckbox})
        pWidget->setEnabled(fProxy);
    sltAuthToggled();
}

void UIGlobalSettingsProxy::sltAuthToggled()
{
    const bool fAuth = m_pProxyCheckbox->isChecked() && m_pAuthCheckbox->isChecked();
    for (QWidget *pWidget : std::initializer_list<QWidget *>{m_pLoginLabel, m_pLoginEditor, m_pPasswordLabel,
                                                             m_pPasswordEditor})
        pWidget->setEnabled(fAuth);
    if (m_pValidator)
        m_pValidator->revalidate();
}

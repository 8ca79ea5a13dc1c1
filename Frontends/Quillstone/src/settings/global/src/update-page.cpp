// The Update page of the global preferences.
#include <settings/global/UIGlobalSettingsUpdate.h>

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>

#include <net/UpdateCheckData.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>

namespace {

QLabel *updateLabel(QWidget *pParent, const char *pszName)
{
    auto *pLabel = new QLabel(pParent);
    pLabel->setObjectName(QLatin1String(pszName));
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return pLabel;
}

} // namespace

UIGlobalSettingsUpdate::UIGlobalSettingsUpdate()
{
    setObjectName(QStringLiteral("UIGlobalSettingsUpdate"));
    resize(300, 150);
    auto *pLayout = new QGridLayout(this);
    pLayout->setObjectName(QStringLiteral("gridLayout"));
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 0);
    m_pEnableUpdateCheckbox = new QCheckBox(this);
    m_pEnableUpdateCheckbox->setObjectName(QStringLiteral("m_pEnableUpdateCheckbox"));
    m_pEnableUpdateCheckbox->setChecked(true);
    pLayout->addWidget(m_pEnableUpdateCheckbox, 0, 1, 1, 4);
    pLayout->addItem(new QSpacerItem(16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 1, 2, 1);
    m_pUpdatePeriodLabel = updateLabel(this, "m_pUpdatePeriodLabel");
    m_pUpdatePeriodCombo = new QComboBox(this);
    m_pUpdatePeriodCombo->setObjectName(QStringLiteral("m_pUpdatePeriodCombo"));
    m_pUpdatePeriodLabel->setBuddy(m_pUpdatePeriodCombo);
    pLayout->addWidget(m_pUpdatePeriodLabel, 1, 2);
    pLayout->addWidget(m_pUpdatePeriodCombo, 1, 3);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 4);
    m_pUpdateDateLabel = updateLabel(this, "m_pUpdateDateLabel");
    m_pUpdateDateText = new QLabel(this);
    m_pUpdateDateText->setObjectName(QStringLiteral("m_pUpdateDateText"));
    m_pUpdateDateText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pLayout->addWidget(m_pUpdateDateLabel, 2, 2);
    pLayout->addWidget(m_pUpdateDateText, 2, 3, 1, 2);
    m_pUpdateFilterLabel = updateLabel(this, "m_pUpdateFilterLabel");
    pLayout->addWidget(m_pUpdateFilterLabel, 3, 2);
    QRadioButton **const apRadios[] = {&m_pUpdateFilterStableRadio, &m_pUpdateFilterEveryRadio, &m_pUpdateFilterBetasRadio};
    const char *const apszRadioNames[] = {"m_pUpdateFilterStableRadio", "m_pUpdateFilterEveryRadio",
                                          "m_pUpdateFilterBetasRadio"};
    for (int i = 0; i < 3; ++i)
    {
        *apRadios[i] = new QRadioButton(this);
        (*apRadios[i])->setObjectName(QLatin1String(apszRadioNames[i]));
        pLayout->addWidget(*apRadios[i], 3 + i, 3, 1, 2);
        connect(*apRadios[i], &QRadioButton::toggled, this, &UIGlobalSettingsUpdate::sltBranchToggled);
    }
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 1, 1, 4);

    connect(m_pEnableUpdateCheckbox, &QCheckBox::toggled, this, &UIGlobalSettingsUpdate::sltUpdaterToggled);
    connect(m_pUpdatePeriodCombo, QOverload<int>::of(&QComboBox::activated), this,
            &UIGlobalSettingsUpdate::sltPeriodActivated);

    retranslateUi();
}

void UIGlobalSettingsUpdate::retranslateUi()
{
    m_pEnableUpdateCheckbox->setText(tr("&Check for updates"));
    m_pEnableUpdateCheckbox->setWhatsThis(
        tr("When checked, the application will periodically connect to the Quillstone website and check whether a new "
           "Quillstone version is available."));
    m_pUpdatePeriodLabel->setText(tr("&Once per:"));
    m_pUpdatePeriodCombo->setWhatsThis(
        tr("Specifies how often the new version check should be performed. Note that if you want to completely "
           "disable this check, just clear the above check box."));
    m_pUpdateDateLabel->setText(tr("Next Check:"));
    m_pUpdateFilterLabel->setText(tr("Check for:"));
    m_pUpdateFilterStableRadio->setText(tr("&Stable release versions"));
    m_pUpdateFilterStableRadio->setWhatsThis(
        tr("<p>Choose this if you only wish to be notified about stable updates to Quillstone.</p>"));
    m_pUpdateFilterEveryRadio->setText(tr("&All new releases"));
    m_pUpdateFilterEveryRadio->setWhatsThis(
        tr("<p>Choose this if you wish to be notified about all new Quillstone releases.</p>"));
    m_pUpdateFilterBetasRadio->setText(tr("All new releases and &pre-releases"));
    m_pUpdateFilterBetasRadio->setWhatsThis(tr("<p>Choose this to be notified about all new Quillstone releases and "
                                               "pre-release versions of Quillstone.</p>"));

    /* The period texts in the current language, keeping the choice. */
    const int iCurrent = m_pUpdatePeriodCombo->currentIndex();
    m_pUpdatePeriodCombo->clear();
    UpdateCheckData::populate();
    for (const UpdateCheckPeriodEntry &entry : UpdateCheckData::list())
        m_pUpdatePeriodCombo->addItem(entry.text);
    m_pUpdatePeriodCombo->setCurrentIndex(iCurrent == -1 ? 0 : iCurrent);
}

void UIGlobalSettingsUpdate::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    const UpdateCheckData schedule(QuilGlobal::instance().quillstone().GetExtraData(QLatin1String(QuilDefs::GUI_UpdateDate)));
    m_cache.checkEnabled = !schedule.isNoNeedToCheck();
    m_cache.periodIndex = schedule.periodIndex();
    m_cache.branchIndex = schedule.branchIndex();
    m_cache.nextCheckText = schedule.date();
    packToVariant(data);
}

void UIGlobalSettingsUpdate::fetchFromCache()
{
    m_pEnableUpdateCheckbox->setChecked(m_cache.checkEnabled);
    if (m_pEnableUpdateCheckbox->isChecked())
    {
        m_pUpdatePeriodCombo->setCurrentIndex(m_cache.periodIndex);
        QRadioButton *const pRadio = m_cache.branchIndex == 2   ? m_pUpdateFilterBetasRadio
                                     : m_cache.branchIndex == 1 ? m_pUpdateFilterEveryRadio
                                                                : m_pUpdateFilterStableRadio;
        pRadio->setChecked(true);
    }
    m_pUpdateDateText->setText(m_cache.nextCheckText);
    m_fChanged = false;
}

void UIGlobalSettingsUpdate::storeToCache()
{
    m_cache.periodIndex = selectedPeriodIndex();
    m_cache.branchIndex = selectedBranchIndex();
}

void UIGlobalSettingsUpdate::saveFromCache(QVariant &data)
{
    /* An untouched schedule keeps its stored next check date. */
    if (!m_fChanged)
        return;
    unpackFromVariant(data);
    CQuillstone root = QuilGlobal::instance().quillstone();
    root.SetExtraData(QLatin1String(QuilDefs::GUI_UpdateDate), UpdateCheckData(m_cache.periodIndex, m_cache.branchIndex).data());
    checkCall(root, QStringLiteral("SetExtraData"));
    packToVariant(data);
}

void UIGlobalSettingsUpdate::chainTabOrderAfter(QWidget *pWidget)
{
    setTabOrder(pWidget, m_pEnableUpdateCheckbox);
    setTabOrder(m_pEnableUpdateCheckbox, m_pUpdatePeriodCombo);
    setTabOrder(m_pUpdatePeriodCombo, m_pUpdateFilterStableRadio);
    setTabOrder(m_pUpdateFilterStableRadio, m_pUpdateFilterEveryRadio);
    setTabOrder(m_pUpdateFilterEveryRadio, m_pUpdateFilterBetasRadio);
}

void UIGlobalSettingsUpdate::sltUpdaterToggled(bool fEnabled)
{
    for (QWidget *pWidget : std::initializer_list<QWidget *>{
             m_pUpdatePeriodLabel, m_pUpdatePeriodCombo, m_pUpdateDateLabel, m_pUpdateDateText, m_pUpdateFilterLabel,
             m_pUpdateFilterStableRadio, m_pUpdateFilterEveryRadio, m_pUpdateFilterBetasRadio})
        pWidget->setEnabled(fEnabled);
    for (QRadioButton *pRadio : {m_pUpdateFilterStableRadio, m_pUpdateFilterEveryRadio, m_pUpdateFilterBetasRadio})
        pRadio->setAutoExclusive(fEnabled);
    sltPeriodActivated();
    /* The branch is remembered while the check is off, so that switching it on restores it. */
    if (!fEnabled)
        m_pLastChosenRadio = m_pUpdateFilterBetasRadio->isChecked()   ? m_pUpdateFilterBetasRadio
                             : m_pUpdateFilterEveryRadio->isChecked() ? m_pUpdateFilterEveryRadio
                                                                      : m_pUpdateFilterStableRadio;
    if (m_pLastChosenRadio)
        m_pLastChosenRadio->setChecked(fEnabled);
}

void UIGlobalSettingsUpdate::sltPeriodActivated()
{
    m_pUpdateDateText->setText(UpdateCheckData(selectedPeriodIndex(), selectedBranchIndex()).date());
    m_fChanged = true;
}

void UIGlobalSettingsUpdate::sltBranchToggled()
{
    m_fChanged = true;
}

int UIGlobalSettingsUpdate::selectedPeriodIndex() const
{
    if (!m_pEnableUpdateCheckbox->isChecked())
        return UpdateCheckData::PeriodNever;
    const int iIndex = m_pUpdatePeriodCombo->currentIndex();
    return iIndex == -1 ? 0 : iIndex;
}

int UIGlobalSettingsUpdate::selectedBranchIndex() const
{
    if (m_pUpdateFilterBetasRadio->isChecked())
        return UpdateCheckData::BranchWithBetas;
    if (m_pUpdateFilterEveryRadio->isChecked())
        return UpdateCheckData::BranchAllRelease;
    return UpdateCheckData::BranchStable;
}

// The exclusiveness manager of option buttons.
#include <wizards/UIExclusivenessManager.h>

#include <QCheckBox>
#include <QRadioButton>

UIExclusivenessManager::UIExclusivenessManager(QObject *pParent)
    : QObject(pParent)
{
}

void UIExclusivenessManager::addButton(QAbstractButton *pButton, const QVariant &data)
{
    if (auto *pRadio = qobject_cast<QRadioButton *>(pButton))
    {
        const bool fNew = !m_radioButtons.contains(pRadio);
        m_radioButtons.insert(pRadio, data);
        if (fNew)
            connect(pRadio, &QRadioButton::toggled, this, &UIExclusivenessManager::sltRadioButtonToggled);
    }
    else if (auto *pCheck = qobject_cast<QCheckBox *>(pButton))
    {
        const bool fNew = !m_checkBoxes.contains(pCheck);
        m_checkBoxes.insert(pCheck, data);
        if (fNew)
            connect(pCheck, &QCheckBox::toggled, this, &UIExclusivenessManager::sltCheckBoxToggled);
    }
}

QVariant UIExclusivenessManager::buttonData(QAbstractButton *pButton) const
{
    if (auto *pRadio = qobject_cast<QRadioButton *>(pButton))
        return m_radioButtons.value(pRadio);
    if (auto *pCheck = qobject_cast<QCheckBox *>(pButton))
        return m_checkBoxes.value(pCheck);
    return QVariant();
}

void UIExclusivenessManager::reset()
{
    for (auto it = m_radioButtons.cbegin(); it != m_radioButtons.cend(); ++it)
    {
        QRadioButton *pRadio = it.key();
        if (!pRadio->isChecked())
            continue;
        /* The checked button of an auto-exclusive group refuses to be unchecked otherwise. */
        pRadio->setAutoExclusive(false);
        pRadio->setChecked(false);
        pRadio->setAutoExclusive(true);
    }
    for (auto it = m_checkBoxes.cbegin(); it != m_checkBoxes.cend(); ++it)
        if (it.key()->isChecked())
            it.key()->setChecked(false);
}

void UIExclusivenessManager::sltRadioButtonToggled()
{
    notifyStateChange();
}

void UIExclusivenessManager::sltCheckBoxToggled()
{
    notifyStateChange();
}

void UIExclusivenessManager::notifyStateChange()
{
    QVariant exclusiveData;
    for (auto it = m_radioButtons.cbegin(); it != m_radioButtons.cend(); ++it)
        if (it.key()->isChecked())
        {
            exclusiveData = it.value();
            break;
        }
    QList<QVariant> optionsData;
    for (auto it = m_checkBoxes.cbegin(); it != m_checkBoxes.cend(); ++it)
        if (it.key()->isChecked())
            optionsData << it.value();
    emit sigNotifyAboutStateChange(exclusiveData, optionsData);
}

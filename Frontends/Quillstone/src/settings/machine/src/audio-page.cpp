// The machine settings' Audio page.
#include <settings/machine/UIMachineSettingsAudio.h>

#include "audio-form.h"

#include <globals/QuilGlobal.h>

namespace {

/** Refills the combo with the texts of the values, keeping its current row (none when it was empty). */
template <class E>
void refillAudioCombo(QComboBox *pCombo, std::initializer_list<E> values)
{
    const int iRow = pCombo->currentIndex();
    pCombo->clear();
    for (const E enmValue : values)
        pCombo->addItem(QuilGlobal::instance().toString(enmValue));
    pCombo->setCurrentIndex(iRow);
}

} // namespace

UIMachineSettingsAudio::UIMachineSettingsAudio()
    : m_pUi(std::make_unique<Ui::UIMachineSettingsAudio>())
{
    m_pUi->setupUi(this);
    m_pUi->retranslateUi(this);
    fillAudioCombos();
}

UIMachineSettingsAudio::~UIMachineSettingsAudio() = default;

void UIMachineSettingsAudio::fillAudioCombos()
{
    /* Only these two host drivers are offered; others loaded from the machine are kept as they are. */
    refillAudioCombo(m_pUi->mCbAudioDriver, {KAudioDriverType_Null, KAudioDriverType_DirectSound});
    refillAudioCombo(m_pUi->mCbAudioController,
                     {KAudioControllerType_HDA, KAudioControllerType_AC97, KAudioControllerType_SB16});
}

void UIMachineSettingsAudio::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    m_cache.clear();
    UIDataSettingsMachineAudio record;
    const CAudioAdapter adapter = m_editedMachine.GetAudioAdapter();
    if (adapter.hasInterface())
    {
        record.enabled = adapter.GetEnabled();
        record.audioDriverType = adapter.GetAudioDriver();
        record.audioControllerType = adapter.GetAudioController();
    }
    m_cache.setInitialData(record);
    packToVariant(data);
}

void UIMachineSettingsAudio::fetchFromCache()
{
    const UIDataSettingsMachineAudio &record = m_cache.initialData();
    m_pUi->mGbAudio->setChecked(record.enabled);
    const Qt::MatchFlags exact = Qt::MatchExactly | Qt::MatchCaseSensitive;
    m_pUi->mCbAudioDriver->setCurrentIndex(
        m_pUi->mCbAudioDriver->findText(QuilGlobal::instance().toString(record.audioDriverType), exact));
    m_pUi->mCbAudioController->setCurrentIndex(
        m_pUi->mCbAudioController->findText(QuilGlobal::instance().toString(record.audioControllerType), exact));
    adjustToDialogType();
}

void UIMachineSettingsAudio::storeToCache()
{
    UIDataSettingsMachineAudio record = m_cache.initialData();
    record.enabled = m_pUi->mGbAudio->isChecked();
    /* A combo without a current row (a loaded value it does not list) keeps the loaded value. */
    if (m_pUi->mCbAudioDriver->currentIndex() != -1)
        record.audioDriverType = QuilGlobal::instance().audioDriverFromText(m_pUi->mCbAudioDriver->currentText());
    if (m_pUi->mCbAudioController->currentIndex() != -1)
        record.audioControllerType =
            QuilGlobal::instance().audioControllerFromText(m_pUi->mCbAudioController->currentText());
    m_cache.setCurrentData(record);
}

void UIMachineSettingsAudio::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    if (m_cache.isChanged())
    {
        CAudioAdapter adapter = m_editedMachine.GetAudioAdapter();
        if (adapter.hasInterface() && dialogType() == SettingsDialogType_Offline)
        {
            const UIDataSettingsMachineAudio &current = m_cache.currentData();
            adapter.SetEnabled(current.enabled);
            checkCall(adapter, "SetEnabled");
            adapter.SetAudioDriver(current.audioDriverType);
            checkCall(adapter, "SetAudioDriver");
            adapter.SetAudioController(current.audioControllerType);
            checkCall(adapter, "SetAudioController");
        }
    }
    packToVariant(data);
}

void UIMachineSettingsAudio::chainTabOrderAfter(QWidget *pWidget)
{
    UISettingsPageMachine::chainTabOrderAfter(pWidget);
    machineform::chainTabOrder({pWidget, m_pUi->mGbAudio, m_pUi->mCbAudioDriver, m_pUi->mCbAudioController});
}

void UIMachineSettingsAudio::retranslateUi()
{
    m_pUi->retranslateUi(this);
    fillAudioCombos();
}

void UIMachineSettingsAudio::adjustToDialogType()
{
    machineform::setAllEnabled({m_pUi->mGbAudio, m_pUi->mLbAudioDriver, m_pUi->mCbAudioDriver,
                                m_pUi->mLbAudioController, m_pUi->mCbAudioController},
                               dialogType() == SettingsDialogType_Offline);
}

// UIMachineSettingsAudio: the Audio page of the machine settings: whether the machine has an
// audio card, the host driver that serves it and the controller the guest sees. Written only
// while the machine is powered off.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>

#include <memory>

namespace Ui {
class UIMachineSettingsAudio;
}

struct UIDataSettingsMachineAudio
{
    bool enabled = false;
    KAudioDriverType audioDriverType = KAudioDriverType_Null;
    KAudioControllerType audioControllerType = KAudioControllerType_AC97;

    bool operator==(const UIDataSettingsMachineAudio &other) const = default;
};

class UIMachineSettingsAudio : public UISettingsPageMachine
{
    Q_OBJECT

public:
    UIMachineSettingsAudio();
    ~UIMachineSettingsAudio() override;

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    bool isChanged() override { return m_cache.isChanged(); }

protected:
    void retranslateUi() override;
    void adjustToDialogType() override;

private:
    void fillAudioCombos();

    std::unique_ptr<Ui::UIMachineSettingsAudio> m_pUi;
    UISettingsCache<UIDataSettingsMachineAudio> m_cache;
};

// UIGlobalSettingsInput: the Input page of the global preferences: the host key combination
// (with a reset button that Delete and Backspace press, Escape not) and automatic capture.
#pragma once

#include <settings/UISettingsPageGlobal.h>

class QCheckBox;
class QLabel;
class UIHotKeyEditor;
class UIResetButton;

struct UIGlobalInputCache
{
    QString hostCombination;
    bool autoCapture = false;
};

class UIGlobalSettingsInput : public UISettingsPageGlobal
{
    Q_OBJECT

public:
    UIGlobalSettingsInput();

protected:
    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    void retranslateUi() override;

private:
    QLabel *m_pHostKeyLabel;
    UIHotKeyEditor *m_pHostKeyEditor;
    UIResetButton *m_pResetHostCombinationButton;
    QCheckBox *m_pEnableAutoGrabCheckbox;
    UIGlobalInputCache m_cache;
};

// UIGlobalSettingsUpdate: the Update page of the global preferences: whether and how often the
// new-version check runs and which releases it reports, with the next check date it implies.
// The schedule is the root's extra data "GUI/UpdateDate", written only when the user touched it.
#pragma once

#include <settings/UISettingsPageGlobal.h>

#include <atomic>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

struct UIGlobalUpdateCache
{
    bool checkEnabled = false;
    int periodIndex = 0;
    int branchIndex = 0;
    QString nextCheckText;
};

class UIGlobalSettingsUpdate : public UISettingsPageGlobal
{
    Q_OBJECT

public:
    UIGlobalSettingsUpdate();

protected:
    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    void retranslateUi() override;

private slots:
    void sltUpdaterToggled(bool fEnabled);
    void sltPeriodActivated();
    void sltBranchToggled();

private:
    int selectedPeriodIndex() const;
    int selectedBranchIndex() const;

    QCheckBox *m_pEnableUpdateCheckbox;
    QLabel *m_pUpdatePeriodLabel;
    QComboBox *m_pUpdatePeriodCombo;
    QLabel *m_pUpdateDateLabel;
    QLabel *m_pUpdateDateText;
    QLabel *m_pUpdateFilterLabel;
    QRadioButton *m_pUpdateFilterStableRadio;
    QRadioButton *m_pUpdateFilterEveryRadio;
    QRadioButton *m_pUpdateFilterBetasRadio;
    QRadioButton *m_pLastChosenRadio = nullptr;
    /* Set on the GUI thread, read by the save on the serializer thread. */
    std::atomic<bool> m_fChanged{false};
    UIGlobalUpdateCache m_cache;
};

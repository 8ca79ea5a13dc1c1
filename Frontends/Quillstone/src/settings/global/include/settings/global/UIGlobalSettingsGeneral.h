// UIGlobalSettingsGeneral: the General page of the global preferences: the default machine
// folder and the remote-display authentication library (system properties), and the tray-icon
// and screen-saver values, whose check boxes are hidden but whose values pass through.
#pragma once

#include <settings/UISettingsPageGlobal.h>

class QCheckBox;
class QFrame;
class QLabel;
class QuilFilePathSelectorWidget;

struct UIGlobalGeneralCache
{
    QString defaultMachineFolder;
    QString qrdeAuthLibrary;
    bool trayIconEnabled = false;
    bool hostScreenSaverDisabled = false;
};

class UIGlobalSettingsGeneral : public UISettingsPageGlobal
{
    Q_OBJECT

public:
    UIGlobalSettingsGeneral();

protected:
    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    void retranslateUi() override;

private:
    QLabel *m_pMachineFolderLabel;
    QuilFilePathSelectorWidget *m_pMachineFolderSelector;
    QFrame *m_pLineSeparator2;
    QLabel *m_pQRDPLibLabel;
    QuilFilePathSelectorWidget *m_pQRDPLibNameSelector;
    QCheckBox *m_pEnableTrayIconCheckbox;
    QCheckBox *m_pEnablePresentationModeCheckbox;
    QCheckBox *m_pDisableHostScreenSaverCheckbox;
    UIGlobalGeneralCache m_cache;
    /* Read by the save on the serializer thread; set on the GUI thread before it starts. */
    bool m_fMachineFolderModified = false;
    bool m_fQRDPLibModified = false;
};

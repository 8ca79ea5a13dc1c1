// The normal mode's window: an ordinary top-level window with the menu bar, the guest screen
// in the middle and the status bar; it remembers its geometry per machine and screen.
#pragma once

#include <machinewindow/UIMachineWindow.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QMainWindow>
#include <QRect>

class QContextMenuEvent;
class QIStateIndicator;
class QLabel;
class QTimer;
class UIIndicatorsPool;

class UIMachineWindowNormal : public QIWithRetranslateUI2<QMainWindow>, public UIMachineWindow
{
    Q_OBJECT

public:
    UIMachineWindowNormal(UIMachineLogic *pLogic, ulong uScreenId);
    ~UIMachineWindowNormal() override;

    QRect normalGeometry() const { return m_normalGeometry; }
    QLabel *hostkeyLabel() const { return m_pHostkeyLabel; }
    /** The status bar's indicator of that pool index (UIIndicatorSlot). */
    QIStateIndicator *indicator(int iIndex) const;
    /** Refreshes the title and the indicators of the UIWindowElement flags. */
    void refreshAppearance(int iElement) override;

private slots:
    void sltMachineStateChanged() override;
    void sltMediumChange(const CMediumAttachment &attachment);
    void sltUSBControllerChange();
    void sltUSBDeviceStateChange();
    void sltNetworkAdapterChange();
    void sltSharedFolderChange();
    void sltCPUExecutionCapChange();
    void sltUpdateIndicators();
    void sltShowIndicatorsContextMenu(QIStateIndicator *pIndicator, QContextMenuEvent *pEvent);
    void sltProcessGlobalSettingChange(const char *aPublicName, const char *aName);
    void sltTryClose() override;
    void sltDownloaderAdditionsEmbed();
    void sltDownloaderUserManualEmbed();

private:
    bool event(QEvent *pEvent) override;
    void closeEvent(QCloseEvent *pEvent) override;
    void retranslateUi() override;
    void connectSessionSignals() override;
    void prepareStatusBar();
    void prepareMachineView();
    void loadWindowSettings();
    void saveWindowSettings();
    QString geometryKey() const;
    void refreshIndicators(int iElement);

    UIIndicatorsPool *m_pIndicatorsPool = nullptr;
    QWidget *m_pHostkeyContainer = nullptr;
    QLabel *m_pHostkeyLabel = nullptr;
    QTimer *m_pIndicatorsUpdateTimer = nullptr;
    QRect m_normalGeometry;
};

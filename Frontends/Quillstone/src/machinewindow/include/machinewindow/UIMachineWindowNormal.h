// The normal mode's window: an ordinary top-level window with the menu bar, the guest screen
// in the middle and the status bar; it remembers its geometry per machine and screen.
#pragma once

#include <machinewindow/UIMachineWindow.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QMainWindow>
#include <QRect>

class QLabel;
class QTimer;

class UIMachineWindowNormal : public QIWithRetranslateUI2<QMainWindow>, public UIMachineWindow
{
    Q_OBJECT

public:
    UIMachineWindowNormal(UIMachineLogic *pLogic, ulong uScreenId);
    ~UIMachineWindowNormal() override;

    QRect normalGeometry() const { return m_normalGeometry; }
    QLabel *hostkeyLabel() const { return m_pHostkeyLabel; }

private slots:
    void sltMachineStateChanged() override;
    void sltUpdateIndicators();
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

    QWidget *m_pHostkeyContainer = nullptr;
    QLabel *m_pHostkeyLabel = nullptr;
    QTimer *m_pIndicatorsUpdateTimer = nullptr;
    QRect m_normalGeometry;
};

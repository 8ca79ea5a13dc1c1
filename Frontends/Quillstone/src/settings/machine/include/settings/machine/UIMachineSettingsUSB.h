// UIMachineSettingsUSB: the USB settings page. With page type 0 it edits the host's USB device
// filters (each with its action) for the global settings; with page type 1 a machine's USB
// controller, its USB 2.0 part and the machine's filters. USB 2.0 needs an extension pack of a
// fixed name; without it the page warns and saves USB 2.0 off.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsData.h>
#include <settings/UISettingsPage.h>

#include <QList>
#include <QString>

#include <memory>

class QAction;
class QPoint;
class QTreeWidgetItem;
class QIWidgetValidator;
class QuilUSBMenu;
class UIToolBar;

namespace Ui {
class UIMachineSettingsUSB;
}

struct UIDataSettingsMachineUSB
{
    bool usbEnabled = false;
    bool ehciEnabled = false;

    bool operator==(const UIDataSettingsMachineUSB &) const = default;
};

struct UIDataSettingsMachineUSBFilter
{
    bool active = false;
    QString name;
    QString vendorId;
    QString productId;
    QString revision;
    QString manufacturer;
    QString product;
    QString serialNumber;
    QString port;
    QString remote;
    KUSBDeviceFilterAction action = KUSBDeviceFilterAction_Null;
    bool hostUSBDevice = false;
    KUSBDeviceState hostUSBDeviceState = KUSBDeviceState_NotSupported;

    /** All fields but the host-device flag; a null and an empty text are equal. */
    bool operator==(const UIDataSettingsMachineUSBFilter &other) const;
};

using UISettingsCacheMachineUSBFilter = UISettingsCache<UIDataSettingsMachineUSBFilter>;
using UISettingsCacheMachineUSB = UISettingsCachePool<UIDataSettingsMachineUSB, UISettingsCacheMachineUSBFilter>;

class UIMachineSettingsUSB : public UISettingsPage
{
    Q_OBJECT

public:
    /** The name of the extension pack that USB 2.0 needs. */
    static QString extensionPackName();

    explicit UIMachineSettingsUSB(SettingsPageKind enmType);
    ~UIMachineSettingsUSB() override;

    bool isUSBEnabled() const;

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override;
    bool validatePage(QString &strWarning, QString &strTitle) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    bool isChanged() override { return m_cache.isChanged(); }

protected:
    void retranslateUi() override;
    void adjustToDialogType() override;

private slots:
    void usbAdapterToggled(bool fOn);
    void currentChanged(QTreeWidgetItem *pItem = nullptr);
    void newClicked();
    void addClicked();
    void edtClicked();
    void addConfirmed(QAction *pAction);
    void delClicked();
    void mupClicked();
    void mdnClicked();
    void showContextMenu(const QPoint &position);
    void sltUpdateActivityState(QTreeWidgetItem *pItem);

private:
    bool isGlobal() const { return pageKind() == SettingsPageKind_Global; }
    bool isValidDialogType() const;
    static bool isExtensionPackPresent();
    void addFilter(const UIDataSettingsMachineUSBFilter &filter, bool fMakeCurrent);
    QString toolTipFor(const UIDataSettingsMachineUSBFilter &filter) const;
    void moveCurrent(int iDelta);
    void revalidate();
    /** Notes a failed call of this save in the carrier; true when it succeeded. */
    bool checkCall(const COMBaseWithEI &wrapper, const QString &strCall);

    std::unique_ptr<Ui::UIMachineSettingsUSB> m_pUi;
    UISettingsDataGlobal m_global;
    UISettingsDataMachine m_machine;
    QIWidgetValidator *m_pValidator = nullptr;
    UIToolBar *m_pToolBar = nullptr;
    QAction *m_pNewAction = nullptr;
    QAction *m_pAddAction = nullptr;
    QAction *m_pEdtAction = nullptr;
    QAction *m_pDelAction = nullptr;
    QAction *m_pMupAction = nullptr;
    QAction *m_pMdnAction = nullptr;
    QuilUSBMenu *m_pUSBDevicesMenu = nullptr;
    QString m_strTrUSBFilterName;
    QList<UIDataSettingsMachineUSBFilter> m_filters;
    UISettingsCacheMachineUSB m_cache;
};

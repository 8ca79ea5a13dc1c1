// UIGlobalSettingsProxy: the Proxy page of the global preferences: whether a proxy is used, its
// host and port, and the user and password it is authenticated with, kept in the GUI settings'
// proxy text. The password is written only in protected form: when it cannot be protected the
// stored text is kept and the save is reported as failed.
#pragma once

#include <settings/UISettingsPageGlobal.h>

#include <net/UIProxySettingsRecord.h>

#include <QPointer>

class QCheckBox;
class QILineEdit;
class QLabel;

/** The page's cache is the record of the proxy text itself. */
using UIGlobalProxyCache = UIProxySettingsRecord;

class UIGlobalSettingsProxy : public UISettingsPageGlobal
{
    Q_OBJECT

public:
    UIGlobalSettingsProxy();

protected:
    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    void retranslateUi() override;

private slots:
    void sltProxyToggled();
    void sltAuthToggled();

private:
    QCheckBox *m_pProxyCheckbox;
    QLabel *m_pHostLabel;
    QILineEdit *m_pHostEditor;
    QLabel *m_pPortLabel;
    QILineEdit *m_pPortEditor;
    QCheckBox *m_pAuthCheckbox;
    QLabel *m_pLoginLabel;
    QILineEdit *m_pLoginEditor;
    QLabel *m_pPasswordLabel;
    QILineEdit *m_pPasswordEditor;
    QPointer<QIWidgetValidator> m_pValidator;
    UIGlobalProxyCache m_cache;
};

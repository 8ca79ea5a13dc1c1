// UIMachineSettingsPort: what a serial and a parallel port tab share: the enable box, the number
// combo (standard names, then the user-defined item), the IRQ, I/O base and path fields, the
// validator they report to and the slot the tab shows. UIMachineSettingsPortsPage: what the
// Serial and Parallel Ports pages share, the steps over their tabs and cache.
#pragma once

#include <settings/UISettingsPageMachine.h>

#include <widgets/QIWithRetranslateUI.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QIWidgetValidator;
class QLineEdit;

namespace portsupport {
class PortTabList;
}

/** What a serial and a parallel port record share. */
struct UIDataSettingsMachinePort
{
    int slot = -1; ///< -1: the port could not be read
    bool enabled = false;
    ulong IRQ = 0;
    ulong IOBase = 0;
    QString path;

    bool operator==(const UIDataSettingsMachinePort &other) const = default;
};

/** A ports page as a whole carries no data of its own. */
struct UIDataSettingsMachinePorts
{
    bool operator==(const UIDataSettingsMachinePorts &) const = default;
};

class UIMachineSettingsPort : public QIWithRetranslateUI<QWidget>
{
public:
    void connectValidator(QIWidgetValidator *pValidator);
    /** "Port &1" for the first slot. */
    virtual QString tabCaption() const = 0;
    /** The widgets in tab order; the last one is where the next tab continues. */
    virtual QList<QWidget *> tabOrderWidgets() const = 0;
    /** The widgets' states for the dialog type (only the offline dialog edits ports). */
    virtual void applyDialogType(SettingsDialogType enmType) = 0;
    /** Whether an enabled port must have a path. */
    virtual bool needsPath() const = 0;

    bool isPortEnabled() const;
    bool showsUserDefined() const;
    QString numberText() const;
    QString pathText() const;

protected:
    explicit UIMachineSettingsPort(QWidget *pParent);

    /** The form's shared widgets: their validators, widths and the standard number names. */
    void setUpPortWidgets(QCheckBox *pEnable, QComboBox *pNumber, QLineEdit *pIRQ, QLineEdit *pIOPort,
                          QLineEdit *pPath, const QStringList &standardNames);
    /** Shows a record's shared fields; strNumberName is the standard name of its IRQ and I/O base. */
    void showPortFields(const UIDataSettingsMachinePort &record, const QString &strNumberName);
    /** The shared fields as a record holds them (the path with the host's separators). */
    void storePortFields(UIDataSettingsMachinePort &record) const;
    /** "Port &N" for the tab's slot, in the given translation context. */
    QString portCaption(const char *pszContext, const char *pszDisambiguation) const;
    void revalidate() const;

    QIWidgetValidator *m_pValidator = nullptr;
    int m_iSlot = -1;

private:
    QCheckBox *m_pEnable = nullptr;
    QComboBox *m_pNumber = nullptr;
    QLineEdit *m_pIRQ = nullptr;
    QLineEdit *m_pIOPort = nullptr;
    QLineEdit *m_pPath = nullptr;
};

class UIMachineSettingsPortsPage : public UISettingsPageMachine
{
public:
    void fetchFromCache() override;
    void storeToCache() override;
    void attachValidator(QIWidgetValidator *pValidator) override { m_pValidator = pValidator; }
    bool isChanged() override;

protected:
    void retranslateUi() override;
    void adjustToDialogType() override;
    /** The page's tabs over its cache. */
    virtual portsupport::PortTabList &portTabs() const = 0;

    QIWidgetValidator *m_pValidator = nullptr;
};

// UIMachineSettingsPortForwardingDlg: the modal dialog that edits a copy of an adapter's NAT
// port-forwarding rules. OK refuses rules with a zero port; Cancel after any change asks first.
#pragma once

#include <settings/machine/UIPortForwardingRule.h>

#include <widgets/QIDialog.h>
#include <widgets/QIWithRetranslateUI.h>

class QAction;
class QIDialogButtonBox;
class QITableView;
class UIPortForwardingModel;
class UIToolBar;

class UIMachineSettingsPortForwardingDlg : public QIWithRetranslateUI<QIDialog>
{
    Q_OBJECT

public:
    UIMachineSettingsPortForwardingDlg(QWidget *pParent, const UIPortForwardingRuleList &rules);

    const UIPortForwardingRuleList &rules() const;

private slots:
    void sltAddRule();
    void sltCopyRule();
    void sltDelRule();
    void sltTableDataChanged();
    void sltCurrentChanged();
    void sltShowTableContexMenu(const QPoint &position);
    void sltAdjustTable();

public slots:
    /** Accepts unless a rule has a zero host or guest port. */
    void accept() override;
    /** Rejects, after the user confirmed when the table was changed. */
    void reject() override;

private:
    void retranslateUi() override;
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;

    bool m_fIsTableDataChanged = false;
    QITableView *m_pTableView = nullptr;
    UIToolBar *m_pToolBar = nullptr;
    QIDialogButtonBox *m_pButtonBox = nullptr;
    UIPortForwardingModel *m_pModel = nullptr;
    QAction *m_pAddAction = nullptr;
    QAction *m_pCopyAction = nullptr;
    QAction *m_pDelAction = nullptr;
};

// The question what closing a running machine's window does: save the state, send the
// shutdown signal or power off (optionally restoring the current snapshot afterwards).
#pragma once

#include <widgets/QIDialog.h>

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QIDialogButtonBox;
class QLabel;
class QRadioButton;

class UIVMCloseDialog : public QIDialog
{
    Q_OBJECT

public:
    explicit UIVMCloseDialog(QWidget *pParent);

    QHBoxLayout *hboxLayout;
    QLabel *pmIcon;
    QLabel *label;
    QGridLayout *gridLayout;
    QLabel *mTxSave;
    QRadioButton *mRbSave;
    QLabel *mTxShutdown;
    QRadioButton *mRbShutdown;
    QLabel *mTxPowerOff;
    QRadioButton *mRbPowerOff;
    QHBoxLayout *hboxLayout1;
    QCheckBox *mCbDiscardCurState;
    QIDialogButtonBox *mButtonBox;

    /** The box's text with the snapshot name in it. */
    void setSnapshotName(const QString &strName);

private:
    void retranslateUi();
    QString m_strSnapshotName;
};

// QuilTakeSnapshotDlg: asks for the name and description of a new snapshot and warns when a
// paused machine has differencing images over immutable ones. The caller presets the icon and
// the name, runs it, and takes the snapshot with what it reads back.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIDialog.h>

class QGridLayout;
class QILabel;
class QIDialogButtonBox;
class QLabel;
class QLineEdit;
class QTextEdit;

class QuilTakeSnapshotDlg : public QIDialog
{
    Q_OBJECT

public:
    QuilTakeSnapshotDlg(QWidget *pParent, const CMachine &machine);

    /** Differencing images over an immutable base attached to a paused machine; 0 otherwise. */
    static int immutableImageCount(const CMachine &machine);

    QGridLayout *gridLayout;
    QLabel *mLbIcon;
    QLabel *mLbName;
    QLineEdit *mLeName;
    QLabel *mLbDescription;
    QTextEdit *mTeDescription;
    QILabel *mLbInfo;
    QIDialogButtonBox *mButtonBox;

protected:
    void changeEvent(QEvent *pEvent) override;
    void retranslateUi();

private slots:
    void nameChanged(const QString &strName);
};

/** Swallows key presses and releases with Alt, so Alt combinations type nothing. */
class QIAltKeyFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
};

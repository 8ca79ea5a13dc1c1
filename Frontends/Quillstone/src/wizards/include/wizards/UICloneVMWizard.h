// UICloneVMWizard: makes a new registered machine as a copy of an existing one. Page 1 names
// the copy and chooses new MAC addresses; page 2, only for a machine with snapshots, chooses
// which states to copy. The last page's "Clone" does the work.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWizard.h>

class UICloneVMWizard : public QIWizard
{
    Q_OBJECT

public:
    /** fShowChildStates offers "Current machine and all child states" on page 2. */
    UICloneVMWizard(QWidget *pParent, const CMachine &machine, bool fShowChildStates = false);

    /** Runs the wizard modally for the manager's clone command. */
    static void run(QWidget *pParent, const CMachine &machine);

    /** Creates the machine, clones the source into it and registers it; false after a failure
        (reported) or a cancelled progress (silent). */
    bool createClone(const QString &strName, KCloneMode enmCloneMode, bool fReinitMACs);

protected:
    void retranslateUi() override;

private:
    CMachine m_machine;
};

// UIFirstRunWzd: on a new machine's first start, lets the user choose an installation CD/DVD and
// mounts it into the machine's CD/DVD drive on the recommended controller. Every page has a text
// for a machine with a boot hard disk and one for a machine without.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWizard.h>

class UIFirstRunWzd : public QIWizard
{
    Q_OBJECT

public:
    /** machine: the session's mutable machine. */
    UIFirstRunWzd(QWidget *pParent, const CMachine &machine);

    /** Whether a hard disk sits on the controller the machine's OS type recommends for disks. */
    static bool isBootHardDiskAttached(const CMachine &machine);

protected:
    void retranslateUi() override;
};

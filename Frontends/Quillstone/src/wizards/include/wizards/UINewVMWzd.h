// UINewVMWzd: creates a virtual machine. Pages in order: welcome, name and OS type, memory,
// boot hard disk (optionally made with the new virtual disk wizard), and the summary, whose
// "Create" makes, configures and registers the machine. After Accepted the field "machine"
// holds the registered machine.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWizard.h>

class UINewVMWzd : public QIWizard
{
    Q_OBJECT

public:
    explicit UINewVMWzd(QWidget *pParent);

    /** Runs the wizard modally: the registered machine, or a null wrapper when it was cancelled. */
    static CMachine run(QWidget *pParent);

protected:
    void retranslateUi() override;
};

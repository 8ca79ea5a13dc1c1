// A parallel port tab's form: its widgets by object name, built in code.
#pragma once

#include "port-form-support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace Ui {

class UIMachineSettingsParallel : public portform::PortForm
{
public:
    QCheckBox *mGbParallel;
    QWidget *mParallelChild;

    void setupUi(QWidget *pTab)
    {
        pTab->setObjectName("UIMachineSettingsParallel");
        gridLayout = portform::buildPortFrame(pTab, mGbParallel, "mGbParallel", mParallelChild, "mParallelChild");
        gridLayout1 = portform::buildNumberRow(mParallelChild, *this);
        portform::addPathRow(mParallelChild, *this, 1);
    }

    void retranslateUi(QWidget *)
    {
        mGbParallel->setText(tr("&Enable Parallel Port"));
        mGbParallel->setWhatsThis(tr("When checked, enables the given parallel port of the virtual machine."));
        mLbNumber->setText(tr("Port &Number:"));
        mCbNumber->setWhatsThis(tr("Displays the parallel port number. You can choose one of the standard parallel "
                                   "ports or select <b>User-defined</b> and specify port parameters manually."));
        mLbIRQ->setText(tr("&IRQ:"));
        mLeIRQ->setWhatsThis(tr("Displays the IRQ number of this parallel port. This should be a whole number "
                                "between <tt>0</tt> and <tt>255</tt>. Values greater than <tt>15</tt> may only be "
                                "used if the <b>IO APIC</b> setting is enabled for this virtual machine."));
        mLbIOPort->setText(tr("I/O Po&rt:"));
        mLeIOPort->setWhatsThis(tr("Displays the base I/O port address of this parallel port. Valid values are "
                                   "integer numbers in range from <tt>0</tt> to <tt>0xFFFF</tt>."));
        mLbPath->setText(tr("Port &Path:"));
        mLePath->setWhatsThis(tr("Displays the host parallel device name."));
    }

private:
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsParallel", pszText); }
};

} // namespace Ui

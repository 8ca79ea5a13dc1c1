// A parallel port tab's form: its widgets by object name, built in code.
#pragma once

#include "../form-support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace Ui {

class UIMachineSettingsParallel
{
public:
    QGridLayout *gridLayout;
    QCheckBox *mGbParallel;
    QWidget *mParallelChild;
    QGridLayout *gridLayout1;
    QLabel *mLbNumber;
    QComboBox *mCbNumber;
    QLabel *mLbIRQ;
    QLineEdit *mLeIRQ;
    QLabel *mLbIOPort;
    QLineEdit *mLeIOPort;
    QLabel *mLbPath;
    QLineEdit *mLePath;

    void setupUi(QWidget *pTab)
    {
        using machineform::named;
        pTab->setObjectName("UIMachineSettingsParallel");
        gridLayout = new QGridLayout(pTab);
        gridLayout->setObjectName("gridLayout");
        mGbParallel = named(new QCheckBox(pTab), "mGbParallel");
        mGbParallel->setChecked(true);
        gridLayout->addWidget(mGbParallel, 0, 0, 1, 2);
        gridLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
        mParallelChild = named(new QWidget(pTab), "mParallelChild");
        gridLayout->addWidget(mParallelChild, 1, 1);
        gridLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);

        gridLayout1 = new QGridLayout(mParallelChild);
        gridLayout1->setObjectName("gridLayout1");
        gridLayout1->setContentsMargins(0, 0, 0, 0);
        mLbNumber = machineform::rowLabel(mParallelChild, "mLbNumber");
        mCbNumber = named(new QComboBox(mParallelChild), "mCbNumber");
        mLbIRQ = named(new QLabel(mParallelChild), "mLbIRQ");
        mLeIRQ = named(new QLineEdit(mParallelChild), "mLeIRQ");
        mLbIOPort = named(new QLabel(mParallelChild), "mLbIOPort");
        mLeIOPort = named(new QLineEdit(mParallelChild), "mLeIOPort");
        mLbPath = machineform::rowLabel(mParallelChild, "mLbPath");
        mLePath = named(new QLineEdit(mParallelChild), "mLePath");
        mLbNumber->setBuddy(mCbNumber);
        mLbIRQ->setBuddy(mLeIRQ);
        mLbIOPort->setBuddy(mLeIOPort);
        mLbPath->setBuddy(mLePath);
        gridLayout1->addWidget(mLbNumber, 0, 0);
        gridLayout1->addWidget(mCbNumber, 0, 1);
        gridLayout1->addWidget(mLbIRQ, 0, 2);
        gridLayout1->addWidget(mLeIRQ, 0, 3);
        gridLayout1->addWidget(mLbIOPort, 0, 4);
        gridLayout1->addWidget(mLeIOPort, 0, 5);
        gridLayout1->addWidget(mLbPath, 1, 0);
        gridLayout1->addWidget(mLePath, 1, 1, 1, 5);

        QObject::connect(mGbParallel, &QCheckBox::toggled, mParallelChild, &QWidget::setEnabled);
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

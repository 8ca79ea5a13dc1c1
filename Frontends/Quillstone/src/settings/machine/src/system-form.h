// The System page's form: its widgets by object name, built in code.
#pragma once

#include "form-support.h"

#include <widgets/QIAdvancedSlider.h>
#include <widgets/QILineEdit.h>
#include <widgets/QITabWidget.h>
#include <widgets/QIToolButton.h>
#include <widgets/QuilGuestRAMSlider.h>
#include <widgets/UIBootTable.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Ui {

class UIMachineSettingsSystem
{
public:
    QVBoxLayout *mLtMain;
    QITabWidget *mTwSystem;
    QWidget *mTabMotherboard;
    QGridLayout *mLtMotherboard;
    QLabel *mLbMemory;
    QVBoxLayout *mLtMemorySlider;
    QuilGuestRAMSlider *mSlMemory;
    QHBoxLayout *mLtMemoryLegend;
    QLabel *mLbMemoryMin;
    QLabel *mLbMemoryMax;
    QHBoxLayout *mLtMemoryUnits;
    QILineEdit *mLeMemory;
    QLabel *mLbMemoryUnit;
    QLabel *mLbBootOrder;
    QHBoxLayout *mLtBootOrder;
    UIBootTable *mTwBootOrder;
    QVBoxLayout *mLtBootOrderButtons;
    QIToolButton *mTbBootItemUp;
    QIToolButton *mTbBootItemDown;
    QHBoxLayout *mLtChipset;
    QLabel *mLbChipset;
    QComboBox *mCbChipset;
    QLabel *mLbMotherboardExtended;
    QCheckBox *mCbApic;
    QCheckBox *mCbEFI;
    QCheckBox *mCbTCUseUTC;
    QCheckBox *mCbUseAbsHID;
    QWidget *mTabProcessor;
    QGridLayout *mLtProcessor;
    QLabel *mLbCPU;
    QVBoxLayout *mLtCPUSlider;
    QIAdvancedSlider *mSlCPU;
    QHBoxLayout *mLtCPULegend;
    QLabel *mLbCPUMin;
    QLabel *mLbCPUMax;
    QILineEdit *mLeCPU;
    QLabel *mLbCPUExecCap;
    QVBoxLayout *mLtCPUExecCapSlider;
    QIAdvancedSlider *mSlCPUExecCap;
    QHBoxLayout *mLtCPUExecCapLegend;
    QLabel *mLbCPUExecCapMin;
    QLabel *mLbCPUExecCapMax;
    QILineEdit *mLeCPUExecCap;
    QLabel *mLbProcessorExtended;
    QCheckBox *mCbPae;
    QWidget *mTabAcceleration;
    QGridLayout *mLtAcceleration;
    QLabel *mLbVirt;
    QCheckBox *mCbVirt;
    QCheckBox *mCbNestedPaging;

    void setupUi(QWidget *pPage)
    {
        using machineform::named;
        const auto label = machineform::rowLabel;
        pPage->setObjectName("UIMachineSettingsSystem");
        pPage->resize(461, 378);
        mLtMain = new QVBoxLayout(pPage);
        mLtMain->setObjectName("mLtMain");
        mTwSystem = named(new QITabWidget(pPage), "mTwSystem");
        mLtMain->addWidget(mTwSystem);

        /* Motherboard */
        mTabMotherboard = named(new QWidget, "mTabMotherboard");
        mLtMotherboard = new QGridLayout(mTabMotherboard);
        mLtMotherboard->setObjectName("mLtMotherboard");
        mLbMemory = label(mTabMotherboard, "mLbMemory");
        mLtMotherboard->addWidget(mLbMemory, 0, 0);
        mLtMemorySlider = new QVBoxLayout;
        mLtMemorySlider->setObjectName("mLtMemorySlider");
        mSlMemory = named(new QuilGuestRAMSlider(Qt::Horizontal, mTabMotherboard), "mSlMemory");
        mSlMemory->setTickPosition(QSlider::TicksBelow);
        mLtMemorySlider->addWidget(mSlMemory);
        mLtMemoryLegend = new QHBoxLayout;
        mLtMemoryLegend->setObjectName("mLtMemoryLegend");
        mLbMemoryMin = named(new QLabel(mTabMotherboard), "mLbMemoryMin");
        mLbMemoryMax = named(new QLabel(mTabMotherboard), "mLbMemoryMax");
        mLbMemoryMax->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        mLtMemoryLegend->addWidget(mLbMemoryMin);
        mLtMemoryLegend->addStretch();
        mLtMemoryLegend->addWidget(mLbMemoryMax);
        mLtMemorySlider->addLayout(mLtMemoryLegend);
        mLtMotherboard->addLayout(mLtMemorySlider, 0, 1, 1, 2);
        mLtMemoryUnits = new QHBoxLayout;
        mLtMemoryUnits->setObjectName("mLtMemoryUnits");
        mLeMemory = named(new QILineEdit(mTabMotherboard), "mLeMemory");
        mLbMemoryUnit = named(new QLabel(mTabMotherboard), "mLbMemoryUnit");
        mLtMemoryUnits->addWidget(mLeMemory);
        mLtMemoryUnits->addWidget(mLbMemoryUnit);
        mLtMotherboard->addLayout(mLtMemoryUnits, 0, 3, Qt::AlignTop);
        mLbMemory->setBuddy(mLeMemory);

        mLbBootOrder = label(mTabMotherboard, "mLbBootOrder");
        mLbBootOrder->setAlignment(Qt::AlignRight | Qt::AlignTop);
        mLtMotherboard->addWidget(mLbBootOrder, 2, 0);
        mLtBootOrder = new QHBoxLayout;
        mLtBootOrder->setObjectName("mLtBootOrder");
        mLtBootOrder->setSpacing(1);
        mTwBootOrder = named(new UIBootTable(mTabMotherboard), "mTwBootOrder");
        mTwBootOrder->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        mTwBootOrder->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        mTwBootOrder->setAlternatingRowColors(true);
        mLtBootOrder->addWidget(mTwBootOrder);
        mLtBootOrderButtons = new QVBoxLayout;
        mLtBootOrderButtons->setObjectName("mLtBootOrderButtons");
        mTbBootItemUp = toolButton(mTabMotherboard, "mTbBootItemUp");
        mTbBootItemDown = toolButton(mTabMotherboard, "mTbBootItemDown");
        mLtBootOrderButtons->addWidget(mTbBootItemUp);
        mLtBootOrderButtons->addWidget(mTbBootItemDown);
        mLtBootOrderButtons->addStretch();
        mLtBootOrder->addLayout(mLtBootOrderButtons);
        mLtBootOrder->addStretch();
        mLtMotherboard->addLayout(mLtBootOrder, 2, 1, 1, 2);
        mLbBootOrder->setBuddy(mTwBootOrder);

        mLtChipset = new QHBoxLayout;
        mLtChipset->setObjectName("mLtChipset");
        mLbChipset = label(mTabMotherboard, "mLbChipset");
        mCbChipset = named(new QComboBox(mTabMotherboard), "mCbChipset");
        mLbChipset->setBuddy(mCbChipset);
        mLtMotherboard->addWidget(mLbChipset, 4, 0);
        mLtChipset->addWidget(mCbChipset);
        mLtChipset->addStretch();
        mLtMotherboard->addLayout(mLtChipset, 4, 1, 1, 2);

        mLbMotherboardExtended = label(mTabMotherboard, "mLbMotherboardExtended");
        mLtMotherboard->addWidget(mLbMotherboardExtended, 5, 0);
        mCbApic = named(new QCheckBox(mTabMotherboard), "mCbApic");
        mCbEFI = named(new QCheckBox(mTabMotherboard), "mCbEFI");
        mCbTCUseUTC = named(new QCheckBox(mTabMotherboard), "mCbTCUseUTC");
        mCbUseAbsHID = named(new QCheckBox(mTabMotherboard), "mCbUseAbsHID");
        mLtMotherboard->addWidget(mCbApic, 5, 1, 1, 2);
        mLtMotherboard->addWidget(mCbEFI, 6, 1, 1, 2);
        mLtMotherboard->addWidget(mCbTCUseUTC, 7, 1, 1, 2);
        mLtMotherboard->addWidget(mCbUseAbsHID, 8, 1, 1, 2);
        mLtMotherboard->setRowStretch(9, 1);
        mTwSystem->addTab(mTabMotherboard, QString());

        /* Processor */
        mTabProcessor = named(new QWidget, "mTabProcessor");
        mLtProcessor = new QGridLayout(mTabProcessor);
        mLtProcessor->setObjectName("mLtProcessor");
        mLbCPU = label(mTabProcessor, "mLbCPU");
        mSlCPU = machineform::tickedSlider(mTabProcessor, "mSlCPU");
        mLbCPUMin = named(new QLabel(mTabProcessor), "mLbCPUMin");
        mLbCPUMax = named(new QLabel(mTabProcessor), "mLbCPUMax");
        mLeCPU = named(new QILineEdit(mTabProcessor), "mLeCPU");
        mLtCPUSlider = new QVBoxLayout;
        mLtCPULegend = new QHBoxLayout;
        sliderRow(mLtProcessor, 0, mLbCPU, mLtCPUSlider, mSlCPU, mLtCPULegend, mLbCPUMin, mLbCPUMax, mLeCPU);
        mLbCPU->setBuddy(mLeCPU);
        mLbCPUExecCap = label(mTabProcessor, "mLbCPUExecCap");
        mSlCPUExecCap = machineform::tickedSlider(mTabProcessor, "mSlCPUExecCap");
        mLbCPUExecCapMin = named(new QLabel(mTabProcessor), "mLbCPUExecCapMin");
        mLbCPUExecCapMax = named(new QLabel(mTabProcessor), "mLbCPUExecCapMax");
        mLeCPUExecCap = named(new QILineEdit(mTabProcessor), "mLeCPUExecCap");
        mLtCPUExecCapSlider = new QVBoxLayout;
        mLtCPUExecCapLegend = new QHBoxLayout;
        sliderRow(mLtProcessor, 2, mLbCPUExecCap, mLtCPUExecCapSlider, mSlCPUExecCap, mLtCPUExecCapLegend,
                  mLbCPUExecCapMin, mLbCPUExecCapMax, mLeCPUExecCap);
        mLbCPUExecCap->setBuddy(mLeCPUExecCap);
        mLbProcessorExtended = label(mTabProcessor, "mLbProcessorExtended");
        mCbPae = named(new QCheckBox(mTabProcessor), "mCbPae");
        mLtProcessor->addWidget(mLbProcessorExtended, 4, 0);
        mLtProcessor->addWidget(mCbPae, 4, 1, 1, 2);
        mLtProcessor->setRowStretch(5, 1);
        mTwSystem->addTab(mTabProcessor, QString());

        /* Acceleration */
        mTabAcceleration = named(new QWidget, "mTabAcceleration");
        mLtAcceleration = new QGridLayout(mTabAcceleration);
        mLtAcceleration->setObjectName("mLtAcceleration");
        mLbVirt = named(new QLabel(mTabAcceleration), "mLbVirt");
        mCbVirt = named(new QCheckBox(mTabAcceleration), "mCbVirt");
        mCbVirt->setChecked(true);
        mCbNestedPaging = named(new QCheckBox(mTabAcceleration), "mCbNestedPaging");
        mCbNestedPaging->setChecked(true);
        mLtAcceleration->addWidget(mLbVirt, 0, 0);
        mLtAcceleration->addWidget(mCbVirt, 0, 1);
        mLtAcceleration->addWidget(mCbNestedPaging, 1, 1);
        mLtAcceleration->setRowStretch(2, 1);
        mLtAcceleration->setColumnStretch(2, 1);
        mTwSystem->addTab(mTabAcceleration, QString());
        mTwSystem->setCurrentIndex(0);

        QObject::connect(mCbVirt, &QCheckBox::toggled, mCbNestedPaging, &QWidget::setEnabled);
    }

    void retranslateUi(QWidget *)
    {
        mLbMemory->setText(tr("Base &Memory:"));
        const QString strMemory = tr("Controls the amount of memory provided to the virtual machine. If you assign "
                                     "too much, the machine might not start.");
        mSlMemory->setWhatsThis(strMemory);
        mLeMemory->setWhatsThis(strMemory);
        mLbMemoryUnit->setText(tr("MB"));
        mLbBootOrder->setText(tr("&Boot Order:"));
        mTwBootOrder->setWhatsThis(tr("Defines the boot device order. Use the checkboxes on the left to enable or "
                                      "disable individual boot devices. Move items up and down to change the device "
                                      "order."));
        mTbBootItemUp->setText(QString());
        mTbBootItemUp->setToolTip(tr("Move Up (Ctrl-Up)"));
        mTbBootItemUp->setWhatsThis(tr("Moves the selected boot device up."));
        mTbBootItemDown->setText(QString());
        mTbBootItemDown->setToolTip(tr("Move Down (Ctrl-Down)"));
        mTbBootItemDown->setWhatsThis(tr("Moves the selected boot device down."));
        mLbChipset->setText(tr("&Chipset:"));
        mCbChipset->setWhatsThis(tr("Defines chipset type used in this VM."));
        mLbMotherboardExtended->setText(tr("Extended Features:"));
        mCbApic->setText(tr("Enable &IO APIC"));
        mCbApic->setWhatsThis(tr("When checked, the virtual machine will support the Input Output APIC (IO APIC), "
                                 "which may slightly decrease performance. <b>Note:</b> don't disable this feature "
                                 "after having installed a Windows guest operating system!"));
        mCbEFI->setText(tr("Enable &EFI (special OSes only)"));
        mCbEFI->setWhatsThis(tr("When checked, the guest will support the Extended Firmware Interface (EFI), which "
                                "is required to boot certain guest OSes. Non-EFI aware OSes will not be able to boot "
                                "if this option is activated."));
        mCbTCUseUTC->setText(tr("Hardware clock in &UTC time"));
        mCbTCUseUTC->setWhatsThis(tr("If checked, the RTC device will report the time in UTC, otherwise in local "
                                     "(host) time. Unix usually expects the hardware clock to be set to UTC."));
        mCbUseAbsHID->setText(tr("Enable &absolute pointing device"));
        mCbUseAbsHID->setWhatsThis(tr("If checked, an absolute pointing device (a USB tablet) will be supported. "
                                      "Otherwise, only a standard PS/2 mouse will be emulated."));
        mTwSystem->setTabText(0, tr("&Motherboard"));
        mLbCPU->setText(tr("&Processor(s):"));
        const QString strCPU = tr("Controls the number of virtual CPUs in the virtual machine. You need hardware "
                                  "virtualization support on your host system to use more than one virtual CPU.");
        mSlCPU->setWhatsThis(strCPU);
        mLeCPU->setWhatsThis(strCPU);
        mLbCPUExecCap->setText(tr("&Execution Cap:"));
        const QString strCap = tr("Limits the amount of time that each virtual CPU is allowed to run for. Each "
                                  "virtual CPU will be allowed to use up to this percentage of the processing time "
                                  "available on one physical CPU. The execution cap can be disabled by setting it to "
                                  "100%. Setting the cap too low can make the machine feel slow to respond.");
        mSlCPUExecCap->setWhatsThis(strCap);
        mLeCPUExecCap->setWhatsThis(strCap);
        mLbProcessorExtended->setText(tr("Extended Features:"));
        mCbPae->setText(tr("Enable PA&E/NX"));
        mCbPae->setWhatsThis(tr("When checked, the Physical Address Extension (PAE) feature of the host CPU will be "
                                "exposed to the virtual machine."));
        mTwSystem->setTabText(1, tr("&Processor"));
        mLbVirt->setText(tr("Hardware Virtualization:"));
        mCbVirt->setText(tr("Enable &VT-x/AMD-V"));
        mCbVirt->setWhatsThis(tr("When checked, the virtual machine will try to make use of the host CPU's hardware "
                                 "virtualization extensions such as Intel VT-x and AMD-V."));
        mCbNestedPaging->setText(tr("Enable Nested Pa&ging"));
        mCbNestedPaging->setWhatsThis(tr("When checked, the virtual machine will try to make use of the nested "
                                         "paging extension of Intel VT-x and AMD-V."));
        mTwSystem->setTabText(2, tr("Acce&leration"));
    }

private:
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsSystem", pszText); }
    static QIToolButton *toolButton(QWidget *pParent, const char *pszName)
    {
        auto *pButton = machineform::named(new QIToolButton(pParent), pszName);
        pButton->setEnabled(false);
        pButton->setFocusPolicy(Qt::StrongFocus);
        pButton->setAutoRaise(true);
        return pButton;
    }
    static void sliderRow(QGridLayout *pGrid, int iRow, QLabel *pLabel, QVBoxLayout *pSliderLayout,
                          QIAdvancedSlider *pSlider, QHBoxLayout *pLegend, QLabel *pMin, QLabel *pMax, QILineEdit *pEdit)
    {
        pGrid->addWidget(pLabel, iRow, 0);
        pSliderLayout->addWidget(pSlider);
        pMax->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        pLegend->addWidget(pMin);
        pLegend->addStretch();
        pLegend->addWidget(pMax);
        pSliderLayout->addLayout(pLegend);
        pGrid->addLayout(pSliderLayout, iRow, 1, 1, 2);
        pGrid->addWidget(pEdit, iRow, 3, Qt::AlignTop);
    }
};

} // namespace Ui

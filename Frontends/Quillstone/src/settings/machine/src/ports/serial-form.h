// A serial port tab's form: its widgets by object name, built in code.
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

// The pointers hold nothing usable until setupUi has run, and the labels and check boxes carry no
// texts until retranslateUi follows. The number, IRQ, I/O port and path widgets are members of
// PortForm. Widgets belong to their Qt parents, so the form itself frees nothing.
class UIMachineSettingsSerial : public portform::PortForm
{
public:
    QCheckBox *mGbSerial;
    QWidget *mSerialChild;
    QLabel *mLbMode;
    QComboBox *mCbMode;
    QCheckBox *mCbPipe;

    void setupUi(QWidget *pTab)
    {
        using machineform::named;
        pTab->setObjectName("UIMachineSettingsSerial");
        // Fills in mGbSerial and mSerialChild; the latter must exist before the rows below, which
        // take it as their parent.
        gridLayout = portform::buildPortFrame(pTab, mGbSerial, "mGbSerial", mSerialChild, "mSerialChild");
        // Rows 1 and 2 are filled below and row 3 is handed to addPathRow, so the number row has
        // to keep to row 0.
        gridLayout1 = portform::buildNumberRow(mSerialChild, *this);
        mLbMode = machineform::rowLabel(mSerialChild, "mLbMode");
        mCbMode = named(new QComboBox(mSerialChild), "mCbMode");
        mCbPipe = named(new QCheckBox(mSerialChild), "mCbPipe");
        // Lets the shortcut in "Port &Mode:" move the focus to the combo box, as a label cannot
        // take it.
        mLbMode->setBuddy(mCbMode);
        gridLayout1->addWidget(mLbMode, 1, 0);
        gridLayout1->addWidget(mCbMode, 1, 1);
        // Covers columns 2 to 5 and takes the spare width, so the combo box is not stretched
        // across the row.
        gridLayout1->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2, 1, 4);
        gridLayout1->addWidget(mCbPipe, 2, 1, 1, 2);
        portform::addPathRow(mSerialChild, *this, 3);
    }

    // May run again after a language change, as it replaces texts and no state. The shortcut
    // letters E, N, I, R, M, C and P all differ; a repeated letter would make its Alt key
    // ambiguous. The entries of the two combo boxes are named by the tab, not here.
    void retranslateUi(QWidget *)
    {
        mGbSerial->setText(tr("&Enable Serial Port"));
        mGbSerial->setWhatsThis(tr("When checked, enables the given serial port of the virtual machine."));
        mLbNumber->setText(tr("Port &Number:"));
        mCbNumber->setWhatsThis(tr("Displays the serial port number. You can choose one of the standard serial "
                                   "ports or select <b>User-defined</b> and specify port parameters manually."));
        mLbIRQ->setText(tr("&IRQ:"));
        mLeIRQ->setWhatsThis(tr("Displays the IRQ number of this serial port. This should be a whole number between "
                                "<tt>0</tt> and <tt>255</tt>. Values greater than <tt>15</tt> may only be used if "
                                "the <b>IO APIC</b> setting is enabled for this virtual machine."));
        mLbIOPort->setText(tr("I/O Po&rt:"));
        mLeIOPort->setWhatsThis(tr("Displays the base I/O port address of this serial port. Valid values are integer "
                                   "numbers in range from <tt>0</tt> to <tt>0xFFFF</tt>."));
        mLbMode->setText(tr("Port &Mode:"));
        mCbMode->setWhatsThis(tr("Controls the working mode of this serial port. If you select <b>Disconnected</b>, "
                                 "the guest OS will detect the serial port but will not be able to operate it."));
        mCbPipe->setText(tr("&Create Pipe"));
        mCbPipe->setWhatsThis(tr("If checked, the pipe specified in the <b>Port Path</b> field will be created by the "
                                 "virtual machine when it starts. Otherwise, the virtual machine will assume that "
                                 "the pipe exists and try to use it."));
        mLbPath->setText(tr("Port/File &Path:"));
        mLePath->setWhatsThis(tr("Displays the path to the serial port's pipe on the host when the port is working "
                                 "in <b>Host Pipe</b> mode, or the host serial device name when the port is working "
                                 "in <b>Host Device</b> mode."));
    }

private:
    // The context has to match the one in the translation catalogue. It is also the one the tab
    // passes to portCaption.
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsSerial", pszText); }
};

} // namespace Ui

// The USB filter details dialog's form: its widgets by object name, built in code.
#pragma once

#include "../form-support.h"

#include <widgets/QIDialogButtonBox.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace Ui {

class UIMachineSettingsUSBFilterDetails
{
public:
    QGridLayout *gridLayout;
    QLabel *mLbName, *mLbVendorID, *mLbProductID, *mLbRevision, *mLbManufacturer, *mLbProduct, *mLbSerialNo,
        *mLbPort, *mLbRemote, *mLbAction;
    QLineEdit *mLeName, *mLeVendorID, *mLeProductID, *mLeRevision, *mLeManufacturer, *mLeProduct, *mLeSerialNo,
        *mLePort;
    QComboBox *mCbRemote, *mCbAction;
    QIDialogButtonBox *mButtonBox;

    void setupUi(QDialog *pDialog)
    {
        using machineform::named;
        pDialog->setObjectName("UIMachineSettingsUSBFilterDetails");
        pDialog->resize(350, 363);
        pDialog->setMinimumWidth(350);
        gridLayout = new QGridLayout(pDialog);
        gridLayout->setObjectName("gridLayout");
        int iRow = 0;
        const auto row = [&](QLabel *&pLabel, const char *pszLabel, auto *&pField, auto *pNew, const char *pszField) {
            pLabel = machineform::rowLabel(pDialog, pszLabel);
            pField = named(pNew, pszField);
            pLabel->setBuddy(pField);
            gridLayout->addWidget(pLabel, iRow, 0);
            gridLayout->addWidget(pField, iRow, 1);
            ++iRow;
        };
        row(mLbName, "mLbName", mLeName, new QLineEdit(pDialog), "mLeName");
        row(mLbVendorID, "mLbVendorID", mLeVendorID, new QLineEdit(pDialog), "mLeVendorID");
        row(mLbProductID, "mLbProductID", mLeProductID, new QLineEdit(pDialog), "mLeProductID");
        row(mLbRevision, "mLbRevision", mLeRevision, new QLineEdit(pDialog), "mLeRevision");
        row(mLbManufacturer, "mLbManufacturer", mLeManufacturer, new QLineEdit(pDialog), "mLeManufacturer");
        row(mLbProduct, "mLbProduct", mLeProduct, new QLineEdit(pDialog), "mLeProduct");
        row(mLbSerialNo, "mLbSerialNo", mLeSerialNo, new QLineEdit(pDialog), "mLeSerialNo");
        row(mLbPort, "mLbPort", mLePort, new QLineEdit(pDialog), "mLePort");
        row(mLbRemote, "mLbRemote", mCbRemote, new QComboBox(pDialog), "mCbRemote");
        row(mLbAction, "mLbAction", mCbAction, new QComboBox(pDialog), "mCbAction");
        for (QComboBox *pCombo : {mCbRemote, mCbAction})
            pCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        gridLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), iRow++, 1);
        mButtonBox = named(new QIDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal,
                                                 pDialog),
                           "mButtonBox");
        gridLayout->addWidget(mButtonBox, iRow, 0, 1, 2);
        QObject::connect(mButtonBox, &QDialogButtonBox::accepted, pDialog, &QDialog::accept);
        QObject::connect(mButtonBox, &QDialogButtonBox::rejected, pDialog, &QDialog::reject);
    }

    void retranslateUi(QDialog *pDialog)
    {
        pDialog->setWindowTitle(tr("USB Filter Details"));
        mLbName->setText(tr("&Name:"));
        mLeName->setToolTip(tr("Displays the filter name."));
        mLbVendorID->setText(tr("&Vendor ID:"));
        mLeVendorID->setToolTip(tr("Defines the vendor ID filter. The <i>exact match</i> string format is "
                                   "<tt>XXXX</tt> where <tt>X</tt> is a hexadecimal digit. An empty string will "
                                   "match any value."));
        mLbProductID->setText(tr("&Product ID:"));
        mLeProductID->setToolTip(tr("Defines the product ID filter. The <i>exact match</i> string format is "
                                    "<tt>XXXX</tt> where <tt>X</tt> is a hexadecimal digit. An empty string will "
                                    "match any value."));
        mLbRevision->setText(tr("&Revision:"));
        mLeRevision->setToolTip(tr("Defines the revision number filter. The <i>exact match</i> string format is "
                                   "<tt>IIFF</tt> where <tt>I</tt> is a decimal digit of the integer part and "
                                   "<tt>F</tt> is a decimal digit of the fractional part. An empty string will "
                                   "match any value."));
        mLbManufacturer->setText(tr("&Manufacturer:"));
        mLeManufacturer->setToolTip(tr("Defines the manufacturer filter as an <i>exact match</i> string. An empty "
                                       "string will match any value."));
        mLbProduct->setText(tr("Pro&duct:"));
        mLeProduct->setToolTip(tr("Defines the product name filter as an <i>exact match</i> string. An empty string "
                                  "will match any value."));
        mLbSerialNo->setText(tr("&Serial No.:"));
        mLeSerialNo->setToolTip(tr("Defines the serial number filter as an <i>exact match</i> string. An empty "
                                   "string will match any value."));
        mLbPort->setText(tr("Por&t:"));
        mLePort->setToolTip(tr("Defines the host USB port filter as an <i>exact match</i> string. An empty string "
                               "will match any value."));
        mLbRemote->setText(tr("R&emote:"));
        mCbRemote->setToolTip(tr("Defines whether this filter applies to USB devices attached locally to the host "
                                 "computer (<i>No</i>), to a QRDP client's computer (<i>Yes</i>), or both "
                                 "(<i>Any</i>)."));
        mLbAction->setText(tr("&Action:"));
        mCbAction->setToolTip(tr("Defines an action performed by the host computer when a matching device is "
                                 "attached: give it up to the host OS (<i>Ignore</i>) or grab it for later usage by "
                                 "virtual machines (<i>Hold</i>)."));
    }

private:
    static QString tr(const char *pszText)
    {
        return QCoreApplication::translate("UIMachineSettingsUSBFilterDetails", pszText);
    }
};

} // namespace Ui

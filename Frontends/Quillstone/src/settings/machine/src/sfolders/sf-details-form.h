// The shared folder details dialog's form: its widgets by object name, built in code.
#pragma once

#include "../form-support.h"

#include <widgets/QIDialogButtonBox.h>
#include <widgets/QuilFilePathSelectorWidget.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace Ui {

// setupUi creates the widgets and must run before retranslateUi, which writes through the
// pointers. The dialog is the Qt parent of the widgets and deletes them, so the form frees
// nothing.
class UIMachineSettingsSFDetails
{
public:
    QGridLayout *gridLayout;
    QLabel *mLbPath;
    QuilFilePathSelectorWidget *mPsPath;
    QLabel *mLbName;
    QLineEdit *mLeName;
    QCheckBox *mCbReadonly;
    QCheckBox *mCbAutoMount;
    QCheckBox *mCbPermanent;
    QIDialogButtonBox *mButtonBox;

    void setupUi(QDialog *pDialog)
    {
        using machineform::named;
        pDialog->setObjectName("UIMachineSettingsSFDetails");
        // With the dialog as its parent, the grid becomes the dialog's layout at once.
        gridLayout = new QGridLayout(pDialog);
        gridLayout->setObjectName("gridLayout");
        mLbPath = machineform::rowLabel(pDialog, "mLbPath");
        mPsPath = named(new QuilFilePathSelectorWidget(pDialog), "mPsPath");
        mPsPath->setMode(QuilPathChooser::Folder);
        mLbName = machineform::rowLabel(pDialog, "mLbName");
        mLeName = named(new QLineEdit(pDialog), "mLeName");
        mCbReadonly = named(new QCheckBox(pDialog), "mCbReadonly");
        mCbAutoMount = named(new QCheckBox(pDialog), "mCbAutoMount");
        mCbPermanent = named(new QCheckBox(pDialog), "mCbPermanent");
        // sltValidate fetches the OK button by QDialogButtonBox::Ok, so that button must stay in
        // the set; without it button() returns null.
        mButtonBox = named(new QIDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal,
                                                 pDialog),
                           "mButtonBox");
        gridLayout->addWidget(mLbPath, 0, 0);
        gridLayout->addWidget(mPsPath, 0, 1);
        gridLayout->addWidget(mLbName, 1, 0);
        gridLayout->addWidget(mLeName, 1, 1);
        gridLayout->addWidget(mCbReadonly, 2, 1);
        gridLayout->addWidget(mCbAutoMount, 3, 1);
        // When the dialog hides this box, the grid leaves the hidden widget out and the rows below
        // move up.
        gridLayout->addWidget(mCbPermanent, 4, 1);
        // The stretch in row 5 takes the spare height, so the fields stay together at the top and
        // the buttons at the bottom.
        gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 1);
        gridLayout->addWidget(mButtonBox, 6, 0, 1, 2);

        // accept() ends exec() with QDialog::Accepted, the result the page checks before it takes
        // the values over. Cancel ends in reject(), and the page drops them.
        QObject::connect(mButtonBox, &QDialogButtonBox::accepted, pDialog, &QDialog::accept);
        QObject::connect(mButtonBox, &QDialogButtonBox::rejected, pDialog, &QDialog::reject);
    }

    // Replaces texts and no state, so it may run again after a language change. The window title
    // is left to the dialog, as it depends on whether a folder is added or edited.
    void retranslateUi(QDialog *)
    {
        mLbPath->setText(tr("Folder Path:"));
        mLbName->setText(tr("Folder Name:"));
        mLeName->setToolTip(tr("Displays the name of the shared folder (as it will be seen by the guest OS)."));
        mCbReadonly->setText(tr("&Read-only"));
        mCbReadonly->setToolTip(tr("When checked, the guest OS will not be able to write to the specified shared "
                                   "folder."));
        mCbAutoMount->setText(tr("&Auto-mount"));
        mCbAutoMount->setToolTip(tr("When checked, the guest OS will try to automatically mount the shared folder on "
                                    "startup."));
        mCbPermanent->setText(tr("&Make Permanent"));
        mCbPermanent->setToolTip(tr("If checked, this shared folder will be permanent."));
    }

private:
    // The form is no QObject and inherits no tr(); the context given here is the name under which
    // its translations are looked up.
    static QString tr(const char *pszText)
    {
        return QCoreApplication::translate("UIMachineSettingsSFDetails", pszText);
    }
};

} // namespace Ui

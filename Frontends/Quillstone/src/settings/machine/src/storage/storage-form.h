// The Storage page's form: its widgets by object name, built in code.
#pragma once

#include "../form-support.h"

#include <widgets/QIArrowSplitter.h>
#include <widgets/QILabel.h>
#include <widgets/QITreeView.h>
#include <widgets/UIToolBar.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ui {

class UIMachineSettingsStorage
{
public:
    QVBoxLayout *mLtMain;
    QISplitter *mSplitter;
    QWidget *mWtLeftPane;
    QVBoxLayout *mLtLeftPane;
    QILabelSeparator *mLsLeftPane;
    QVBoxLayout *mLtStorage;
    QITreeView *mTwStorageTree;
    QHBoxLayout *mLtStorageBar;
    UIToolBar *mTbStorageBar;
    QStackedWidget *mSwRightPane;
    QWidget *mWtEmpty;
    QGridLayout *mLtEmpty;
    QILabelSeparator *mLsEmpty;
    QLabel *mLbInfo;
    QWidget *mWtController;
    QGridLayout *mLtController;
    QILabelSeparator *mLsParameters;
    QLabel *mLbName;
    QLineEdit *mLeName;
    QLabel *mLbType;
    QComboBox *mCbType;
    QLabel *mLbPortCount;
    QSpinBox *mSbPortCount;
    QCheckBox *mCbIoCache;
    QWidget *mWtAttachment;
    QGridLayout *mLtAttachment;
    QILabelSeparator *mLsAttributes;
    QLabel *mLbMedium;
    QHBoxLayout *mLtContainer;
    QComboBox *mCbSlot;
    QToolButton *mTbOpen;
    QCheckBox *mCbPassthrough;
    QCheckBox *mCbTempEject;
    QCheckBox *mCbNonRotational;
    QILabelSeparator *mLsInformation;
    QLabel *mLbHDFormat;
    QILabel *mLbHDFormatValue;
    QLabel *mLbCDFDType;
    QILabel *mLbCDFDTypeValue;
    QLabel *mLbHDVirtualSize;
    QILabel *mLbHDVirtualSizeValue;
    QLabel *mLbHDActualSize;
    QILabel *mLbHDActualSizeValue;
    QLabel *mLbSize;
    QILabel *mLbSizeValue;
    QLabel *mLbHDDetails;
    QILabel *mLbHDDetailsValue;
    QLabel *mLbLocation;
    QILabel *mLbLocationValue;
    QLabel *mLbUsage;
    QILabel *mLbUsageValue;

    void setupUi(QWidget *pPage)
    {
        using machineform::named;
        using machineform::rowLabel;
        pPage->setObjectName("UIMachineSettingsStorage");
        mLtMain = new QVBoxLayout(pPage);
        mLtMain->setContentsMargins(0, 0, 0, 0);
        mSplitter = named(new QISplitter(Qt::Horizontal, pPage), "mSplitter");
        mSplitter->setHandleWidth(4);
        mSplitter->setChildrenCollapsible(false);
        mLtMain->addWidget(mSplitter);

        mWtLeftPane = named(new QWidget(mSplitter), "mWtLeftPane");
        mLtLeftPane = new QVBoxLayout(mWtLeftPane);
        mLtLeftPane->setContentsMargins(0, 0, 10, 0);
        mLsLeftPane = named(new QILabelSeparator(mWtLeftPane), "mLsLeftPane");
        mLtLeftPane->addWidget(mLsLeftPane);
        mLtStorage = new QVBoxLayout;
        mLtStorage->setSpacing(0);
        mLtStorage->setContentsMargins(0, 0, 0, 0);
        mTwStorageTree = named(new QITreeView(mWtLeftPane), "mTwStorageTree");
        mLtStorage->addWidget(mTwStorageTree);
        mLtStorageBar = new QHBoxLayout;
        mLtStorageBar->addStretch();
        mTbStorageBar = named(new UIToolBar(mWtLeftPane), "mTbStorageBar");
        mLtStorageBar->addWidget(mTbStorageBar);
        mLtStorage->addLayout(mLtStorageBar);
        mLtLeftPane->addLayout(mLtStorage);
        mLsLeftPane->setBuddy(mTwStorageTree);

        mSwRightPane = named(new QStackedWidget(mSplitter), "mSwRightPane");

        mWtEmpty = named(new QWidget, "mWtEmpty");
        mLtEmpty = new QGridLayout(mWtEmpty);
        mLtEmpty->setContentsMargins(0, 0, 0, 0);
        mLsEmpty = named(new QILabelSeparator(mWtEmpty), "mLsEmpty");
        mLbInfo = named(new QLabel(mWtEmpty), "mLbInfo");
        mLbInfo->setWordWrap(true);
        mLtEmpty->addWidget(mLsEmpty, 0, 0, 1, 2);
        mLtEmpty->addWidget(mLbInfo, 1, 1);
        mLtEmpty->setRowStretch(2, 1);
        mSwRightPane->addWidget(mWtEmpty);

        mWtController = named(new QWidget, "mWtController");
        mLtController = new QGridLayout(mWtController);
        mLtController->setContentsMargins(0, 0, 0, 0);
        mLsParameters = named(new QILabelSeparator(mWtController), "mLsParameters");
        mLbName = rowLabel(mWtController, "mLbName");
        mLeName = named(new QLineEdit(mWtController), "mLeName");
        mLbType = rowLabel(mWtController, "mLbType");
        mCbType = named(new QComboBox(mWtController), "mCbType");
        mLbPortCount = rowLabel(mWtController, "mLbPortCount");
        mSbPortCount = named(new QSpinBox(mWtController), "mSbPortCount");
        mCbIoCache = named(new QCheckBox(mWtController), "mCbIoCache");
        mLtController->addWidget(mLsParameters, 0, 0, 1, 3);
        mLtController->addWidget(mLbName, 1, 1);
        mLtController->addWidget(mLeName, 1, 2);
        mLtController->addWidget(mLbType, 2, 1);
        mLtController->addWidget(mCbType, 2, 2);
        mLtController->addWidget(mLbPortCount, 3, 1);
        mLtController->addWidget(mSbPortCount, 3, 2);
        mLtController->addWidget(mCbIoCache, 4, 2);
        mLtController->setRowStretch(5, 1);
        mLbName->setBuddy(mLeName);
        mLbType->setBuddy(mCbType);
        mLbPortCount->setBuddy(mSbPortCount);
        mSwRightPane->addWidget(mWtController);

        mWtAttachment = named(new QWidget, "mWtAttachment");
        mLtAttachment = new QGridLayout(mWtAttachment);
        mLtAttachment->setContentsMargins(0, 0, 0, 0);
        mLsAttributes = named(new QILabelSeparator(mWtAttachment), "mLsAttributes");
        mLbMedium = rowLabel(mWtAttachment, "mLbMedium");
        mLtContainer = new QHBoxLayout;
        mLtContainer->setSpacing(1);
        mLtContainer->setContentsMargins(0, 0, 0, 0);
        mCbSlot = named(new QComboBox(mWtAttachment), "mCbSlot");
        mTbOpen = named(new QToolButton(mWtAttachment), "mTbOpen");
        mTbOpen->setAutoRaise(true);
        mLtContainer->addWidget(mCbSlot);
        mLtContainer->addWidget(mTbOpen);
        mLbMedium->setBuddy(mTbOpen);
        mCbPassthrough = named(new QCheckBox(mWtAttachment), "mCbPassthrough");
        mCbTempEject = named(new QCheckBox(mWtAttachment), "mCbTempEject");
        mCbNonRotational = named(new QCheckBox(mWtAttachment), "mCbNonRotational");
        auto *pFlags = new QVBoxLayout;
        pFlags->setContentsMargins(0, 0, 0, 0);
        pFlags->addWidget(mCbPassthrough);
        pFlags->addWidget(mCbTempEject);
        pFlags->addWidget(mCbNonRotational);
        mLsInformation = named(new QILabelSeparator(mWtAttachment), "mLsInformation");
        mLtAttachment->addWidget(mLsAttributes, 0, 0, 1, 3);
        mLtAttachment->addWidget(mLbMedium, 1, 1);
        mLtAttachment->addLayout(mLtContainer, 1, 2);
        mLtAttachment->addLayout(pFlags, 2, 2);
        mLtAttachment->addWidget(mLsInformation, 3, 0, 1, 3);
        int iRow = 4;
        const auto infoRow = [&](QLabel *&pLabel, QILabel *&pValue, const char *pszLabel, const char *pszValue) {
            pLabel = rowLabel(mWtAttachment, pszLabel);
            pValue = named(new QILabel(mWtAttachment), pszValue);
            pValue->setFullSizeSelection(true);
            mLtAttachment->addWidget(pLabel, iRow, 1);
            mLtAttachment->addWidget(pValue, iRow, 2);
            ++iRow;
        };
        infoRow(mLbHDFormat, mLbHDFormatValue, "mLbHDFormat", "mLbHDFormatValue");
        infoRow(mLbCDFDType, mLbCDFDTypeValue, "mLbCDFDType", "mLbCDFDTypeValue");
        infoRow(mLbHDVirtualSize, mLbHDVirtualSizeValue, "mLbHDVirtualSize", "mLbHDVirtualSizeValue");
        infoRow(mLbHDActualSize, mLbHDActualSizeValue, "mLbHDActualSize", "mLbHDActualSizeValue");
        infoRow(mLbSize, mLbSizeValue, "mLbSize", "mLbSizeValue");
        infoRow(mLbHDDetails, mLbHDDetailsValue, "mLbHDDetails", "mLbHDDetailsValue");
        infoRow(mLbLocation, mLbLocationValue, "mLbLocation", "mLbLocationValue");
        infoRow(mLbUsage, mLbUsageValue, "mLbUsage", "mLbUsageValue");
        mLtAttachment->setRowStretch(iRow, 1);
        mSwRightPane->addWidget(mWtAttachment);
    }

    void retranslateUi(QWidget *)
    {
        mLsLeftPane->setText(tr("&Storage Tree"));
        mTwStorageTree->setWhatsThis(tr("Contains all storage controllers for this machine and the virtual images and "
                                        "host drives attached to them."));
        mLsEmpty->setText(tr("Information"));
        mLbInfo->setText(tr("The Storage Tree can contain several controllers of different types. This machine "
                            "currently has no controllers."));
        mLsParameters->setText(tr("Attributes"));
        mLbName->setText(tr("&Name:"));
        mLeName->setWhatsThis(tr("Changes the name of the storage controller currently selected in the Storage Tree."));
        mLbType->setText(tr("&Type:"));
        mCbType->setWhatsThis(tr("Selects the sub-type of the storage controller currently selected in the Storage "
                                 "Tree."));
        mLbPortCount->setText(tr("&Port Count:"));
        mSbPortCount->setWhatsThis(tr("Selects the port count of the SATA storage controller currently selected in the "
                                      "Storage Tree. This value can't be less than the maximum used port number + 1."));
        mCbIoCache->setText(tr("Use host I/O cache"));
        mCbIoCache->setWhatsThis(tr("Allows to use host I/O caching capabilities."));
        mLsAttributes->setText(tr("Attributes"));
        mCbSlot->setWhatsThis(tr("Selects the slot on the storage controller used by this attachment. The available "
                                 "slots depend on the type of the controller and other attachments on it."));
        mCbPassthrough->setText(tr("&Passthrough"));
        mCbPassthrough->setWhatsThis(tr("When checked, allows the guest to send ATAPI commands directly to the "
                                        "host-drive which makes it possible to use CD/DVD writers connected to the host "
                                        "inside the VM. Note that writing audio CD inside the VM is not yet supported."));
        mCbTempEject->setText(tr("&Live CD/DVD"));
        mCbTempEject->setWhatsThis(tr("When checked, it suppresses unmounting the medium when the guest OS ejects it."));
        mCbNonRotational->setText(tr("&Solid-state drive"));
        mCbNonRotational->setWhatsThis(tr("When checked, this marks the medium as non-rotational storage (SSD)."));
        mLsInformation->setText(tr("Information"));
        mLbHDFormat->setText(tr("Type (Format):"));
        mLbCDFDType->setText(tr("Type:"));
        mLbHDVirtualSize->setText(tr("Virtual Size:"));
        mLbHDActualSize->setText(tr("Actual Size:"));
        mLbSize->setText(tr("Size:"));
        mLbHDDetails->setText(tr("Details:"));
        mLbLocation->setText(tr("Location:"));
        mLbUsage->setText(tr("Attached To:"));
    }

private:
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsStorage", pszText); }
};

} // namespace Ui

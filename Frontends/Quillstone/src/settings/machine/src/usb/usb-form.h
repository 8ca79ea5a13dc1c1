// The USB page's form: its widgets by object name, built in code.
#pragma once

#include "../form-support.h"

#include <widgets/QILabel.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Ui {

class UIMachineSettingsUSB
{
public:
    QGridLayout *mLtMain;
    QCheckBox *mGbUSB;
    QWidget *mUSBChild;
    QVBoxLayout *mLtUSBChild;
    QCheckBox *mCbUSB2;
    QILabelSeparator *mGbUSBFilters;
    QWidget *mWtFilterHandler;
    QHBoxLayout *mLtFilterHandler;
    QTreeWidget *mTwFilters;

    void setupUi(QWidget *pPage)
    {
        using machineform::named;
        pPage->setObjectName("UIMachineSettingsUSB");
        pPage->resize(468, 328);
        mLtMain = new QGridLayout(pPage);
        mLtMain->setContentsMargins(0, 0, 0, 0);
        mGbUSB = named(new QCheckBox(pPage), "mGbUSB");
        mGbUSB->setChecked(true);
        mLtMain->addWidget(mGbUSB, 0, 0, 1, 2);
        mLtMain->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
        mUSBChild = named(new QWidget(pPage), "mUSBChild");
        mLtUSBChild = new QVBoxLayout(mUSBChild);
        mLtUSBChild->setContentsMargins(0, 0, 0, 0);
        mCbUSB2 = named(new QCheckBox(mUSBChild), "mCbUSB2");
        mGbUSBFilters = named(new QILabelSeparator(mUSBChild), "mGbUSBFilters");
        mWtFilterHandler = named(new QWidget(mUSBChild), "mWtFilterHandler");
        mLtFilterHandler = new QHBoxLayout(mWtFilterHandler);
        mLtFilterHandler->setSpacing(3);
        mLtFilterHandler->setContentsMargins(0, 0, 0, 0);
        mTwFilters = named(new QTreeWidget(mWtFilterHandler), "mTwFilters");
        mTwFilters->setColumnCount(1);
        mTwFilters->setRootIsDecorated(false);
        mTwFilters->setContextMenuPolicy(Qt::CustomContextMenu);
        mTwFilters->header()->hide();
        mLtFilterHandler->addWidget(mTwFilters);
        mLtUSBChild->addWidget(mCbUSB2);
        mLtUSBChild->addWidget(mGbUSBFilters);
        mLtUSBChild->addWidget(mWtFilterHandler);
        mLtMain->addWidget(mUSBChild, 1, 1);
        mGbUSBFilters->setBuddy(mTwFilters);
    }

    void retranslateUi(QWidget *)
    {
        mGbUSB->setText(tr("Enable &USB Controller"));
        mGbUSB->setWhatsThis(tr("When checked, enables the virtual USB controller of this machine."));
        mCbUSB2->setText(tr("Enable USB 2.0 (E&HCI) Controller"));
        mCbUSB2->setWhatsThis(tr("When checked, enables the virtual USB EHCI controller of this machine. The USB "
                                 "EHCI controller provides USB 2.0 support."));
        mGbUSBFilters->setText(tr("USB Device &Filters"));
        mTwFilters->setHeaderLabels({tr("[filter]")});
        mTwFilters->setWhatsThis(tr("Lists all USB filters of this machine. The checkbox to the left defines whether "
                                    "the particular filter is enabled or not. Use the context menu or buttons to the "
                                    "right to add or remove USB filters."));
    }

private:
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsUSB", pszText); }
};

} // namespace Ui

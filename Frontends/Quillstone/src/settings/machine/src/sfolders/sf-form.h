// The Shared Folders page's form: its widgets by object name, built in code.
#pragma once

#include "../form-support.h"

#include <widgets/QILabel.h>
#include <widgets/UIToolBar.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Ui {

// The page calls setupUi and then retranslateUi, which needs the widgets to exist. They are
// children of the page and are deleted with it.
class UIMachineSettingsSF
{
public:
    QVBoxLayout *verticalLayout;
    QILabelSeparator *mNameSeparator;
    QHBoxLayout *mLtFolders;
    QTreeWidget *mTwFolders;
    UIToolBar *mTbFolders;

    void setupUi(QWidget *pPage)
    {
        using machineform::named;
        pPage->setObjectName("UIMachineSettingsSF");
        verticalLayout = new QVBoxLayout(pPage);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        mNameSeparator = named(new QILabelSeparator(pPage), "mNameSeparator");
        verticalLayout->addWidget(mNameSeparator);
        mLtFolders = new QHBoxLayout;
        mLtFolders->setObjectName("mLtFolders");
        mLtFolders->setSpacing(3);
        mLtFolders->setContentsMargins(0, 0, 0, 0);
        mTwFolders = named(new QTreeWidget(pPage), "mTwFolders");
        // Name, path, auto-mount and access. The page addresses the columns by index, so the order
        // must agree here, in the header labels and in the page's field lists.
        mTwFolders->setColumnCount(4);
        mTwFolders->setMinimumHeight(200);
        // Without this policy the tree would not emit customContextMenuRequested, on which the
        // page's menu depends.
        mTwFolders->setContextMenuPolicy(Qt::CustomContextMenu);
        // Lets the view use one row's height for the others, so no row may be given taller
        // content.
        mTwFolders->setUniformRowHeights(true);
        mTwFolders->setAllColumnsShowFocus(true);
        mTwFolders->header()->setSectionsMovable(false);
        mTbFolders = named(new UIToolBar(pPage), "mTbFolders");
        mLtFolders->addWidget(mTwFolders);
        mLtFolders->addWidget(mTbFolders);
        verticalLayout->addLayout(mLtFolders);
        // The shortcut in "&Folders List" then moves the focus to the tree.
        mNameSeparator->setBuddy(mTwFolders);
    }

    void retranslateUi(QWidget *)
    {
        mNameSeparator->setText(tr("&Folders List"));
        // A fifth label would make setHeaderLabels add a column, for which the items have no text.
        mTwFolders->setHeaderLabels({tr("Name"), tr("Path"), tr("Auto-Mount"), tr("Access")});
        mTwFolders->setWhatsThis(tr("Lists all shared folders accessible to this machine. Use 'net use x: "
                                    "\\\\quilsvr\\share' to access a shared folder named <i>share</i> from a DOS-like "
                                    "OS, or 'mount -t quilsf share mount_point' to access it from a Linux OS. This "
                                    "feature requires Guest Software."));
    }

private:
    static QString tr(const char *pszText) { return QCoreApplication::translate("UIMachineSettingsSF", pszText); }
};

} // namespace Ui

// The "choose a virtual disk file" button of the new machine and new disk wizards: the file
// dialog for hard disks, and the disk it opened made the selector's current item.
#pragma once

#include <globals/QuilGlobal.h>
#include <widgets/QuilMediaComboBox.h>

/** False when the dialog was cancelled or opened no disk. */
inline bool chooseHardDiskFile(QWidget *pPage, QuilMediaComboBox *pSelector)
{
    const QString strId =
        QuilGlobal::instance().openMediumWithFileOpenDialog(QuilDefs::MediumType_HardDisk, pPage, QString(), true);
    if (strId.isEmpty())
        return false;
    pSelector->setCurrentItem(strId);
    return true;
}

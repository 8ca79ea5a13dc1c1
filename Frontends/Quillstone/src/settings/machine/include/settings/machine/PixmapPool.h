// PixmapPool: the one store of the small icons of the storage page, its tree model and its
// delegate. All icons are loaded from the program's resources when the pool is made and handed
// out as shared copies, so painting never loads a file.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QVector>

class PixmapPool : public QObject
{
    Q_OBJECT

public:
    enum IconKind
    {
        IconControllerAdd = 0,
        IconControllerAddDisabled,
        IconControllerRemove,
        IconControllerRemoveDisabled,
        IconAttachmentAdd,
        IconAttachmentAddDisabled,
        IconAttachmentRemove,
        IconAttachmentRemoveDisabled,
        IconIde,
        IconIdeExpand,
        IconIdeCollapse,
        IconSata,
        IconSataExpand,
        IconSataCollapse,
        IconScsi,
        IconScsiExpand,
        IconScsiCollapse,
        IconFloppyCtl,
        IconFloppyCtlExpand,
        IconFloppyCtlCollapse,
        IconIdeAdd,
        IconIdeAddDisabled,
        IconSataAdd,
        IconSataAddDisabled,
        IconScsiAdd,
        IconScsiAddDisabled,
        IconFloppyCtlAdd,
        IconFloppyCtlAddDisabled,
        IconHardDisk,
        IconOptical,
        IconFloppy,
        IconHardDiskAdd,
        IconHardDiskAddDisabled,
        IconOpticalAdd,
        IconOpticalAddDisabled,
        IconFloppyAdd,
        IconFloppyAddDisabled,
        IconSelectFile,
        IconSelectFileDisabled,
        IconHardDiskNew,
        IconHardDiskNewDisabled,
        IconOpticalUnmount,
        IconOpticalUnmountDisabled,
        IconFloppyUnmount,
        IconFloppyUnmountDisabled,
        MaxIconKind
    };

    /**
     * The pool; the first call (or the first after the pool went) makes it with that parent,
     * later calls ignore the argument.
     */
    static PixmapPool *instance(QObject *pParent = nullptr);

    /** A null pixmap for a kind outside the table. */
    QPixmap icon(int iKind) const;

private:
    explicit PixmapPool(QObject *pParent);

    QVector<QPixmap> m_icons;
    static QPointer<PixmapPool> s_pInstance;
};

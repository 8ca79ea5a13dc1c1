// The storage icons and the medium id holder.
#include <settings/machine/PixmapPool.h>
#include <settings/machine/UIMediumIDHolder.h>

#include <globals/QuilMedium.h>

QPointer<PixmapPool> PixmapPool::s_pInstance;

PixmapPool *PixmapPool::instance(QObject *pParent)
{
    if (!s_pInstance)
        s_pInstance = new PixmapPool(pParent);
    return s_pInstance;
}

PixmapPool::PixmapPool(QObject *pParent)
    : QObject(pParent)
    , m_icons(MaxIconKind)
{
    static const char *const s_apszFiles[MaxIconKind] = {
        ":/controller_add_16px.png",    ":/controller_add_disabled_16px.png",
        ":/controller_remove_16px.png", ":/controller_remove_disabled_16px.png",
        ":/attachment_add_16px.png",    ":/attachment_add_disabled_16px.png",
        ":/attachment_remove_16px.png", ":/attachment_remove_disabled_16px.png",
        ":/ide_16px.png",               ":/ide_expand_16px.png",
        ":/ide_collapse_16px.png",      ":/sata_16px.png",
        ":/sata_expand_16px.png",       ":/sata_collapse_16px.png",
        ":/scsi_16px.png",              ":/scsi_expand_16px.png",
        ":/scsi_collapse_16px.png",     ":/floppy_16px.png",
        ":/floppy_expand_16px.png",     ":/floppy_collapse_16px.png",
        ":/ide_add_16px.png",           ":/ide_add_disabled_16px.png",
        ":/sata_add_16px.png",          ":/sata_add_disabled_16px.png",
        ":/scsi_add_16px.png",          ":/scsi_add_disabled_16px.png",
        ":/floppy_add_16px.png",        ":/floppy_add_disabled_16px.png",
        ":/hd_16px.png",                ":/cd_16px.png",
        ":/fd_16px.png",                ":/hd_add_16px.png",
        ":/hd_add_disabled_16px.png",   ":/cd_add_16px.png",
        ":/cd_add_disabled_16px.png",   ":/fd_add_16px.png",
        ":/fd_add_disabled_16px.png",   ":/select_file_16px.png",
        ":/select_file_dis_16px.png",   ":/hd_new_16px.png",
        ":/hd_new_disabled_16px.png",   ":/cd_unmount_16px.png",
        ":/cd_unmount_dis_16px.png",    ":/fd_unmount_16px.png",
        ":/fd_unmount_dis_16px.png",
    };
    for (int i = 0; i < MaxIconKind; ++i)
        m_icons[i] = QPixmap(s_apszFiles[i]);
}

QPixmap PixmapPool::icon(int iKind) const
{
    return uint(iKind) < uint(m_icons.size()) ? m_icons.at(iKind) : QPixmap();
}

bool UIMediumIDHolder::holdsNullMedium() const
{
    return m_strId == QuilMedium().id();
}

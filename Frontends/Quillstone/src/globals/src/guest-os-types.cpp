// The API's guest OS types grouped by family, with an icon per type, and their lookups.
#include <globals/QuilGlobal.h>

#include <iterator>

namespace {

// Sorts the API's guest OS types into families and pairs type ids with pixmaps from a fixed table.
// loadGuestOSTypes() fills m_familyIds and m_types, where one index stands for the same family in
// both; guestOSTypeIds() derives m_typeIds from m_types on first use and keeps that index. The
// lookups by id search these lists and return default-constructed values when nothing matches,
// which is also what they do before the first load. Icons are loaded separately by
// loadOSTypeIcons() and need no list of types.
struct OSTypeIcon
{
    const char *pszTypeId;
    const char *pszIcon;
};

/*
 * One row per guest OS type of the API server's catalogue. The Debian row shows the suite's
 * logo. The maker's own systems (the last five rows) use the ids the server's catalogue
 * and the machine settings agree on.
 */
constexpr OSTypeIcon g_aOSTypeIcons[] = {
    {"Other", ":/os_other.png"},
    {"DOS", ":/os_dos.png"},
    {"Netware", ":/os_netware.png"},
    {"L4", ":/os_l4.png"},
    {"Windows31", ":/os_win31.png"},
    {"Windows95", ":/os_win95.png"},
    {"Windows98", ":/os_win98.png"},
    {"WindowsMe", ":/os_winme.png"},
    {"WindowsNT4", ":/os_winnt4.png"},
    {"Windows2000", ":/os_win2k.png"},
    {"WindowsXP", ":/os_winxp.png"},
    {"WindowsXP_64", ":/os_winxp_64.png"},
    {"Windows2003", ":/os_win2k3.png"},
    {"Windows2003_64", ":/os_win2k3_64.png"},
    {"WindowsVista", ":/os_winvista.png"},
    {"WindowsVista_64", ":/os_winvista_64.png"},
    {"Windows2008", ":/os_win2k8.png"},
    {"Windows2008_64", ":/os_win2k8_64.png"},
    {"Windows7", ":/os_win7.png"},
    {"Windows7_64", ":/os_win7_64.png"},
    {"WindowsNT", ":/os_win_other.png"},
    {"OS2Warp3", ":/os_os2warp3.png"},
    {"OS2Warp4", ":/os_os2warp4.png"},
    {"OS2Warp45", ":/os_os2warp45.png"},
    {"OS2eCS", ":/os_os2ecs.png"},
    {"OS2", ":/os_os2_other.png"},
    {"Linux22", ":/os_linux22.png"},
    {"Linux24", ":/os_linux24.png"},
    {"Linux24_64", ":/os_linux24_64.png"},
    {"Linux26", ":/os_linux26.png"},
    {"Linux26_64", ":/os_linux26_64.png"},
    {"ArchLinux", ":/os_archlinux.png"},
    {"ArchLinux_64", ":/os_archlinux_64.png"},
    {"Debian", ":/zelt_logo32.png"},
    {"Debian_64", ":/os_debian_64.png"},
    {"OpenSUSE", ":/os_opensuse.png"},
    {"OpenSUSE_64", ":/os_opensuse_64.png"},
    {"Fedora", ":/os_fedora.png"},
    {"Fedora_64", ":/os_fedora_64.png"},
    {"Gentoo", ":/os_gentoo.png"},
    {"Gentoo_64", ":/os_gentoo_64.png"},
    {"Mandriva", ":/os_mandriva.png"},
    {"Mandriva_64", ":/os_mandriva_64.png"},
    {"RedHat", ":/os_redhat.png"},
    {"RedHat_64", ":/os_redhat_64.png"},
    {"Turbolinux", ":/os_turbolinux.png"},
    {"Turbolinux_64", ":/os_turbolinux_64.png"},
    {"Ubuntu", ":/os_ubuntu.png"},
    {"Ubuntu_64", ":/os_ubuntu_64.png"},
    {"Xandros", ":/os_xandros.png"},
    {"Xandros_64", ":/os_xandros_64.png"},
    {"Tessel", ":/os_tessel.png"},
    {"Tessel_64", ":/os_tessel_64.png"},
    {"Linux", ":/os_linux_other.png"},
    {"FreeBSD", ":/os_freebsd.png"},
    {"FreeBSD_64", ":/os_freebsd_64.png"},
    {"OpenBSD", ":/os_openbsd.png"},
    {"OpenBSD_64", ":/os_openbsd_64.png"},
    {"NetBSD", ":/os_netbsd.png"},
    {"NetBSD_64", ":/os_netbsd_64.png"},
    {"QNX", ":/os_qnx.png"},
    {"MacOS", ":/os_macosx.png"},
    {"MacOS_64", ":/os_macosx_64.png"},
    {"MakerOS", ":/os_makeros.png"},
    {"MakerOS_64", ":/os_makeros_64.png"},
    {"MakerOS11", ":/os_makeros11.png"},
    {"MakerOS11_64", ":/os_makeros11_64.png"},
    {"MakerKernel", ":/os_makerkernel.png"},
};
// A row added or removed must change this count too, or the build stops. Ids must also stay
// unique, which this does not check: loadOSTypeIcons() allocates a pixmap per row, and a repeated
// key would replace the earlier pointer without deleting its pixmap.
static_assert(std::size(g_aOSTypeIcons) == 68);

} // namespace

QStringList QuilGlobal::osTypeIconIds()
{
    QStringList ids;
    for (const OSTypeIcon &row : g_aOSTypeIcons)
        ids << QString::fromLatin1(row.pszTypeId);
    return ids;
}

// The three lists go together because they share indices. A leftover m_typeIds would also stop
// guestOSTypeIds() from rebuilding it, as it does so only when the list is empty.
void QuilGlobal::clearGuestOSTypes()
{
    m_familyIds.clear();
    m_types.clear();
    m_typeIds.clear();
}

// Families are ordered by first appearance, with the API's first type handled at the end. For
// types G (family Y), A (X), B (X) and C (Y) the result is families X, Y with the lists A, B and
// C, G.
void QuilGlobal::loadGuestOSTypes()
{
    clearGuestOSTypes();
    const QVector<CGuestOSType> types = m_quillstone.GetGuestOSTypes();
    if (!types.isEmpty())
    {
        auto append = [this](const CGuestOSType &type) {
            const QString strFamilyId = type.GetFamilyId();
            // A linear search is enough to keep each family id once, even when its types are not
            // adjacent in the API's list.
            qsizetype iFamily = m_familyIds.indexOf(strFamilyId);
            if (iFamily < 0)
            {
                // Both lists grow in the same step, so the new family has the same index in each.
                m_familyIds.append(strFamilyId);
                m_types.append(QList<CGuestOSType>());
                iFamily = m_familyIds.size() - 1;
            }
            m_types[iFamily].append(type);
        };
        /* The API's first type is the generic one: it goes last within its family. */
        for (qsizetype i = 1; i < types.size(); ++i)
            append(types.at(i));
        // With a single type the loop above does not run, and this call alone creates the family.
        // On an empty list first() would be invalid, hence the check around the block.
        append(types.first());
    }
}

void QuilGlobal::loadOSTypeIcons()
{
    // The container holds bare pointers, so the pixmaps of an earlier load must be deleted before
    // clear() drops them.
    qDeleteAll(m_osTypeIcons);
    m_osTypeIcons.clear();
    for (const OSTypeIcon &row : g_aOSTypeIcons)
        m_osTypeIcons.insert(QString::fromLatin1(row.pszTypeId), new QPixmap(QString::fromLatin1(row.pszIcon)));
}

QList<CGuestOSType> QuilGlobal::guestOSFamilies() const
{
    QList<CGuestOSType> families;
    // first() needs a non-empty list, which holds because loadGuestOSTypes() creates a family only
    // to append a type to it at once. That first type stands for the whole family.
    for (const QList<CGuestOSType> &list : m_types)
        families.append(list.first());
    return families;
}

QList<CGuestOSType> QuilGlobal::guestOSTypesOfFamily(const QString &familyId) const
{
    const qsizetype i = m_familyIds.indexOf(familyId);
    return i < 0 ? QList<CGuestOSType>() : m_types.at(i);
}

// The reference points at the cached member, so its contents change with the next clear or load.
const QList<QStringList> &QuilGlobal::guestOSTypeIds() const
{
    if (m_typeIds.isEmpty())
        for (const QList<CGuestOSType> &family : m_types)
        {
            QStringList ids;
            for (const CGuestOSType &type : family)
                ids << type.GetId();
            m_typeIds << ids;
        }
    return m_typeIds;
}

CGuestOSType QuilGlobal::vmGuestOSType(const QString &typeId, const QString &familyId) const
{
    const QList<QStringList> &ids = guestOSTypeIds();
    // A null family id and an unknown one both give -1, which means that every family is searched
    // rather than none.
    const qsizetype iFamily = familyId.isNull() ? -1 : m_familyIds.indexOf(familyId);
    for (qsizetype i = 0; i < m_types.size(); ++i)
    {
        if (iFamily >= 0 && i != iFamily)
            continue;
        // ids and m_types run in parallel at both levels, so a position found among the ids is
        // also the position of the type.
        const qsizetype iType = ids.at(i).indexOf(typeId);
        if (iType >= 0)
            return m_types.at(i).at(iType);
    }
    return CGuestOSType();
}

QString QuilGlobal::vmGuestOSTypeDescription(const QString &typeId) const
{
    const QList<QStringList> &ids = guestOSTypeIds();
    for (qsizetype i = 0; i < m_types.size(); ++i)
    {
        const qsizetype iType = ids.at(i).indexOf(typeId);
        if (iType >= 0)
            return m_types.at(i).at(iType).GetDescription();
    }
    return QString();
}

QPixmap QuilGlobal::vmGuestOSTypeIcon(const QString &typeId) const
{
    static const QPixmap s_empty;
    // An id without a row yields a null pointer here and a null pixmap for the caller. Callers get
    // a QPixmap by value, so theirs outlives a later loadOSTypeIcons().
    const QPixmap *pPixmap = m_osTypeIcons.value(typeId);
    return pPixmap ? *pPixmap : s_empty;
}

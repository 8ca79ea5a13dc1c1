// Choosing a disk image file of one kind and registering it: the medium formats' file
// patterns, the open dialog with its start folder, and the recent folder and recent files of
// each kind kept in global extra data.
#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>
#include <globals/extra-data-keys.h>

#include <messages/QuilProblemReporter.h>

#include <widgets/QIFileDialog.h>

#include <QDir>
#include <QFileInfo>

namespace {

/** The fixed values of one kind of medium file. */
struct MediumFileKind
{
    KDeviceType enmDeviceType;
    const char *pszTitle;
    const char *pszKindName;
    const char *pszFolderKey;
    // Folder keys of the other two kinds, tried in this order when this kind has no folder stored
    // yet.
    const char *apszFolderFallbacks[2];
    const char *pszRecentListKey;
};

// The returned reference is to a function-local static, so callers may keep it. The default branch
// treats every type other than DVD and floppy as a hard disk.
const MediumFileKind &mediumFileKind(QuilDefs::MediumType enmType)
{
    // QT_TRANSLATE_NOOP only marks a text for translation and leaves it unchanged; the dialog
    // passes it through tr() later. The context named here has to match the class whose tr() is
    // called, or the look-up finds nothing.
    static const MediumFileKind s_hardDisk{KDeviceType_HardDisk,
                                           QT_TRANSLATE_NOOP("QuilGlobal", "Choose a virtual hard disk file"),
                                           QT_TRANSLATE_NOOP("QuilGlobal", "hard disk"),
                                           QuilDefs::GUI_RecentFolderHD,
                                           {QuilDefs::GUI_RecentFolderCD, QuilDefs::GUI_RecentFolderFD},
                                           QuilDefs::GUI_RecentListHD};
    static const MediumFileKind s_dvd{KDeviceType_DVD,
                                      QT_TRANSLATE_NOOP("QuilGlobal", "Choose a virtual CD/DVD disk file"),
                                      QT_TRANSLATE_NOOP("QuilGlobal", "CD/DVD-ROM disk"),
                                      QuilDefs::GUI_RecentFolderCD,
                                      {QuilDefs::GUI_RecentFolderHD, QuilDefs::GUI_RecentFolderFD},
                                      QuilDefs::GUI_RecentListCD};
    static const MediumFileKind s_floppy{KDeviceType_Floppy,
                                         QT_TRANSLATE_NOOP("QuilGlobal", "Choose a virtual floppy disk file"),
                                         QT_TRANSLATE_NOOP("QuilGlobal", "floppy disk"),
                                         QuilDefs::GUI_RecentFolderFD,
                                         {QuilDefs::GUI_RecentFolderCD, QuilDefs::GUI_RecentFolderHD},
                                         QuilDefs::GUI_RecentListFD};
    switch (enmType)
    {
        case QuilDefs::MediumType_DVD: return s_dvd;
        case QuilDefs::MediumType_Floppy: return s_floppy;
        default: return s_hardDisk;
    }
}

/** The most recent files of a kind: the new one first, once, at most five; empty entries stay. */
QString recentListWith(const QString &strStored, const QString &strLocation)
{
    // With "a;b;c;d;e" stored, choosing c gives "c;a;b;d;e", while choosing f gives "f;a;b;c;d"
    // and e drops off the end. The match is on the exact text, so two spellings of one path count
    // as two entries.
    QStringList recent = strStored.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    recent.removeAll(strLocation);
    recent.prepend(strLocation);
    while (recent.size() > 5)
        recent.removeLast();
    return recent.join(QLatin1Char(';'));
}

} // namespace

// Returns pairs of format name and space-separated patterns, for example "*.vdi *.vhd", limited to
// the extensions meant for the given device type.
QList<QPair<QString, QString>> QuilGlobal::mediumFormatFilters(KDeviceType enmType) const
{
    QList<QPair<QString, QString>> filters;
    for (const CMediumFormat &format : m_quillstone.GetSystemProperties().GetMediumFormats())
    {
        QVector<QString> extensions;
        QVector<KDeviceType> types;
        format.DescribeFileExtensions(extensions, types);
        QStringList patterns;
        // The two arrays run in parallel: types[i] tells which device extensions[i] belongs to.
        // The loop ends with the shorter one.
        for (int i = 0; i < extensions.size() && i < types.size(); ++i)
            if (types[i] == enmType)
                patterns << QStringLiteral("*.%1").arg(extensions[i]);
        // A format without an extension for this device would give a filter that matches nothing,
        // so it is left out.
        if (!patterns.isEmpty())
            filters << qMakePair(format.GetName(), patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

// Returns the id of the opened medium, or a null string when the user cancels or the medium cannot
// be opened.
QString QuilGlobal::openMediumWithFileOpenDialog(QuilDefs::MediumType enmType, QWidget *pParent,
                                                 const QString &strFallbackFolder, bool fStartInLastFolder)
{
    const MediumFileKind &kind = mediumFileKind(enmType);
    const QList<QPair<QString, QString>> formats = mediumFormatFilters(kind.enmDeviceType);

    // The first non-empty folder wins: the kind's own, then its fallbacks in order. A fallback is
    // no longer read once a folder is found.
    QString strLastFolder = m_quillstone.GetExtraData(QLatin1String(kind.pszFolderKey));
    for (const char *pszFallback : kind.apszFolderFallbacks)
        if (strLastFolder.isEmpty())
            strLastFolder = m_quillstone.GetExtraData(QLatin1String(pszFallback));
    // The remembered folder counts only if the caller asks for it; next comes the caller's
    // fallback, and the home folder is the last resort.
    const QString strStartFolder = fStartInLastFolder && !strLastFolder.isEmpty() ? strLastFolder
                                   : !strFallbackFolder.isEmpty()                 ? strFallbackFolder
                                                                                  : m_quillstone.GetHomeFolder();

    QStringList filters;
    QStringList allPatterns;
    for (const auto &format : formats)
    {
        filters << QStringLiteral("%1 (%2)").arg(format.first, format.second);
        allPatterns << format.second;
    }
    // The combined filter goes to the front so that it heads the dialog's list. Formats with
    // "*.vdi" and "*.vmdk" give "*.vdi *.vmdk" here. Without formats, only the all-files filter
    // remains.
    if (!formats.isEmpty())
        filters.prepend(tr("All %1 images (%2)").arg(tr(kind.pszKindName), allPatterns.join(QLatin1Char(' ')).trimmed()));
    filters << tr("All files (*)");

    const QString strFile = QIFileDialog::getOpenFileName(strStartFolder, filters.join(QLatin1String(";;")).trimmed(),
                                                          pParent, tr(kind.pszTitle), nullptr, true);
    // Cancelling leaves the recent folder and the recent list untouched, since openMedium() is
    // what writes them.
    if (strFile.isEmpty())
        return QString();
    return openMedium(enmType, strFile, pParent);
}

QString QuilGlobal::openMedium(QuilDefs::MediumType enmType, QString strLocation, QWidget *pParent)
{
    const MediumFileKind &kind = mediumFileKind(enmType);
    // Convert first: the recent list compares plain text, so one path has to be stored with one
    // kind of separator.
    strLocation = QDir::toNativeSeparators(strLocation);
    // Folder and recent list are written before the medium is opened, so they also remember a file
    // whose opening then fails.
    m_quillstone.SetExtraData(QLatin1String(kind.pszFolderKey), QFileInfo(strLocation).absolutePath());
    const QString strRecentKey = QLatin1String(kind.pszRecentListKey);
    m_quillstone.SetExtraData(strRecentKey, recentListWith(m_quillstone.GetExtraData(strRecentKey), strLocation));

    // The call goes through a local wrapper because succeeded() and the error message below both
    // read the outcome from that same object.
    CQuillstone root = m_quillstone;
    const CMedium medium = root.OpenMedium(strLocation, kind.enmDeviceType, KAccessMode_ReadWrite, FALSE);
    if (!root.succeeded())
    {
        msgCenter().cannotOpenMedium(pParent, root, enmType, strLocation);
        return QString();
    }

    // A medium that is already listed keeps its item, and only its id is returned. A new one is
    // inserted at its sorted place by addMedium(), which also emits the signal.
    QuilMedium listed;
    if (!findMedium(medium, listed))
    {
        // The Created state makes the descriptor read its sizes at once; with NotCreated it would
        // show as still being checked, though no enumeration need be running to check it.
        listed = QuilMedium(medium, enmType, KMediumState_Created);
        addMedium(listed);
    }
    return listed.id();
}

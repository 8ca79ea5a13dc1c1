// The medium descriptor: identity and names, sizes, usage by machines and snapshots, the tool
// tip rows, the accessibility check and the no-differencing view of a hard disk chain.
#include <globals/QuilMedium.h>

#include <globals/QuilGlobal.h>
#include <globals/static-data.h>

#include <messages/QuilProblemReporter.h>

#include <QDir>

namespace {

/** The row template split at its place holder, once. */
struct MediumTipRowParts
{
    QString strHead, strTail;
    MediumTipRowParts()
    {
        // The template must contain "%1"; the tail starts two characters after its position, which
        // skips the place holder itself.
        const QString strRow = QString::fromLatin1(gMediumTipRow);
        const int iArg = strRow.indexOf(QLatin1String("%1"));
        strHead = strRow.left(iArg);
        strTail = strRow.mid(iArg + 2);
    }
};

const MediumTipRowParts &mediumTipRowParts()
{
    static const MediumTipRowParts s_parts;
    return s_parts;
}

/** Appends one tool tip row in place: the tool tips are built for every medium of the list. */
void appendMediumTipRow(QString &strTip, QStringView text)
{
    // The text is joined in as it stands, so a percent sign in a file name is not taken for a
    // place holder, as a chain of arg() calls could do.
    const MediumTipRowParts &parts = mediumTipRowParts();
    strTip += parts.strHead;
    strTip.append(text.data(), int(text.size()));
    strTip += parts.strTail;
}

QString mediumTipRow(const QString &strText)
{
    QString strRow;
    appendMediumTipRow(strRow, strText);
    return strRow;
}

} // namespace

QuilMedium::QuilMedium()
{
    refresh();
}

// Used for the items of the list. The parent is kept as a plain pointer to another list item, so
// that item has to stay at its address while this link is in use; list nodes do, even when
// spliced.
QuilMedium::QuilMedium(const CMedium &medium, QuilDefs::MediumType enmType, QuilMedium *pParent)
    : m_medium(medium), m_enmType(enmType), m_pParent(pParent)
{
    // The refresh comes after the members are set, because it reads the medium, type and state to
    // choose what to fetch.
    refresh();
}

// The state given here decides whether refresh() asks for sizes: Created does so for an image,
// while NotCreated and Inaccessible give "--".
QuilMedium::QuilMedium(const CMedium &medium, QuilDefs::MediumType enmType, KMediumState enmState)
    : m_medium(medium), m_enmType(enmType), m_enmState(enmState)
{
    refresh();
}

// With fNoDiffs the answer covers the whole chain: an accessible disk counts as inaccessible if
// one of its ancestors is. The first such call computes the chain view, and later ones reuse it
// until refresh().
KMediumState QuilMedium::state(bool fNoDiffs) const
{
    if (!fNoDiffs)
        return m_enmState;
    checkNoDiffs(true);
    return m_noDiffs.enmState;
}

const COMCallResult &QuilMedium::result(bool fNoDiffs) const
{
    if (!fNoDiffs)
        return m_result;
    checkNoDiffs(true);
    return m_noDiffs.result;
}

// Follows the parent links up to the base of the chain. A medium without a parent is its own root,
// so the result is always a valid reference.
const QuilMedium &QuilMedium::root() const
{
    const QuilMedium *pRoot = this;
    while (pRoot->m_pParent)
        pRoot = pRoot->m_pParent;
    return *pRoot;
}

// Reads the attributes again through the API but does not check accessibility: m_enmState is an
// input here, and queryState() is what changes it. The drive flag is set in the first block
// because the sizes further down depend on it.
void QuilMedium::refresh()
{
    QuilGlobal &global = QuilGlobal::instance();

    /* Identity and names. */
    if (isNull())
    {
        // The no-medium item has a fixed id too, so look-ups by id, such as matching an
        // enumeration event to its item, work for it without a special case.
        m_strId = QStringLiteral("00000000-0000-0000-0000-000000000000");
        m_fHostDrive = false;
        m_strName = QuilGlobal::tr("Empty", "medium");
        m_strLocation = QStringLiteral("--");
    }
    else
    {
        m_strId = m_medium.GetId();
        m_fHostDrive = m_medium.GetHostDrive();
        const QString strLocation = QDir::toNativeSeparators(m_medium.GetLocation());
        if (m_fHostDrive)
        {
            // A drive with a description shows that and its name; one without shows its location
            // in quotes.
            const QString strDescription = m_medium.GetDescription();
            m_strName = strDescription.isEmpty()
                ? QuilGlobal::tr("Host Drive '%1'", "medium").arg(strLocation)
                : QuilGlobal::tr("Host Drive %1 (%2)", "medium").arg(strDescription, m_medium.GetName());
            m_strLocation = QStringLiteral("--");
        }
        else
        {
            m_strName = m_medium.GetName();
            m_strLocation = strLocation;
        }
    }

    /* Hard disk attributes. The parent link stays as the constructor set it: the list hands
       every differencing disk its parent's item when it builds the chain. */
    if (m_enmType == QuilDefs::MediumType_HardDisk)
    {
        m_strHardDiskFormat = m_medium.GetFormat();
        const CMedium parentMedium = m_medium.GetParent();
        // The API's parent decides, not m_pParent, so a descriptor built without a parent link, as
        // the enumeration thread does, still gets the differencing text.
        m_strHardDiskType = parentMedium.hasInterface() ? global.differencingText() : global.toString(m_medium.GetType());
        m_uVariant = quint32(m_medium.GetVariant());
        m_fReadOnly = m_medium.GetReadOnly();
    }
    else
    {
        // Other kinds get neutral values, so the read-only and variant tests elsewhere need not
        // check the type first.
        m_strHardDiskFormat = QString();
        m_strHardDiskType = QString();
        m_uVariant = 0;
        m_fReadOnly = false;
    }

    /* Sizes: unknown until checked, and for drives. */
    if (m_enmState == KMediumState_Inaccessible || m_enmState == KMediumState_NotCreated || m_fHostDrive)
        m_strSize = m_strLogicalSize = QStringLiteral("--");
    else
    {
        // Only hard disks have a separate logical size; for other images both texts are the same.
        m_strSize = QuilGlobal::formatSize(quint64(m_medium.GetSize()));
        m_strLogicalSize = m_enmType == QuilDefs::MediumType_HardDisk
            ? QuilGlobal::formatSize(quint64(m_medium.GetLogicalSize()))
            : m_strSize;
    }

    /* Usage: "A, B (S1, S2)". The snapshot flag covers every machine, so that a medium used
       in a snapshot of any machine is marked as such. */
    m_strUsage = QString();
    m_fUsedInSnapshots = false;
    if (!isNull())
    {
        m_currentStateMachineIds.clear();
        const QVector<QString> machineIds = m_medium.GetMachineIds();
        if (!machineIds.isEmpty())
        {
            const CQuillstone root = global.quillstone();
            for (const QString &strMachineId : machineIds)
            {
                CMachine machine = root.FindMachine(strMachineId);
                const QString strMachineName = machine.GetName();
                QString strSnapshots;
                // The ids listed for a machine can include the machine's own id, which stands for
                // its current state; the others are snapshots. If A is used only in its current
                // state and B in its current state and S1, the text becomes "A, B (S1)", and both
                // machine ids are recorded.
                for (const QString &strUseId : m_medium.GetSnapshotIds(strMachineId))
                {
                    if (strUseId == strMachineId)
                        m_currentStateMachineIds << strUseId;
                    else
                    {
                        CSnapshot snapshot = machine.FindSnapshot(strUseId);
                        if (snapshot.hasInterface())
                        {
                            // A null string means that nothing has been added yet, so the
                            // separator goes only between names. The same test later decides
                            // whether the brackets are written at all.
                            if (!strSnapshots.isNull())
                                strSnapshots += QLatin1String(", ");
                            strSnapshots += snapshot.GetName();
                        }
                    }
                }
                if (!m_strUsage.isNull())
                    m_strUsage += QLatin1String(", ");
                m_strUsage += strMachineName;
                if (!strSnapshots.isNull())
                {
                    // arg() replaces the lowest-numbered place holder, so "%2" works here although
                    // there is no "%1".
                    m_strUsage += QStringLiteral(" (%2)").arg(strSnapshots);
                    m_fUsedInSnapshots = true;
                }
            }
        }
    }

    /* The tool tip and the storage details follow on first use. */
    m_lazy = LazyTexts();
    // Clearing the flag makes the next checkNoDiffs() compute the chain view again from the new
    // values.
    m_noDiffs.fSet = false;
}

// Builds the rows without the surrounding table, which toolTip() adds once around everything. The
// reference points into the cache, whose text changes with the next refresh().
const QString &QuilMedium::ownToolTip() const
{
    // The flag, not the text, tells whether the cache is filled: the null medium's text is empty
    // and would otherwise look unbuilt.
    if (m_lazy.fToolTip)
        return m_lazy.strToolTip;
    m_lazy.fToolTip = true;
    QString &strTip = m_lazy.strToolTip;
    if (isNull())
        return strTip;

    /* The rows, built in one buffer. */
    const QString &strTitle = m_fHostDrive ? m_strName : m_strLocation;
    // The sum of the variable texts plus 200 characters for the fixed ones is an estimate to save
    // reallocations; longer content still fits, as the string grows.
    strTip.reserve(200 + strTitle.size() + m_strHardDiskFormat.size() + m_strHardDiskType.size() + m_strUsage.size());
    QString strRow;
    strRow.reserve(48 + strTitle.size());
    strRow += QLatin1String("<p style=white-space:pre><b>");
    strRow += strTitle;
    strRow += QLatin1String("</b></p>");
    appendMediumTipRow(strTip, strRow);
    if (m_enmType == QuilDefs::MediumType_HardDisk)
        appendMediumTipRow(strTip,
                           QuilGlobal::tr("<p style=white-space:pre>Type (Format):  %1 (%2)</p>", "medium")
                               .arg(m_strHardDiskType, m_strHardDiskFormat));
    appendMediumTipRow(strTip, QuilGlobal::tr("<p>Attached to:  %1</p>", "image")
                                   .arg(m_strUsage.isNull() ? QuilGlobal::tr("<i>Not Attached</i>", "image") : m_strUsage));
    // NotCreated doubles as "not checked yet" in this class, hence the text about a running check.
    if (m_enmState == KMediumState_NotCreated)
        appendMediumTipRow(strTip, QuilGlobal::tr("<i>Checking accessibility...</i>", "medium"));
    else if (m_enmState == KMediumState_Inaccessible)
    {
        appendMediumTipRow(strTip, u"<hr>");
        // A medium can be inaccessible in two ways: the check call itself failed, and m_result
        // holds the error, or the call worked and the medium reported its own access error as
        // text.
        if (m_result.isFailed())
        {
            appendMediumTipRow(strTip, QuilGlobal::tr("Failed to check media accessibility.", "medium"));
            appendMediumTipRow(strTip, QuilProblemReporter::formatErrorInfo(m_result) + QLatin1Char('.'));
        }
        else
            appendMediumTipRow(strTip, QuilGlobal::highlightHtml(m_strLastAccessError, true));
    }
    return strTip;
}

const QString &QuilMedium::storageDetails() const
{
    if (!m_lazy.fStorageDetails)
    {
        // For other kinds the flag is still set and the text stays empty.
        m_lazy.fStorageDetails = true;
        /* A differencing image holds the changes to the image below it: none of the variant names
           says so (it was left blank). */
        if (m_enmType == QuilDefs::MediumType_HardDisk)
            m_lazy.strStorageDetails = m_uVariant & quint32(KMediumVariant_Diff)
                                           ? QuilGlobal::tr("Differencing storage")
                                           : QuilGlobal::toString(KMediumVariant(m_uVariant));
    }
    return m_lazy.strStorageDetails;
}

// Blocks until the server answers, which is why the enumeration runs it on its own thread. A null
// medium returns without a refresh, so the thread refreshes that one itself.
void QuilMedium::queryState()
{
    if (isNull())
        return;
    m_enmState = m_medium.RefreshState();
    // The outcome is taken right after the check, before the further calls on the same wrapper
    // here and in refresh() can replace it.
    m_result = COMCallResult(m_medium);
    if (m_result.isFailed())
    {
        // A failed call gives no usable state. Setting Inaccessible sends the sizes, tool tip and
        // icon down the error path, and the enumeration's handler needs both this state and the
        // failed result to report the problem.
        m_enmState = KMediumState_Inaccessible;
        m_strLastAccessError = QString();
    }
    else
        m_strLastAccessError = m_medium.GetLastAccessError();
    // Has to come last: the sizes depend on the new state, and the cached texts built from the old
    // one are dropped.
    refresh();
}

// Callers can pass their own flag straight through, since false does nothing.
void QuilMedium::checkNoDiffs(bool fNoDiffs) const
{
    if (!fNoDiffs || m_noDiffs.fSet)
        return;

    m_noDiffs.strToolTip = QString();
    m_noDiffs.enmState = m_enmState;
    // Starts from the medium's own state and climbs the chain. If parent B is inaccessible without
    // a failed call and grandparent A failed its check, the warning is written once, at B, and the
    // result comes from A, where the walk ends.
    for (const QuilMedium *pAncestor = m_pParent; pAncestor; pAncestor = pAncestor->m_pParent)
    {
        if (pAncestor->m_enmState != KMediumState_Inaccessible)
            continue;
        m_noDiffs.enmState = KMediumState_Inaccessible;
        if (m_noDiffs.strToolTip.isNull())
            m_noDiffs.strToolTip = mediumTipRow(QuilGlobal::tr(
                "Some of the media in this hard disk chain are inaccessible. Please use the Virtual Media Manager in "
                "<b>Show Differencing Hard Disks</b> mode to inspect these media.",
                "medium"));
        if (pAncestor->m_result.isFailed())
        {
            m_noDiffs.result = pAncestor->m_result;
            break;
        }
    }

    // For a writable disk with a parent, the base disk's rows come first, then a rule and the
    // explanation, this disk's own rows, and finally the chain warning if the walk set one.
    if (m_pParent && !m_fReadOnly)
        m_noDiffs.strToolTip = root().ownToolTip() + mediumTipRow(QStringLiteral("<hr>")) +
                               mediumTipRow(QuilGlobal::tr("This base hard disk is indirectly attached using the "
                                                           "following differencing hard disk:",
                                                           "medium")) +
                               ownToolTip() + m_noDiffs.strToolTip;
    // Reached with a null text when there is neither a warning nor the combined tip, as for an
    // accessible base disk.
    if (m_noDiffs.strToolTip.isNull())
        m_noDiffs.strToolTip = ownToolTip();
    m_noDiffs.fSet = true;
}

QString QuilMedium::toolTip(bool fNoDiffs, bool fCheckRO, bool fNullAllowed) const
{
    QString strText;
    if (!isNull())
    {
        // Must run before m_noDiffs is read on the next line; without fNoDiffs it does nothing.
        checkNoDiffs(fNoDiffs);
        strText = fNoDiffs ? m_noDiffs.strToolTip : ownToolTip();
        // A read-only hard disk gets the extra note only if the caller asks for it.
        if (fCheckRO && m_fReadOnly)
            strText += mediumTipRow(QStringLiteral("<hr>")) +
                       mediumTipRow(QuilGlobal::tr("Attaching this hard disk will be performed indirectly using a "
                                                   "newly created differencing hard disk.",
                                                   "medium"));
    }
    else if (fNullAllowed)
        strText = mediumTipRow(QuilGlobal::tr("<b>No medium selected</b>", "medium")) +
                  mediumTipRow(QuilGlobal::tr("You can also change this while the machine is running."));
    else
        strText = mediumTipRow(QuilGlobal::tr("<b>No media available</b>", "medium")) +
                  mediumTipRow(QuilGlobal::tr("You can create media images using the virtual media manager."));
    return QString::fromLatin1(gMediumTipTable).arg(strText);
}

// An accessible medium yields a null pixmap. A failed check shows the error icon, an access error
// reported by the medium the warning icon; the read-only mark is joined to whatever came before.
QPixmap QuilMedium::icon(bool fNoDiffs, bool fCheckRO) const
{
    QPixmap pixmap;
    if (state(fNoDiffs) == KMediumState_Inaccessible)
        pixmap = result(fNoDiffs).isFailed() ? QuilGlobal::instance().errorIcon() : QuilGlobal::instance().warningIcon();
    if (fCheckRO && m_fReadOnly)
        pixmap = QuilGlobal::joinPixmaps(pixmap, QPixmap(QStringLiteral(":/new_16px.png")));
    return pixmap;
}

QString QuilMedium::details(bool fNoDiffs, bool fPredictDiff, bool fUseHTML) const
{
    // This looks at the last call made through the wrapper, whichever it was, and gives an empty
    // text if that call failed.
    if (FAILED(m_medium.lastResult()))
        return QString();
    if (isNull() || m_fHostDrive)
        return m_strName;

    // The subject is the medium whose name, type and size are shown. In the view without
    // differencing disks it becomes the chain's root.
    const QuilMedium *pSubject = this;
    KMediumState enmState = m_enmState;
    QString strDetails;
    if (m_enmType == QuilDefs::MediumType_HardDisk)
    {
        if (fNoDiffs)
        {
            pSubject = &root();
            // When predicting, read-only counts as differencing because attaching such a disk
            // creates a new differencing disk; otherwise an existing parent decides. The
            // difference shows only in HTML, as italics.
            const bool fDiff = fPredictDiff ? m_fReadOnly : m_pParent != nullptr;
            strDetails = (fDiff && fUseHTML ? QStringLiteral("<i>%1</i>, ") : QStringLiteral("%1, "))
                             .arg(pSubject->m_strHardDiskType);
            checkNoDiffs(true);
            // An unchecked root shows as being checked whatever the rest of the chain says; after
            // that the combined state of the chain applies. A differencing disk on an accessible
            // normal 20 GB base thus reads like "base.vdi (Normal, 20 GB)", unless an ancestor is
            // inaccessible.
            enmState = pSubject->m_enmState == KMediumState_NotCreated ? KMediumState_NotCreated : m_noDiffs.enmState;
        }
        else
            strDetails = QStringLiteral("%1, ").arg(m_strHardDiskType);
    }

    if (enmState == KMediumState_NotCreated)
    {
        const QString strText = QuilGlobal::tr("Checking...", "medium");
        strDetails += fUseHTML ? QStringLiteral("<i>%1</i>").arg(strText) : strText;
    }
    else if (enmState == KMediumState_Inaccessible)
    {
        const QString strText = QuilGlobal::tr("Inaccessible", "medium");
        strDetails += fUseHTML ? QStringLiteral("<b>%1</b>").arg(strText) : strText;
    }
    else
        strDetails += m_enmType == QuilDefs::MediumType_HardDisk ? pSubject->m_strLogicalSize : pSubject->m_strSize;

    // Both values go into a single arg() call, so a percent sequence inside the name is not
    // replaced by the details.
    return (fUseHTML ? QStringLiteral("%1 (<nobr>%2</nobr>)") : QStringLiteral("%1 (%2)"))
        .arg(QuilGlobal::shortLocation(pSubject->m_strName), strDetails);
}

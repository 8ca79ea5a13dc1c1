// The media combo box: rebuilt at every enumeration start, adjusted for every enumerated,
// added, updated or removed medium.
#include <widgets/QuilMediaComboBox.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>

#include <QAbstractItemView>

// Lists the media of one type, with m_records kept in step: record i holds the id, location and
// tool tip of item i. Signals of QuilGlobal drive the content: an enumeration start rebuilds
// everything through refresh, and later signals add, replace or remove single rows found by id.
// m_strCurrentId outlives the clearing, so the same medium is selected again when it comes back.
// Rebuilds, updates and removals end by emitting activated, which also runs processActivated.
QuilMediaComboBox::QuilMediaComboBox(QWidget *pParent) : QComboBox(pParent)
{
    view()->setTextElideMode(Qt::ElideRight);
    // Ignored drops the width hint, so a long medium name does not claim room from the layout.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed, QSizePolicy::ComboBox);
    policy.setHorizontalStretch(2);
    setSizePolicy(policy);

    QuilGlobal &global = QuilGlobal::instance();
    connect(&global, &QuilGlobal::mediumEnumStarted, this, &QuilMediaComboBox::mediumEnumStarted);
    connect(&global, &QuilGlobal::mediumEnumerated, this, &QuilMediaComboBox::mediumEnumerated);
    connect(&global, &QuilGlobal::mediumAdded, this, &QuilMediaComboBox::mediumAdded);
    connect(&global, &QuilGlobal::mediumUpdated, this, &QuilMediaComboBox::mediumUpdated);
    connect(&global, &QuilGlobal::mediumRemoved, this, &QuilMediaComboBox::mediumRemoved);
    connect(this, QOverload<int>::of(&QComboBox::activated), this, &QuilMediaComboBox::processActivated);
    connect(view(), &QAbstractItemView::entered, this, &QuilMediaComboBox::processOnItem);
}

void QuilMediaComboBox::setShowDiffs(bool fShowDiffs)
{
    // Hiding diffs needs the machine's id, as mediumAdded then lets through only those hard disk
    // diffs that this machine uses. Without an id the request is dropped, so the id has to be set
    // first.
    if (!fShowDiffs && m_strMachineId.isNull())
        return;
    m_fShowDiffs = fShowDiffs;
}

void QuilMediaComboBox::repopulate()
{
    QuilGlobal &global = QuilGlobal::instance();
    // Starting an enumeration leads to refresh as well, through mediumEnumStarted.
    if (global.isMediaEnumerationStarted())
        refresh();
    else
        global.startEnumeratingMedia();
}

void QuilMediaComboBox::refresh()
{
    clear();
    m_records.clear();
    /* A copy of each: the slot may run while the list changes under a signal. */
    const QuilMediaList &list = QuilGlobal::instance().currentMediaList();
    for (const QuilMedium &medium : list)
        mediumAdded(QuilMedium(medium));
    /* Item 0 is the list's no-medium item; it stays only when asked for, or alone. */
    if (count() > 1 && (!m_fShowNullItem || m_enmType == QuilDefs::MediumType_HardDisk))
    {
        // For hard disks the item goes even when m_fShowNullItem is set: with two disks, two rows
        // are left, while another type with the flag set keeps all three. The record must go too,
        // or each id would be one row off.
        removeItem(0);
        m_records.removeFirst();
    }
    // If the remembered id did not come back, processActivated now replaces it with the id of the
    // item that is current.
    emit activated(currentIndex());
}

void QuilMediaComboBox::mediumEnumStarted()
{
    refresh();
}

void QuilMediaComboBox::mediumEnumerated(const QuilMedium &medium)
{
    mediumUpdated(medium);
}

void QuilMediaComboBox::mediumAdded(const QuilMedium &medium)
{
    if (!medium.isNull() && medium.type() != m_enmType)
        return;
    if (!m_fShowDiffs && medium.type() == QuilDefs::MediumType_HardDisk && medium.parent() &&
        !medium.currentStateMachineIds().contains(m_strMachineId))
        return;
    appendItem(medium);
    if (medium.id() == m_strCurrentId)
        setCurrentItem(medium.id());
    else if (currentText().isEmpty())
        setCurrentIndex(count() - 1);
}

void QuilMediaComboBox::appendItem(const QuilMedium &medium)
{
    if (!m_fShowDiffs && medium.parent())
    {
        // One row stands for the chain: when root A is listed and its descendant B arrives, A's
        // row becomes B's and answers to B's id from then on.
        const int iBase = findRecord(medium.root().id());
        if (iBase >= 0)
        {
            replaceItem(iBase, medium);
            return;
        }
    }
    // The record goes in before the item, because addItem on an empty combo box emits
    // currentIndexChanged at once and a slot may ask for id().
    m_records.append({medium.id(), medium.location(), medium.toolTipForAttach(noDiffs(), nullAllowed())});
    addItem(medium.iconForAttach(noDiffs()), medium.details(noDiffs(), false, false));
}

void QuilMediaComboBox::replaceItem(int iIndex, const QuilMedium &medium)
{
    if (iIndex < 0 || iIndex >= m_records.size())
        return;
    m_records[iIndex] = {medium.id(), medium.location(), medium.toolTipForAttach(noDiffs(), nullAllowed())};
    setItemText(iIndex, medium.details(noDiffs(), false, false));
    setItemIcon(iIndex, medium.iconForAttach(noDiffs()));
    if (iIndex == currentIndex())
        updateToolTip(iIndex);
}

void QuilMediaComboBox::mediumUpdated(const QuilMedium &medium)
{
    if (!medium.isNull() && medium.type() != m_enmType)
        return;
    const int iIndex = findRecord(medium.id());
    if (iIndex < 0)
        return;
    replaceItem(iIndex, medium);
    emit activated(currentIndex());
}

void QuilMediaComboBox::mediumRemoved(QuilDefs::MediumType enmType, const QString &strId)
{
    if (enmType != m_enmType)
        return;
    const int iIndex = findRecord(strId);
    if (iIndex < 0)
        return;
    removeItem(iIndex);
    m_records.remove(iIndex);
    if (count() == 0)
        mediumAdded(QuilMedium());
    // If the current row was the one removed, the combo box has moved to another, and this makes
    // m_strCurrentId follow.
    emit activated(currentIndex());
}

void QuilMediaComboBox::setCurrentItem(const QString &strId)
{
    // Stored even when no row matches: mediumAdded selects the medium once it arrives.
    m_strCurrentId = strId;
    const int iIndex = findRecord(strId);
    if (iIndex < 0)
        return;
    setCurrentIndex(iIndex);
    emit activated(iIndex);
}

QString QuilMediaComboBox::id(int iIndex) const
{
    // An empty combo box has the current index -1 itself, and the range check then yields a null
    // string.
    const int i = iIndex == -1 ? currentIndex() : iIndex;
    return i >= 0 && i < m_records.size() ? m_records[i].strId : QString();
}

QString QuilMediaComboBox::location(int iIndex) const
{
    const int i = iIndex == -1 ? currentIndex() : iIndex;
    return i >= 0 && i < m_records.size() ? m_records[i].strLocation : QString();
}

void QuilMediaComboBox::processActivated(int iIndex)
{
    if (iIndex < 0 || iIndex >= m_records.size())
        return;
    m_strCurrentId = m_records[iIndex].strId;
    updateToolTip(iIndex);
}

void QuilMediaComboBox::processOnItem(const QModelIndex &index)
{
    QWidget *pViewport = view()->viewport();
    pViewport->setToolTip(QString());
    if (index.row() >= 0 && index.row() < m_records.size())
        pViewport->setToolTip(m_records[index.row()].strToolTip);
}

void QuilMediaComboBox::updateToolTip(int iIndex)
{
    setToolTip(QString());
    if (iIndex >= 0 && iIndex < m_records.size())
        setToolTip(m_records[iIndex].strToolTip);
}

int QuilMediaComboBox::findRecord(const QString &strId) const
{
    for (int i = 0; i < m_records.size(); ++i)
        if (m_records[i].strId == strId)
            return i;
    return -1;
}

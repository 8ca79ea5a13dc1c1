// QuilMediaComboBox: the media of one kind, following the global media list and its
// enumeration; items are known by medium id. It reports through activated(int), which it
// also emits after every refresh and update.
#pragma once

#include <globals/QuilDefs.h>

#include <QComboBox>
#include <QString>
#include <QVector>

class QModelIndex;
class QuilMedium;

class QuilMediaComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit QuilMediaComboBox(QWidget *pParent = nullptr);

    void setType(QuilDefs::MediumType enmType) { m_enmType = enmType; }
    void setMachineId(const QString &strMachineId) { m_strMachineId = strMachineId; }
    /** Turning differencing disks off needs a machine: without one the request is ignored. */
    void setShowDiffs(bool fShowDiffs);
    void setShowNullItem(bool fShowNullItem) { m_fShowNullItem = fShowNullItem; }

    /** Refreshes from the running enumeration, or starts one (whose start refreshes). */
    void repopulate();
    /** Keeps the id as the one to select, and selects it now when it is listed. */
    void setCurrentItem(const QString &strId);
    /** The record's id and location; -1 means the current item; null out of range. */
    QString id(int iIndex = -1) const;
    QString location(int iIndex = -1) const;

protected slots:
    void mediumEnumStarted();
    void mediumEnumerated(const QuilMedium &medium);
    void mediumAdded(const QuilMedium &medium);
    void mediumUpdated(const QuilMedium &medium);
    void mediumRemoved(QuilDefs::MediumType enmType, const QString &strId);
    void processActivated(int iIndex);
    void processOnItem(const QModelIndex &index);

private:
    struct Record
    {
        QString strId;
        QString strLocation;
        QString strToolTip;
    };

    void refresh();
    void appendItem(const QuilMedium &medium);
    void replaceItem(int iIndex, const QuilMedium &medium);
    void updateToolTip(int iIndex);
    int findRecord(const QString &strId) const;
    bool noDiffs() const { return !m_fShowDiffs; }
    bool nullAllowed() const { return m_fShowNullItem && m_enmType != QuilDefs::MediumType_HardDisk; }

    QuilDefs::MediumType m_enmType = QuilDefs::MediumType_Invalid;
    QVector<Record> m_records;
    QString m_strCurrentId;
    bool m_fShowDiffs = false;
    bool m_fShowNullItem = false;
    QString m_strMachineId;
};

// UIMediumIDHolder: the medium chosen for the storage page's current attachment, its id and
// medium kind. Every store of an id is signalled, also one that does not change it.
#pragma once

#include <globals/QuilDefs.h>

#include <QObject>
#include <QString>

class UIMediumIDHolder : public QObject
{
    Q_OBJECT

public:
    explicit UIMediumIDHolder(QObject *pParent = nullptr) : QObject(pParent) {}

    QString mediumId() const { return m_strId; }
    void setMediumId(const QString &strId)
    {
        m_strId = strId;
        emit sigChanged();
    }
    QuilDefs::MediumType mediumType() const { return m_enmType; }
    void setMediumType(QuilDefs::MediumType enmType) { m_enmType = enmType; }
    /** Whether the id is the null medium's, the id of an empty drive. */
    bool holdsNullMedium() const;

signals:
    void sigChanged();

private:
    QString m_strId;
    QuilDefs::MediumType m_enmType = QuilDefs::MediumType_Invalid;
};

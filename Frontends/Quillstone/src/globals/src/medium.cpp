// The medium descriptor's identity, names and accessibility check.
#include <globals/QuilMedium.h>

#include <globals/QuilGlobal.h>

#include <QDir>

QuilMedium::QuilMedium()
{
    refresh();
}

QuilMedium::QuilMedium(const CMedium &medium, QuilDefs::MediumType enmType, QuilMedium *pParent)
    : m_medium(medium), m_enmType(enmType), m_pParent(pParent)
{
    refresh();
}

QuilMedium::QuilMedium(const CMedium &medium, QuilDefs::MediumType enmType, KMediumState enmState)
    : m_medium(medium), m_enmType(enmType), m_enmState(enmState)
{
    refresh();
}

void QuilMedium::refresh()
{
    if (isNull())
    {
        m_strId = QStringLiteral("00000000-0000-0000-0000-000000000000");
        m_fHostDrive = false;
        m_strName = QuilGlobal::tr("Empty", "medium");
        m_strLocation = QStringLiteral("--");
        return;
    }

    m_strId = m_medium.GetId();
    m_fHostDrive = m_medium.GetHostDrive();
    const QString strLocation = QDir::toNativeSeparators(m_medium.GetLocation());
    if (m_fHostDrive)
    {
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

void QuilMedium::queryState()
{
    if (isNull())
        return;
    m_enmState = m_medium.RefreshState();
    m_result = COMCallResult(m_medium);
    if (m_result.isFailed())
    {
        m_enmState = KMediumState_Inaccessible;
        m_strLastAccessError = QString();
    }
    else
        m_strLastAccessError = m_medium.GetLastAccessError();
    refresh();
}

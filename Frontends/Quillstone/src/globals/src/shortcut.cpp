// The shortcut record shared by the windows' shortcut tables.
#include <globals/UIShortcut.h>

UIShortcut::UIShortcut(const QString &strName, const QString &strKey)
    : m_strName(strName)
    , m_strDefaultSequence(strKey)
    , m_strSequence(strKey)
{
}

UIShortcut::UIShortcut(const QString &strName, QKeySequence::StandardKey enmStandardKey)
    : UIShortcut(strName, QKeySequence(enmStandardKey).toString(QKeySequence::PortableText))
{
}

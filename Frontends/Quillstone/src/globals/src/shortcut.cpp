// The shortcut record shared by the windows' shortcut tables.
#include <globals/UIShortcut.h>

#include <globals/QuilGlobal.h>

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

void loadShortcutOverrides(QHash<int, UIShortcut> &table, const QString &strKey, int cRows)
{
    const QStringList items = QuilGlobal::instance().quillstone().GetExtraDataStringList(strKey, QStringList());
    for (const QString &strItem : items)
    {
        const int iEquals = strItem.indexOf(QLatin1Char('='));
        if (iEquals < 0)
            continue;
        /* Neither side is trimmed: "Name = Key" names no entry. */
        const QString strName = strItem.left(iEquals);
        const QString strSequence = strItem.mid(iEquals + 1);
        for (int i = 0; i < cRows; ++i)
        {
            auto it = table.find(i);
            if (it == table.end() || it->name().compare(strName, Qt::CaseInsensitive) != 0)
                continue;
            it->setSequence(strSequence.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0 ? QString("")
                                                                                                 : strSequence);
        }
    }
}

// Host-key combination texts.
#include <globals/UIHotKeyCombination.h>

#include <QStringList>

bool UIHotKeyCombination::isValidKey(int iKeyCode)
{
    return (iKeyCode >= 0x10 && iKeyCode <= 0x14)    /* shift, control, menu, pause, caps lock */
        || iKeyCode == 0x2A                          /* print */
        || (iKeyCode >= 0x5B && iKeyCode <= 0x5D)    /* left and right system key, applications */
        || (iKeyCode >= 0x70 && iKeyCode <= 0x87)    /* F1 to F24 */
        || iKeyCode == 0x90 || iKeyCode == 0x91      /* num lock, scroll lock */
        || (iKeyCode >= 0xA0 && iKeyCode <= 0xA5);   /* left and right shift, control, menu */
}

QList<int> UIHotKeyCombination::toKeyCodeList(const QString &strKeyCombo)
{
    QList<int> codes;
    for (const QString &strPiece : strKeyCombo.split(','))
    {
        int const iCode = strPiece.toInt(); /* 0 when unreadable */
        if (iCode != 0)
            codes << iCode;
    }
    return codes;
}

bool UIHotKeyCombination::isValidKeyCombo(const QString &strKeyCombo)
{
    const QList<int> codes = toKeyCodeList(strKeyCombo);
    if (codes.size() > maxComboSize)
        return false;
    for (int iCode : codes)
        if (!isValidKey(iCode))
            return false;
    return true;
}

// Host-key combination texts.
//
// Linux notes:
// - distinguishModifierVKey tells left from right by the key's keysym instead of the scan code
//   of a key message.
#include <globals/UIHotKeyCombination.h>

#include <hostinput/UIHostKeys.h>
#include <hostinput/virtual-keys.h>

#include <QCoreApplication>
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

QString UIHotKeyCombination::keyName(int iKeyCode)
{
    return UIHostKeys::keyName(iKeyCode);
}

int UIHotKeyCombination::distinguishModifierVKey(int iKeyCode, uint32_t uKeysym)
{
    bool const fRight = UIHostKeys::isRightModifier(uKeysym);
    switch (iKeyCode)
    {
        case VK_SHIFT:
            return fRight ? VK_RSHIFT : VK_LSHIFT;
        case VK_CONTROL:
            return fRight ? VK_RCONTROL : VK_LCONTROL;
        case VK_MENU:
            return fRight ? VK_RMENU : VK_LMENU;
        default:
            return iKeyCode;
    }
}

QString UIHotKeyCombination::toReadableString(const QString &strKeyCombo)
{
    QStringList names;
    for (int iCode : toKeyCodeList(strKeyCombo))
        names << keyName(iCode);
    return names.isEmpty() ? QCoreApplication::translate("UIHotKeyEditor", "None") : names.join(" + ");
}

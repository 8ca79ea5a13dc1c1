// Host-key combinations as text: up to three virtual-key codes in decimal joined by ",", "0"
// for none. The checks are plain text and code tests, so the global settings (below the
// widget library) validate with them; the editor widget shows and edits combinations, and the
// VM window names the host key with the readable form.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

class UIHotKeyCombination
{
public:
    /** The largest number of keys in a combination. */
    static constexpr int maxComboSize = 3;
    /** Modifier, lock, system and function keys may be part of a combination; letters not. */
    static bool isValidKey(int iKeyCode);
    /** The key's display name; "<key_%1>" with the code for a key that has none. */
    static QString keyName(int iKeyCode);
    /**
     * The left or right code of a generic Shift, Control or Alt code, by the side of the key
     * whose keysym is given; every other code unchanged.
     */
    static int distinguishModifierVKey(int iKeyCode, uint32_t uKeysym);
    /** The text split at ",", unreadable pieces read as 0, zeros dropped; order and repeats kept. */
    static QList<int> toKeyCodeList(const QString &strKeyCombo);
    /** At most three codes, each valid; "0" and the empty text are valid. */
    static bool isValidKeyCombo(const QString &strKeyCombo);
    /** The key names in text order joined by " + "; "None" without keys. */
    static QString toReadableString(const QString &strKeyCombo);
};

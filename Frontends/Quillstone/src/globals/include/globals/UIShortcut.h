// UIShortcut: one named keyboard shortcut of a window's shortcut table: its name as the
// override lists write it, its built-in key text and its current key text. The VM window's
// and the manager window's tables both keep these records.
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QString>

class UIShortcut
{
public:
    /** Three null strings. */
    UIShortcut() = default;
    /** The key text is both the built-in and the current key. */
    UIShortcut(const QString &strName, const QString &strKey);
    /** The standard key's sequence in portable text form is both the built-in and the current key. */
    UIShortcut(const QString &strName, QKeySequence::StandardKey enmStandardKey);

    QString name() const { return m_strName; }
    QString defaultSequence() const { return m_strDefaultSequence; }
    /** The current key in key-sequence text form ("S", "Del", "Home"); empty: no shortcut. */
    QString sequence() const { return m_strSequence; }
    void setSequence(const QString &strSequence) { m_strSequence = strSequence; }

private:
    QString m_strName;
    QString m_strDefaultSequence;
    QString m_strSequence;
};

/**
 * Applies the overrides stored under the global extra-data key ("Name=Key" entries joined by
 * ",") to the rows 0 to cRows - 1 of a shortcut table: names compare without regard to case,
 * "None" (any case) or nothing after the "=" clears the key, later entries win, entries
 * without "=" or naming no row change nothing.
 */
void loadShortcutOverrides(QHash<int, UIShortcut> &table, const QString &strKey, int cRows);

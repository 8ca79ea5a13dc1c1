// Per-user protection of short secrets kept in settings texts (the proxy password): AES-256-GCM
// under a random key of the user's own, written as "qp1:" and Base64, so the text never holds a
// "," or the secret in the clear. The key is "$XDG_DATA_HOME/Quillstone/protect.key" (else
// "~/.local/share/Quillstone/protect.key"), made on first use.
#pragma once

#include <QString>

/** The prefix of every protected text. */
inline constexpr char g_szProtectedPrefix[] = "qp1:";

/**
 * Protects the text for the current user. False when the key cannot be made or read safely
 * (the reason in *pstrError); the result is then untouched.
 */
bool protectString(const QString &strClear, QString &strProtected, QString *pstrError = nullptr);

/**
 * Turns a protected text back. False for a text that is not one of ours, was changed, or was
 * made under another key, and when the key cannot be read safely.
 */
bool unprotectString(const QString &strProtected, QString &strClear, QString *pstrError = nullptr);

/** The key file's path as this process sees it. */
QString protectionKeyPath();

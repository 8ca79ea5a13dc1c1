// Constant tables, lists, templates and patterns shared all over the GUI. Each is built on
// first use.
#pragma once

#include <QList>
#include <QRegExp>
#include <QString>
#include <QStringList>

/** A row of the table that guesses a guest OS type from a machine name. */
struct OSTypePattern
{
    QRegExp pattern; ///< case-insensitive, regular-expression syntax
    const char *pszTypeId;
};

/** The rows in the order they are tried; the first that matches wins. */
const QList<OSTypePattern> &gOSTypePatterns();
/** The guest OS type id guessed from a machine name; null when no row matches. */
QString guessOSTypeId(const QString &strMachineName);

const QStringList &gMachineFileExtensions();
const QStringList &gExtPackFileExtensions();
const QStringList &gApplianceFileExtensions();

/* HTML templates, filled with QString::arg. */
extern const char *const gMediumTipTable;
extern const char *const gMediumTipRow;
extern const char *const gDetailsTable;
extern const char *const gDetailsSectionRow;
extern const char *const gDetailsKeyValueRow;
extern const char *const gDetailsPlainRow;
extern const char *const gDetailsSingleCellRow;

/** Any HTML tag. */
const QRegExp &gTagStripper();
/** A span of a label's text to be shortened with an ellipsis at its start, middle or end. */
const QRegExp &gCompactEllipsis();

/** The drag-and-drop format of a machine item in the manager's machine list. */
extern const char *const gVMItemMimeType;
/** The built-in language. */
extern const char *const gBuiltInLanguageName;
/** The pattern of a language id. */
extern const char *const gLanguageIdPattern;

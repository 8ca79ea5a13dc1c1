// The chooser both path selectors open: where it starts, which one the mode asks for, and what
// becomes of the name it returns.
#pragma once

#include <QString>

class QWidget;

/**
 * Asks for a folder (mode 0), a file to open (1) or a file to save (2, the default extension
 * added to a name without suffix), starting in the first existing folder of the path, else in
 * the home folder. Returns the choice without a trailing separator, or null when cancelled.
 */
QString quilChooseSelectorPath(int iMode, const QString &strPath, const QString &strHomeDir, QWidget *pParent,
                               const QString &strTitle, const QString &strFilters, const QString &strDefaultSaveExt);

// QIFileDialog: the GUI's file and folder choosers, as static operations. Every chooser returns
// a null string (or a list holding one) when the user cancels.
#pragma once

#include <QFileDialog>

class QIFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    QIFileDialog(QWidget *pParent, Qt::WindowFlags flags);

    /**
     * An existing folder, as the system writes it. The dialog belongs to the parent's window,
     * or to the program's main window without a parent; caption "Select a directory" when null.
     */
    static QString getExistingDirectory(const QString &strDir, QWidget *pParent, const QString &strCaption = QString(),
                                        bool fDirOnly = true, bool fResolveSymlinks = true);
    /**
     * A file name to save to, absolute. A start path naming an existing folder opens it with an
     * empty name; otherwise the dialog opens the path's folder with its file name filled in.
     * No suffix is added and no overwrite question asked. The selected filter, when given, is
     * set to a null string.
     */
    static QString getSaveFileName(const QString &strStartWith, const QString &strFilters, QWidget *pParent,
                                   const QString &strCaption, QString *pStrSelectedFilter = nullptr,
                                   bool fResolveSymlinks = true);
    /** Existing files to open; with fSingleFile a list of exactly one name (null when cancelled). */
    static QStringList getOpenFileNames(const QString &strStartWith, const QString &strFilters, QWidget *pParent,
                                        const QString &strCaption, QString *pStrSelectedFilter = nullptr,
                                        bool fResolveSymlinks = true, bool fSingleFile = false);
    /** One existing file to open. */
    static QString getOpenFileName(const QString &strStartWith, const QString &strFilters, QWidget *pParent,
                                   const QString &strCaption, QString *pStrSelectedFilter = nullptr,
                                   bool fResolveSymlinks = true);
    /**
     * The path itself when it is an existing folder, else its nearest existing ancestor; an
     * empty string when that is the root folder.
     */
    static QString getFirstExistingDir(const QString &strStartDir);
};

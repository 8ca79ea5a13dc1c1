// QuilPathChooser: what both path selectors keep for their chooser (the kind of path, caption,
// filters, default extension and home folder) and the chooser itself.
#pragma once

#include <QString>

class QWidget;

class QuilPathChooser
{
public:
    enum Mode
    {
        Folder = 0,
        OpenFile = 1,
        SaveFile = 2 ///< the default extension is added to a chosen name without suffix
    };

    /** A change shows at the selector's next refresh and retranslation. */
    void setMode(Mode aMode) { mMode = aMode; }
    Mode mode() const { return mMode; }
    void setFileDialogTitle(const QString &aTitle) { mFileDialogTitle = aTitle; }
    QString fileDialogTitle() const { return mFileDialogTitle; }
    void setFileFilters(const QString &aFilters) { mFileFilters = aFilters; }
    QString fileFilters() const { return mFileFilters; }
    void setDefaultSaveExtension(const QString &aExtension) { mDefaultSaveExt = aExtension; }
    QString defaultSaveExtension() const { return mDefaultSaveExt; }
    /** Where the chooser starts when the path has no existing folder. */
    void setHomeDir(const QString &aHomeDir) { mHomeDir = aHomeDir; }
    QString homeDir() const { return mHomeDir; }

protected:
    /** The home folder starts as the process's current folder. */
    explicit QuilPathChooser(Mode aMode);
    ~QuilPathChooser() = default;

    /**
     * Opens the chooser of the mode on the parent, in the first existing folder of the path, else
     * in the home folder. Returns the choice without a trailing separator, or null when cancelled.
     */
    QString choosePath(const QString &strPath, QWidget *pParent) const;

private:
    Mode mMode;
    QString mHomeDir;
    QString mFileFilters;
    QString mDefaultSaveExt;
    QString mFileDialogTitle;
};

// QuilEmptyFileSelector: a path shown in a word-wrapped label, or typed into a line edit, with a
// "Choose..." button beside it that opens a file or folder chooser.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QWidget>

class QHBoxLayout;
class QILabel;
class QILineEdit;
class QPushButton;

class QuilEmptyFileSelector : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT

public:
    enum Mode
    {
        Folder = 0,
        OpenFile = 1,
        SaveFile = 2 ///< the default extension is added to a chosen name without suffix
    };

    explicit QuilEmptyFileSelector(QWidget *pParent = nullptr);

    void setMode(Mode aMode) { mMode = aMode; }
    Mode mode() const { return mMode; }

    /** A line edit to type into, or a label; switching keeps the path and the button position. */
    void setEditable(bool aOn);
    bool isEditable() const { return !mLabel; }

    /** 0: the button comes first; anything else: last. */
    void setButtonPosition(int aPos);
    int buttonPosition() const;

    void setChooseButtonVisible(bool aVisible);
    bool isChooseButtonVisible() const;

    void setFileDialogTitle(const QString &aTitle) { mFileDialogTitle = aTitle; }
    QString fileDialogTitle() const { return mFileDialogTitle; }
    void setFileFilters(const QString &aFilters) { mFileFilters = aFilters; }
    QString fileFilters() const { return mFileFilters; }
    void setDefaultSaveExtension(const QString &aExtension) { mDefaultSaveExt = aExtension; }
    QString defaultSaveExtension() const { return mDefaultSaveExt; }
    void setHomeDir(const QString &aHomeDir) { mHomeDir = aHomeDir; }
    QString homeDir() const { return mHomeDir; }

    QString path() const { return mPath; }

signals:
    void pathChanged(QString);

public slots:
    /** Shows and stores the path; tells pathChanged when it differs from the stored one. */
    void setPath(const QString &aPath);

protected:
    void retranslateUi() override;

private slots:
    void choose();
    void textChanged(const QString &aPath);

private:
    QHBoxLayout *mMainLayout = nullptr;
    QWidget *mPathWgt = nullptr;
    QILabel *mLabel = nullptr;
    QILineEdit *mLineEdit = nullptr;
    QPushButton *mSelectButton = nullptr;
    Mode mMode = OpenFile;
    QString mFileDialogTitle;
    QString mFileFilters;
    QString mDefaultSaveExt;
    QString mHomeDir;
    QString mPath;
};

// QuilFilePathSelectorWidget: a combo box for a file or folder path. Item 0 shows the path,
// shortened in the middle to fit and with the file's icon; "Other..." opens a chooser and the
// optional "Reset" clears the path. The path can also be typed into the combo's line edit.
#pragma once

#include <widgets/QIWithRetranslateUI.h>
#include <widgets/QuilPathChooser.h>

#include <QComboBox>

class QAction;

class QuilFilePathSelectorWidget : public QIWithRetranslateUI<QComboBox>, public QuilPathChooser
{
    Q_OBJECT

public:
    /** In Folder mode. */
    explicit QuilFilePathSelectorWidget(QWidget *pParent = nullptr);

    void setEditable(bool aOn);
    bool isEditable() const { return mIsEditable; }

    /** The "Reset" item; present while reset is enabled. */
    void setResetEnabled(bool aEnabled);
    bool isResetEnabled() const { return count() == 3; }

    /** Whether the user changed the path (typing, the chooser or Reset) since the last reset. */
    bool isModified() const { return mModified; }
    void resetModified() { mModified = false; }

    bool isPathSelected() const { return currentIndex() == PathId; }
    /** The path in the system's separators; null when empty. */
    QString path() const { return mPath; }

signals:
    void pathChanged(const QString &);

public slots:
    /** Stores the path without telling anyone; the display follows when aRefreshText is set. */
    void setPath(const QString &aPath, bool aRefreshText = true);
    void setHomeDir(const QString &aHomeDir) { QuilPathChooser::setHomeDir(aHomeDir); }

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void focusInEvent(QFocusEvent *pEvent) override;
    void focusOutEvent(QFocusEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
    void retranslateUi() override;

private slots:
    void onActivated(int aIndex);
    void onTextEdited(const QString &aPath);
    void copyToClipboard();
    void refreshText();

private:
    enum
    {
        PathId = 0,
        SelectId = 1,
        ResetId = 2
    };

    void selectPath();
    /** Stores the path and marks the widget modified when the stored path changed. */
    void changePathByUser(const QString &aPath, bool aRefreshText);
    QString fullPath(bool aAbsolute = true) const;
    QString shortenedPath(int aWidth) const;

    QAction *mCopyAction = nullptr;
    QString mPath;
    QString mNoneStr;
    QString mNoneTip;
    bool mIsEditable = true;
    bool mIsEditableMode = false;
    bool mIsMouseAwaited = false;
    bool mModified = false;
};

// The path selector combo box: the shortened display of the path, editing in the line edit,
// the chooser and the reset command.
//
// Linux notes:
// - Paths are shown with "/". The last component is still found after a "\", so a pasted path
//   written the other way keeps its last component visible.
#include <widgets/QuilFilePathSelectorWidget.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileIconProvider>
#include <QFocusEvent>
#include <QLineEdit>
#include <QRegExp>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>

QuilFilePathSelectorWidget::QuilFilePathSelectorWidget(QWidget *pParent)
    : QIWithRetranslateUI<QComboBox>(pParent)
    , QuilPathChooser(Folder)
    , mCopyAction(new QAction(this))
{
    insertItem(PathId, QString());
    insertItem(SelectId, QString());
    insertItem(ResetId, QString());
    setItemIcon(SelectId, UIIconPool::iconSet(":/select_file_16px.png"));
    setItemIcon(ResetId, UIIconPool::iconSet(":/eraser_16px.png"));

    addAction(mCopyAction);
    mCopyAction->setShortcut(QKeySequence(QKeySequence::Copy));
    mCopyAction->setShortcutContext(Qt::WidgetShortcut);

    setInsertPolicy(QComboBox::NoInsert);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    setMinimumWidth(200);

    connect(this, QOverload<int>::of(&QComboBox::activated), this, &QuilFilePathSelectorWidget::onActivated);
    connect(mCopyAction, &QAction::triggered, this, &QuilFilePathSelectorWidget::copyToClipboard);

    setEditable(true);
    retranslateUi();
}

void QuilFilePathSelectorWidget::setEditable(bool aOn)
{
    mIsEditable = aOn;
    if (aOn)
    {
        QComboBox::setEditable(true);
        connect(lineEdit(), &QLineEdit::textEdited, this, &QuilFilePathSelectorWidget::onTextEdited,
                Qt::UniqueConnection);
        lineEdit()->installEventFilter(this);
    }
    else
    {
        if (QLineEdit *pLineEdit = lineEdit())
        {
            disconnect(pLineEdit, &QLineEdit::textEdited, this, &QuilFilePathSelectorWidget::onTextEdited);
            pLineEdit->removeEventFilter(this);
        }
        QComboBox::setEditable(false);
    }
}

void QuilFilePathSelectorWidget::setResetEnabled(bool aEnabled)
{
    if (!aEnabled && count() - 1 == ResetId)
        removeItem(ResetId);
    else if (aEnabled && count() - 1 == ResetId - 1)
    {
        insertItem(ResetId, QString());
        setItemIcon(ResetId, UIIconPool::iconSet(":/eraser_16px.png"));
    }
    retranslateUi();
}

void QuilFilePathSelectorWidget::setPath(const QString &aPath, bool aRefreshText)
{
    mPath = aPath.isEmpty() ? QString() : QDir::toNativeSeparators(aPath);
    if (aRefreshText)
        refreshText();
}

bool QuilFilePathSelectorWidget::eventFilter(QObject *pObject, QEvent *pEvent)
{
    /* A click that gave the focus places the cursor once it has reached the line edit. */
    if (mIsMouseAwaited && pObject == lineEdit() && pEvent->type() == QEvent::MouseButtonPress)
        QTimer::singleShot(0, this, &QuilFilePathSelectorWidget::refreshText);
    return QIWithRetranslateUI<QComboBox>::eventFilter(pObject, pEvent);
}

void QuilFilePathSelectorWidget::focusInEvent(QFocusEvent *pEvent)
{
    if (isPathSelected())
    {
        if (mIsEditable)
            mIsEditableMode = true;
        if (pEvent->reason() == Qt::MouseFocusReason)
            mIsMouseAwaited = true;
        else
            refreshText();
    }
    QIWithRetranslateUI<QComboBox>::focusInEvent(pEvent);
}

void QuilFilePathSelectorWidget::focusOutEvent(QFocusEvent *pEvent)
{
    if (isPathSelected())
    {
        mIsEditableMode = false;
        refreshText();
    }
    QIWithRetranslateUI<QComboBox>::focusOutEvent(pEvent);
}

void QuilFilePathSelectorWidget::resizeEvent(QResizeEvent *pEvent)
{
    QIWithRetranslateUI<QComboBox>::resizeEvent(pEvent);
    refreshText();
}

void QuilFilePathSelectorWidget::retranslateUi()
{
    if (isResetEnabled())
    {
        mNoneStr = tr("<reset to default>");
        mNoneTip = tr("The actual default path value will be displayed after accepting the changes and opening "
                      "this dialog again.");
    }
    else
    {
        mNoneStr = tr("<not selected>");
        mNoneTip = tr("Please use the <b>Other...</b> item from the drop-down list to select a path.");
    }

    if (mPath.isNull())
    {
        setItemText(PathId, mNoneStr);
        setItemData(PathId, mNoneTip, Qt::ToolTipRole);
        setToolTip(mNoneTip);
    }

    setItemText(SelectId, tr("Other..."));
    if (isResetEnabled())
        setItemText(ResetId, tr("Reset"));

    if (mode() == Folder)
    {
        setItemData(SelectId, tr("Opens a dialog to select a different folder."), Qt::ToolTipRole);
        setItemData(ResetId, tr("Resets the folder path to the default value."), Qt::ToolTipRole);
    }
    else
    {
        setItemData(SelectId, tr("Opens a dialog to select a different file."), Qt::ToolTipRole);
        setItemData(ResetId, tr("Resets the file path to the default value."), Qt::ToolTipRole);
    }

    mCopyAction->setText(tr("&Copy"));
}

void QuilFilePathSelectorWidget::onActivated(int aIndex)
{
    switch (aIndex)
    {
        case SelectId:
            selectPath();
            break;
        case ResetId:
            changePathByUser(QString(), true);
            emit pathChanged(QString());
            break;
        default:
            break;
    }
    /* Items 1 and 2 act as commands: the path item comes back at once. */
    setCurrentIndex(PathId);
    setFocus(Qt::OtherFocusReason);
}

void QuilFilePathSelectorWidget::onTextEdited(const QString &aPath)
{
    /* The display keeps the user's text and cursor. */
    changePathByUser(aPath, false);
    emit pathChanged(aPath);
}

void QuilFilePathSelectorWidget::copyToClipboard()
{
    const QString strText = fullPath();
    QClipboard *pClipboard = QApplication::clipboard();
    if (pClipboard->supportsSelection())
        pClipboard->setText(strText, QClipboard::Selection);
    pClipboard->setText(strText, QClipboard::Clipboard);
}

void QuilFilePathSelectorWidget::refreshText()
{
    if (mIsEditable && mIsEditableMode)
    {
        /* Where the cursor was, seen from the start and from the end of the text. */
        const bool fPlaceCursor = mIsMouseAwaited;
        int iCursor = 0;
        int iCommon = -1;
        int iFromEnd = 0;
        if (fPlaceCursor)
        {
            const QString strShown = lineEdit()->text();
            iCursor = lineEdit()->cursorPosition();
            if (strShown != mPath)
            {
                const int cShorter = qMin(strShown.size(), mPath.size());
                iCommon = 0;
                while (iCommon < cShorter && strShown.at(iCommon) == mPath.at(iCommon))
                    ++iCommon;
            }
            iFromEnd = strShown.size() - iCursor;
        }

        if (lineEdit()->text() != mPath)
            setItemText(PathId, mPath);
        setItemIcon(PathId, QIcon());
        setToolTip(mode() == Folder ? tr("Please type the folder path here.") : tr("Please type the file path here."));

        if (fPlaceCursor)
        {
            mIsMouseAwaited = false;
            const int cNew = lineEdit()->text().size();
            int iPos = iCursor;
            if (iCommon != -1 && iCursor >= iCommon + 3)
                iPos = cNew - iFromEnd;
            else if (iCommon != -1 && iCursor > iCommon)
                iPos = cNew / 2;
            lineEdit()->setCursorPosition(iPos);
        }
    }
    else if (mPath.isNull())
    {
        if (itemText(PathId) != mNoneStr)
        {
            setItemText(PathId, mNoneStr);
            setItemIcon(PathId, QIcon());
            setItemData(PathId, mNoneTip, Qt::ToolTipRole);
            setToolTip(mNoneTip);
        }
    }
    else
    {
        QStyleOptionComboBox options;
        initStyleOption(&options);
        const QRect editField =
            QApplication::style()->subControlRect(QStyle::CC_ComboBox, &options, QStyle::SC_ComboBoxEditField, this);
        setItemText(PathId, shortenedPath(editField.width() - iconSize().width()));

        const QFileInfo info(fullPath());
        QFileIconProvider &provider = QuilGlobal::instance().iconProvider();
        if (info.exists())
            setItemIcon(PathId, provider.icon(info));
        else
            setItemIcon(PathId, provider.icon(mode() == Folder ? QFileIconProvider::Folder : QFileIconProvider::File));

        setToolTip(fullPath());
        setItemData(PathId, toolTip(), Qt::ToolTipRole);
    }
}

void QuilFilePathSelectorWidget::selectPath()
{
    const QString strResult = choosePath(mPath, parentWidget());
    if (strResult.isNull())
        return;
    changePathByUser(strResult, true);
    emit pathChanged(strResult);
}

void QuilFilePathSelectorWidget::changePathByUser(const QString &aPath, bool aRefreshText)
{
    const QString strOldPath = mPath;
    setPath(aPath, aRefreshText);
    if (mPath != strOldPath)
        mModified = true;
}

QString QuilFilePathSelectorWidget::fullPath(bool aAbsolute) const
{
    if (mPath.isNull())
        return mPath;
    QString strResult;
    if (mode() == Folder)
        strResult = aAbsolute ? QDir(mPath).absolutePath() : QDir(mPath).path();
    else
        strResult = aAbsolute ? QFileInfo(mPath).absoluteFilePath() : QFileInfo(mPath).filePath();
    return QDir::toNativeSeparators(strResult);
}

QString QuilFilePathSelectorWidget::shortenedPath(int aWidth) const
{
    const QString strFullText = fullPath(false);
    if (strFullText.isEmpty())
        return strFullText;

    const QFontMetrics metrics = fontMetrics();
    const int cxFull = metrics.horizontalAdvance(strFullText);
    const int cxDots = metrics.horizontalAdvance("x...x");

    /* Characters go from the middle of the part before the last component, never from it. */
    QString strText = strFullText;
    int iCut = 0;
    QRegExp lastComponent("([\\\\/][^\\\\^/]+[\\\\/]?$)", Qt::CaseSensitive);
    while (cxDots + metrics.horizontalAdvance(strText) > aWidth)
    {
        int iPos = lastComponent.indexIn(strText);
        if (iPos == -1)
            iPos = strText.size();
        iCut = iPos / 2;
        if (iCut == iPos)
            break;
        strText.remove(iCut, 1);
    }
    strText.insert(iCut, "...");
    return metrics.horizontalAdvance(strText) < cxFull ? strText : strFullText;
}

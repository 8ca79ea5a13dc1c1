// The path field with a "Choose..." button.
#include <widgets/QILabel.h>
#include <widgets/QILineEdit.h>
#include <widgets/QuilEmptyFileSelector.h>

#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>

// Shows a path in a wrapped label or an editable line, next to a button that opens the file dialog
// of QuilPathChooser. Typed text, a chosen file and a call of setPath all end in mPath, and
// pathChanged follows only when the path differs. The layout and the button must exist before
// setEditable runs, since it makes the path widget and then places it beside them.
QuilEmptyFileSelector::QuilEmptyFileSelector(QWidget *pParent)
    : QIWithRetranslateUI<QWidget>(pParent)
    , QuilPathChooser(OpenFile)
{
    mMainLayout = new QHBoxLayout(this);
    mMainLayout->setContentsMargins(0, 0, 0, 0);
    mSelectButton = new QPushButton(this);
    connect(mSelectButton, &QPushButton::clicked, this, &QuilEmptyFileSelector::choose);
    mMainLayout->addWidget(mSelectButton, 0);
    setEditable(false);
    retranslateUi();
}

void QuilEmptyFileSelector::setEditable(bool aOn)
{
    // Deletion also takes the old widget out of the layout, so its successor again comes second
    // after the button. The pointers are cleared because setPath picks the widget by them.
    delete mPathWgt;
    mPathWgt = nullptr;
    mLabel = nullptr;
    mLineEdit = nullptr;

    if (aOn)
    {
        mLineEdit = new QILineEdit(this);
        connect(mLineEdit, &QILineEdit::textChanged, this, &QuilEmptyFileSelector::textChanged);
        mPathWgt = mLineEdit;
    }
    else
    {
        mLabel = new QILabel(this);
        mLabel->setWordWrap(true);
        mPathWgt = mLabel;
    }
    mMainLayout->addWidget(mPathWgt, 2);

    /* The tab order is set for the new editor, and the path shown in it. */
    setButtonPosition(buttonPosition());
    setPath(mPath);
}

void QuilEmptyFileSelector::setButtonPosition(int aPos)
{
    if (aPos == 0)
    {
        mMainLayout->setDirection(QBoxLayout::LeftToRight);
        setTabOrder(mSelectButton, mPathWgt);
    }
    else
    {
        // Any position but 0 lands here, and buttonPosition reads it back as 1.
        mMainLayout->setDirection(QBoxLayout::RightToLeft);
        setTabOrder(mPathWgt, mSelectButton);
    }
}

int QuilEmptyFileSelector::buttonPosition() const
{
    return mMainLayout->direction() == QBoxLayout::RightToLeft ? 1 : 0;
}

void QuilEmptyFileSelector::setChooseButtonVisible(bool aVisible)
{
    mSelectButton->setVisible(aVisible);
}

bool QuilEmptyFileSelector::isChooseButtonVisible() const
{
    // isHidden tells the button's own setting; isVisible would be false for as long as the window
    // is not shown.
    return !mSelectButton->isHidden();
}

void QuilEmptyFileSelector::setPath(const QString &aPath)
{
    const QString strPath = QDir::toNativeSeparators(aPath);
    if (mLabel)
        mLabel->setText(QString("<compact elipsis=\"start\">%1</compact>").arg(strPath));
    else if (mLineEdit)
        mLineEdit->setText(strPath); /* its own change is told first, through textChanged */
    // With the line edit, textChanged has already stored a new path and emitted the signal, so
    // this stays quiet; with the label it is the only notice.
    if (mPath != strPath)
    {
        mPath = strPath;
        emit pathChanged(mPath);
    }
}

void QuilEmptyFileSelector::textChanged(const QString &aPath)
{
    if (mPath != aPath)
    {
        mPath = aPath;
        emit pathChanged(mPath);
    }
}

void QuilEmptyFileSelector::choose()
{
    // A cancelled dialog gives an empty string, and the path stays as it was.
    const QString strResult = choosePath(mPath, parentWidget());
    if (!strResult.isEmpty())
        setPath(strResult);
}

void QuilEmptyFileSelector::retranslateUi()
{
    mSelectButton->setText(tr("&Choose..."));
}

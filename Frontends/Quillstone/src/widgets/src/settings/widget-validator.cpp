// The page validator and the unsigned-number validator of numeric line edits.
#include <widgets/QIULongValidator.h>
#include <widgets/QIWidgetValidator.h>

#include <globals/QuilGlobal.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

QIWidgetValidator::QIWidgetValidator(QWidget *aWidget, QObject *aParent)
    : QIWidgetValidator(QString(), aWidget, aParent)
{
}

QIWidgetValidator::QIWidgetValidator(const QString &aCaption, QWidget *aWidget, QObject *aParent)
    : QObject(aParent)
    , mCaption(aCaption)
    , mWidget(aWidget)
{
    rebuild();
}

QIWidgetValidator::~QIWidgetValidator()
{
    mWidget = nullptr;
    emit validityChanged(this);
}

void QIWidgetValidator::rebuild()
{
    if (!mWidget)
        return;
    mWatched.clear();

    const QList<QWidget *> descendants = mWidget->findChildren<QWidget *>();
    const QList<QLabel *> labels = mWidget->findChildren<QLabel *>();
    for (QWidget *pWidget : descendants)
    {
        /* Each connection is removed before it is made, so a second rebuild does not double it. */
        if (auto *pLineEdit = qobject_cast<QLineEdit *>(pWidget))
        {
            if (!pLineEdit->validator())
                continue;
            disconnect(pLineEdit, &QLineEdit::textChanged, this, &QIWidgetValidator::doRevalidate);
            disconnect(pLineEdit, &QLineEdit::cursorPositionChanged, this, &QIWidgetValidator::doRevalidate);
            disconnect(pLineEdit, &QLineEdit::editingFinished, this, &QIWidgetValidator::doRevalidate);
            connect(pLineEdit, &QLineEdit::textChanged, this, &QIWidgetValidator::doRevalidate);
            connect(pLineEdit, &QLineEdit::cursorPositionChanged, this, &QIWidgetValidator::doRevalidate);
            connect(pLineEdit, &QLineEdit::editingFinished, this, &QIWidgetValidator::doRevalidate);
        }
        else if (auto *pComboBox = qobject_cast<QComboBox *>(pWidget))
        {
            if (!pComboBox->validator() || !pComboBox->lineEdit())
                continue;
            disconnect(pComboBox, &QComboBox::editTextChanged, this, &QIWidgetValidator::doRevalidate);
            connect(pComboBox, &QComboBox::editTextChanged, this, &QIWidgetValidator::doRevalidate);
        }

        Watched watched;
        watched.widget = pWidget;
        for (QLabel *pLabel : labels)
            if (pLabel->buddy() == pWidget)
            {
                watched.buddy = pLabel;
                break;
            }
        mWatched << watched;
    }
}

bool QIWidgetValidator::isValid() const
{
    if (!mWidget)
        return true;

    emit isValidRequested(const_cast<QIWidgetValidator *>(this));
    if (!mOtherValid)
        return false;

    for (const Watched &watched : mWatched)
    {
        QValidator::State state = QValidator::Acceptable;
        const QLineEdit *pEdit = nullptr;
        if (auto *pLineEdit = qobject_cast<QLineEdit *>(watched.widget))
            pEdit = pLineEdit;
        else if (auto *pComboBox = qobject_cast<QComboBox *>(watched.widget); pComboBox && pComboBox->validator())
            pEdit = pComboBox->lineEdit();
        if (pEdit && watched.widget->isEnabled() && pEdit->validator())
        {
            QString strText = pEdit->text();
            int iPos = 0;
            state = pEdit->validator()->validate(strText, iPos);
        }
        if (state != QValidator::Acceptable)
        {
            mLastInvalid = watched;
            mLastInvalid.state = state;
            return false;
        }
    }

    mLastInvalid = Watched();
    return true;
}

QString QIWidgetValidator::warningText() const
{
    if (mCaption.isEmpty() || !mLastInvalid.widget || mLastInvalid.state == QValidator::Acceptable)
        return QString();

    QString strTitle;
    if (mLastInvalid.buddy)
        strTitle = QuilGlobal::removeAccelMark(mLastInvalid.buddy->text()).remove(':');
    const QString strState = mLastInvalid.state == QValidator::Intermediate ? tr("not complete", "value state")
                                                                            : tr("invalid", "value state");
    if (!strTitle.isEmpty())
        return tr("<qt>The value of the <b>%1</b> field on the <b>%2</b> page is %3.</qt>")
            .arg(strTitle, mCaption, strState);
    return tr("<qt>One of the values on the <b>%1</b> page is %2.</qt>").arg(mCaption, strState);
}

QValidator::State QIULongValidator::validate(QString &aInput, int &) const
{
    const QString strStripped = aInput.trimmed();
    if (strStripped.isEmpty() || strStripped.toUpper() == QLatin1String("0X"))
        return Intermediate;

    bool fOk = false;
    const uint uValue = aInput.toUInt(&fOk, 0);
    if (!fOk)
        return Invalid;
    if (uValue >= mBottom && uValue <= mTop)
        return Acceptable;
    return uValue < mBottom ? Intermediate : Invalid;
}

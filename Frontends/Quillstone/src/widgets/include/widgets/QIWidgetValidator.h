// QIWidgetValidator: watches the input widgets of one page (a widget tree) and tells its owner
// whether their values are acceptable; for the first field that is not, it gives a ready-made
// sentence naming the field and the page.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QValidator>

class QLabel;
class QWidget;

class QIWidgetValidator : public QObject
{
    Q_OBJECT

public:
    QIWidgetValidator(QWidget *aWidget, QObject *aParent = nullptr);
    QIWidgetValidator(const QString &aCaption, QWidget *aWidget, QObject *aParent = nullptr);
    /** Leaves the owner a validator without widget, which is valid, and asks it to look again. */
    ~QIWidgetValidator() override;

    QWidget *widget() const { return mWidget; }
    void setCaption(const QString &aCaption) { mCaption = aCaption; }
    QString caption() const { return mCaption; }

    /** A warning about what the line-edit validators cannot see, set by the owner or page. */
    void setLastWarning(const QString &aLastWarning) { mLastWarning = aLastWarning; }
    QString lastWarning() const { return mLastWarning; }

    /** The answer of the receivers of isValidRequested. */
    void setOtherValid(bool aValid) { mOtherValid = aValid; }
    bool isOtherValid() const { return mOtherValid; }

    /** Watches the widget tree anew; call it after widgets or validators were added. */
    void rebuild();
    bool isValid() const;
    /** The sentence about the first failing field of the last isValid; null when there is none. */
    QString warningText() const;

signals:
    void validityChanged(const QIWidgetValidator *aValidator) const;
    void isValidRequested(QIWidgetValidator *aValidator) const;

public slots:
    void revalidate() { doRevalidate(); }

private slots:
    void doRevalidate() { emit validityChanged(this); }

private:
    struct Watched
    {
        QPointer<QWidget> widget;
        QPointer<QLabel> buddy;
        QValidator::State state = QValidator::Acceptable;
    };

    QString mLastWarning;
    QString mCaption;
    QPointer<QWidget> mWidget;
    bool mOtherValid = true;
    QList<Watched> mWatched;
    mutable Watched mLastInvalid;
};

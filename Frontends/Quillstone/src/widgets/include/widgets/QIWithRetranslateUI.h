// The retranslation mix-ins: a window, dialog, page or action that shows translatable text
// implements retranslateUi, which runs again on every change of the interface language.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <functional>

class QWidget;

/** For widgets built with a parent alone. */
template <class Base>
class QIWithRetranslateUI : public Base
{
public:
    explicit QIWithRetranslateUI(QWidget *pParent = nullptr)
        : Base(pParent)
    {
    }

protected:
    void changeEvent(QEvent *pEvent) override
    {
        Base::changeEvent(pEvent);
        if (pEvent->type() == QEvent::LanguageChange)
        {
            retranslateUi();
            pEvent->accept();
        }
    }
    virtual void retranslateUi() = 0;
};

/** For widgets built with a parent and window flags. */
template <class Base>
class QIWithRetranslateUI2 : public Base
{
public:
    explicit QIWithRetranslateUI2(QWidget *pParent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags())
        : Base(pParent, flags)
    {
    }

protected:
    void changeEvent(QEvent *pEvent) override
    {
        Base::changeEvent(pEvent);
        if (pEvent->type() == QEvent::LanguageChange)
        {
            retranslateUi();
            pEvent->accept();
        }
    }
    virtual void retranslateUi() = 0;
};

/**
 * The link of a QIWithRetranslateUI3 object to the one filter that all of them share on the
 * application object. That filter looks at the event type alone and runs every linked object's
 * retranslateUi on a language change, so that any other event of the program passes one filter
 * instead of one per object (a VM window has dozens of them). GUI thread only.
 */
class QIRetranslateLink
{
public:
    explicit QIRetranslateLink(std::function<void()> retranslate);
    ~QIRetranslateLink();
    QIRetranslateLink(const QIRetranslateLink &) = delete;
    QIRetranslateLink &operator=(const QIRetranslateLink &) = delete;

    void retranslate() const { m_retranslate(); }

private:
    std::function<void()> m_retranslate;
};

/**
 * For objects that are not widgets: every language change that the application delivers to
 * any object runs their retranslateUi; the event goes on to its receiver.
 */
template <class Base>
class QIWithRetranslateUI3 : public Base
{
public:
    explicit QIWithRetranslateUI3(QObject *pParent = nullptr)
        : Base(pParent)
        , m_retranslateLink([this] { retranslateUi(); })
    {
    }

protected:
    virtual void retranslateUi() = 0;

private:
    QIRetranslateLink m_retranslateLink;
};

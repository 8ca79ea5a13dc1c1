// The retranslation mix-ins: a window, dialog, page or action that shows translatable text
// implements retranslateUi, which runs again on every change of the interface language.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>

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

/** For objects that are not widgets: they watch the application object for the change. */
template <class Base>
class QIWithRetranslateUI3 : public Base
{
public:
    explicit QIWithRetranslateUI3(QObject *pParent = nullptr)
        : Base(pParent)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::LanguageChange)
            retranslateUi();
        return Base::eventFilter(pObject, pEvent);
    }
    virtual void retranslateUi() = 0;
};

// ActivateActionEvent: posted by the actions pool for a host-key combination, so that the
// action runs from the event loop and never inside the keyboard processing that found it.
#pragma once

#include <QAction>
#include <QEvent>
#include <QPointer>

class ActivateActionEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 107);

    explicit ActivateActionEvent(QAction *pAction)
        : QEvent(kType)
        , m_pAction(pAction)
    {
    }
    ~ActivateActionEvent() override;

    /** Not owned by the event; null once the action is gone (the pool remade it meanwhile). */
    QAction *action() const { return m_pAction; }

private:
    QPointer<QAction> m_pAction;
};

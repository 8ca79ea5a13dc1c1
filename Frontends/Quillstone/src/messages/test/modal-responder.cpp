/*
 * Polls on every turn of the event loop, including the nested loop of a modal dialog, until a
 * visible modal widget can be handed to the action. Creating the object starts both timers, so it
 * must exist before the blocking call.
 */
#include "modal-responder.h"

#include <QApplication>
#include <QWidget>

ModalResponder::ModalResponder(std::function<void(QWidget *)> action, int cTimeoutMs)
    : m_action(std::move(action))
{
    connect(&m_poll, &QTimer::timeout, this, &ModalResponder::poll);
    m_poll.start(0);
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &ModalResponder::expire);
    m_watchdog.start(cTimeoutMs);
}

void ModalResponder::poll()
{
    QWidget *pModal = QApplication::activeModalWidget();
    if (m_fActed || !pModal || !pModal->isVisible())
        return;
    // Marked and stopped before the action runs, because an action that spins its own event loop
    // could otherwise enter poll() again.
    m_fActed = true;
    m_poll.stop();
    m_action(pModal);
}

void ModalResponder::expire()
{
    m_poll.stop();
    if (QWidget *pModal = QApplication::activeModalWidget())
    {
        m_fTimedOut = true;
        pModal->deleteLater();
    }
}

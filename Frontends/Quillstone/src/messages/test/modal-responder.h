// Drives modal dialogs in tests: a zero-delay timer finds the application's active modal
// widget and hands it to the test's action once. A watchdog deletes a modal widget that is
// still open after the time limit, so a test that forgot to answer fails instead of hanging.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

class ModalResponder : public QObject
{
public:
    explicit ModalResponder(std::function<void(QWidget *)> action, int cTimeoutMs = 5000);

    bool acted() const { return m_fActed; }
    bool timedOut() const { return m_fTimedOut; }

private:
    void poll();
    void expire();

    std::function<void(QWidget *)> m_action;
    QTimer m_poll;
    QTimer m_watchdog;
    bool m_fActed = false;
    bool m_fTimedOut = false;
};

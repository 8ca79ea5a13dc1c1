// Waiting in the GUI tests for something that another thread or process brings about (a
// server's answer, a machine's state, the end of the media enumeration). Between looks the
// thread sleeps in its event loop, woken by its next event or a short tick, instead of running
// the loop without pause: a test that spins takes a processor from the very processes it waits
// for, which on a machine with few processors makes the whole suite slower.
#pragma once

#include "wait-guard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace quilguitest {

/** Runs this thread's events until fnDone() holds or cMs milliseconds have passed; returns
 *  fnDone(). The condition is looked at after each round of events, at least every 5 ms. */
inline bool runEventsUntil(const std::function<bool()> &fnDone,
                           int cMs = kTestWaitGuardMs)
{
    QDeadlineTimer const deadline(cMs);
    QTimer tick;
    tick.start(5);
    while (!fnDone())
    {
        if (deadline.hasExpired())
            return fnDone();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

/** Runs this thread's events for cMs milliseconds and then once more, so that every timer due
 *  by then has fired even when the thread was held up (on a busy machine) near the end; a plain
 *  timed wait may end with such a timer still pending. */
inline void runEventsFor(int cMs)
{
    QDeadlineTimer const deadline(cMs);
    runEventsUntil([&] { return deadline.hasExpired(); }, cMs);
    QCoreApplication::processEvents();
}

} // namespace quilguitest

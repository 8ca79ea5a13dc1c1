/*
 * An event loop whose repeating timer, started at construction, ends a running exec() after at
 * most about three seconds.
 */
#include <machinewindow/UIMachineViewBlocker.h>

#include <QTimerEvent>

UIMachineViewBlocker::UIMachineViewBlocker() : QEventLoop(nullptr)
{
    m_iTimerId = startTimer(3000);
}

UIMachineViewBlocker::~UIMachineViewBlocker()
{
    if (m_iTimerId)
        killTimer(m_iTimerId);
}

void UIMachineViewBlocker::timerEvent(QTimerEvent *pEvent)
{
    QEventLoop::timerEvent(pEvent);
    exit(0);
}

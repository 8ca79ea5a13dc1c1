// A bounded wait for the guest: an event loop that the guest's resize answer quits, and that
// quits by itself 3000 ms after it was made, so that leaving a mode never hangs on a guest that
// does not answer. Events keep flowing while it runs.
#pragma once

#include <QEventLoop>

class UIMachineViewBlocker : public QEventLoop
{
    Q_OBJECT

public:
    UIMachineViewBlocker();
    ~UIMachineViewBlocker() override;

protected:
    void timerEvent(QTimerEvent *pEvent) override;

private:
    int m_iTimerId = 0;
};

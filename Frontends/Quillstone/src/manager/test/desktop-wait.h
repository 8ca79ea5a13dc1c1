// The process tests' wait: runs the GUI's events until the condition holds or a minute passed.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

inline bool desktopWaitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

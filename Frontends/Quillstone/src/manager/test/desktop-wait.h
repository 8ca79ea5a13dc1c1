// The process tests' wait: runs the GUI's events until the condition holds or a minute passed.
#pragma once

#include "../../globals/support/event-wait.h"

#include <QCoreApplication>

#include <functional>

inline bool desktopWaitFor(const std::function<bool()> &done)
{
    return quilguitest::runEventsUntil(done);
}

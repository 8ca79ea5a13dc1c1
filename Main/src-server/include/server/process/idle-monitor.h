// The idle monitor: ends the server once nothing has kept it alive for a quiet period.
#pragma once

#include <rt/types.h>

#include <atomic>
#include <cstdint>

class ClassObjectTable;

class IdleMonitor
{
public:
    /**
     * Watches the module's count for rTable's class objects, and posts WM_QUIT to the thread
     * idMainThread when it ends the server. fStartIdle: the process starts as if the count had
     * just dropped to 0 (a server started for an activation whose client may never come).
     */
    IdleMonitor(ClassObjectTable &rTable, uint32_t idMainThread, bool fStartIdle, uint32_t cMsQuiet = 5000);
    IdleMonitor(const IdleMonitor &) = delete;
    IdleMonitor &operator=(const IdleMonitor &) = delete;
    /** Stops the monitor thread if it still runs. */
    ~IdleMonitor();

    int start() noexcept;
    /** Ends the monitor thread without ending the server, and waits for it. */
    void stop() noexcept;

private:
    static int threadMain(RTTHREAD hThread, void *pvUser);
    void run();

    ClassObjectTable &m_rTable;
    uint32_t m_idMainThread;
    bool m_fStartIdle;
    uint32_t m_cMsQuiet;
    std::atomic<bool> m_fStop{false};
    RTTHREAD m_hThread = NIL_RTTHREAD;
};

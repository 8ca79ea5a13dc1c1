// The idle monitor.
//
// When activity shows again after the class objects were suspended, the server resumes them
// and goes on serving: the process keeps the home folder's instance lock throughout, so a
// server started for a request in that window waits until this one has ended.
#include <server/process/class-object-table.h>
#include <server/process/idle-monitor.h>

#include <com/module.h>
#include <rt/err.h>
#include <rt/thread.h>
#include <win/message-queue.h>

IdleMonitor::IdleMonitor(ClassObjectTable &rTable, uint32_t idMainThread, bool fStartIdle, uint32_t cMsQuiet)
    : m_rTable(rTable), m_idMainThread(idMainThread), m_fStartIdle(fStartIdle), m_cMsQuiet(cMsQuiet)
{
}

IdleMonitor::~IdleMonitor()
{
    stop();
}

int IdleMonitor::start() noexcept
{
    return RTThreadCreate(&m_hThread, threadMain, this, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                          "IdleMonitor");
}

void IdleMonitor::stop() noexcept
{
    if (m_hThread == NIL_RTTHREAD)
        return;
    m_fStop.store(true);
    com::module().signalShutdownEvent();
    RTThreadWait(m_hThread, RT_INDEFINITE_WAIT, nullptr);
    m_hThread = NIL_RTTHREAD;
}

int IdleMonitor::threadMain(RTTHREAD, void *pvUser)
{
    static_cast<IdleMonitor *>(pvUser)->run();
    return VINF_SUCCESS;
}

void IdleMonitor::run()
{
    com::Module &rModule = com::module();
    bool fWait = !m_fStartIdle;
    for (;;)
    {
        if (fWait)
            rModule.waitShutdownEvent(-1);
        fWait = true;
        if (m_fStop.load())
            return;
        // Quiet means no signal for a whole period.
        do
            rModule.clearActivity();
        while (rModule.waitShutdownEvent(m_cMsQuiet) && !m_fStop.load());
        if (m_fStop.load())
            return;
        if (rModule.activity() || rModule.lockCount() != 0)
            continue;

        m_rTable.suspend();
        if (!rModule.activity() && rModule.lockCount() == 0)
            break;
        // A request came while suspending: serve it and watch again.
        m_rTable.resume();
    }
    win::PostThreadMessage(m_idMainThread, win::WM_QUIT, 0, 0);
}

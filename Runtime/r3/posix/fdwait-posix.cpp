// Waiting for descriptors with poll(2).
#include <rt/err.h>
#include <rt/time.h>

#include "fdwait.h"
#include "waitblock.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <climits>

int rtFdErrnoStatus() noexcept
{
    return RTErrConvertFromErrno(static_cast<unsigned>(errno));
}

int rtFdWait(pollfd *paFds, unsigned cFds, uint32_t cMillies, bool fAlertable) noexcept
{
    RTWAITBLOCK *pWait = nullptr;
    unsigned cPoll = cFds;
    if (fAlertable)
    {
        pWait = rtWaitBlockSelf();
        int const fdAlert = rtWaitBlockAlertFd(pWait);
        if (fdAlert >= 0)
        {
            paFds[cFds].fd = fdAlert;
            paFds[cFds].events = POLLIN;
            paFds[cFds].revents = 0;
            cPoll++;
        }
    }

    uint64_t const uDeadlineNs = rtWaitDeadlineFromMillies(cMillies);
    for (;;)
    {
        int cMsPoll = -1;
        if (uDeadlineNs != RTWAIT_NO_DEADLINE)
        {
            uint64_t const uNow = RTTimeNanoTS();
            uint64_t const cNsLeft = uNow < uDeadlineNs ? uDeadlineNs - uNow : 0;
            // Round up so that a wait never ends before its time.
            uint64_t const cMsLeft = (cNsLeft + 999999) / 1000000;
            cMsPoll = cMsLeft > INT_MAX ? INT_MAX : static_cast<int>(cMsLeft);
        }
        int const cReady = poll(paFds, cPoll, cMsPoll);
        if (cReady < 0)
        {
            if (errno == EINTR)
                continue;
            return rtFdErrnoStatus();
        }
        if (cReady == 0)
        {
            if (cMsPoll < 0 || (cMsPoll > 0 && RTTimeNanoTS() < uDeadlineNs))
                continue;
            return VERR_TIMEOUT;
        }
        // Events of the caller's descriptors win over an alert, which then stays pending.
        for (unsigned i = 0; i < cFds; i++)
            if (paFds[i].revents)
                return VINF_SUCCESS;
        if (pWait && rtWaitBlockTakeAlert(pWait))
            return VERR_INTERRUPTED;
        if (cPoll > cFds && paFds[cFds].revents)
        {
            // A count left without an alert behind it: drop it so that the wait does not spin.
            eventfd_t uIgnored;
            eventfd_read(paFds[cFds].fd, &uIgnored);
        }
    }
}

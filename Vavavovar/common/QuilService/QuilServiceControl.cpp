// The guest-control sub-service: its descriptor, the worker's message loop with its dispatch,
// the stop that cancels the worker's host wait, and the directory messages, which are fetched
// and dropped.
#include "QuilServiceControlInternal.h"

#include <QuilService/GuestControlMessages.h>
#include <QuilService/QuilService.h>
#include <QuilGuestR3Lib/QuglR3GuestCtrl.h>

#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/string.h>
#include <rt/thread.h>

#include <cstring>

using namespace GuestControlMessages;

namespace {

/** The control interval in ms (kept; the worker blocks in the host wait instead). */
uint32_t g_uControlInterval = 0;
/** The worker's connection; 0 when not connected. */
std::atomic<uint32_t> g_uControlClientID{0};
RTSEMEVENTMULTI g_hControlEvent = NIL_RTSEMEVENTMULTI;
/** Set while the worker's loop runs. */
std::atomic<bool> g_fControlWorkerActive{false};

int QuilServiceControlPreInit()
{
    return VINF_SUCCESS;
}

int QuilServiceControlOption(const char **ppszShort, int argc, char **argv, int *pi)
{
    if (ppszShort || std::strcmp(argv[*pi], "--control-interval") != 0)
        return -1;
    return QuilServiceArgUInt32(argc, argv, "", pi, &g_uControlInterval, 1, UINT32_C(0xFFFFFFFE));
}

int QuilServiceControlInit()
{
    if (!g_uControlInterval)
        g_uControlInterval = 1000;
    int rc = RTSemEventMultiCreate(&g_hControlEvent);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t idClient = 0;
    rc = QuglR3GuestCtrlConnect(&idClient);
    if (RT_FAILURE(rc))
    {
        if (rc == VERR_HGCM_SERVICE_NOT_FOUND)
        {
            QuilServiceVerbose(0, "Control: Guest control service is not available\n");
            rc = VERR_SERVICE_DISABLED;
        }
        else
            QuilServiceError("Control: Failed to connect to the guest control service! Error: %Rrc\n", rc);
        RTSemEventMultiDestroy(g_hControlEvent);
        g_hControlEvent = NIL_RTSEMEVENTMULTI;
        return rc;
    }
    g_uControlClientID = idClient;
    QuilServiceVerbose(3, "Control: Service Client ID: %#x\n", idClient);
    return QuilServiceControlExecListInit();
}

int QuilServiceGCtrlDirOpen(uint32_t idClient, uint32_t cParms)
{
    uint32_t uContext = 0, uValue = 0;
    char szStr1[1024], szStr2[1024], szStr3[128], szStr4[128];
    int const rc = QuglR3GuestCtrlGetCmdDirOpen(idClient, cParms, &uContext, szStr1, sizeof(szStr1), szStr2,
                                                sizeof(szStr2), &uValue, szStr3, sizeof(szStr3), szStr4,
                                                sizeof(szStr4));
    if (RT_FAILURE(rc))
        QuilServiceError(" QuilServiceGCtrlDir: Failed to retrieve open command! Error: %Rrc\n", rc);
    QuilServiceVerbose(3, " QuilServiceGCtrlDir: QuilServiceGCtrlDirOpen returned with %Rrc\n", rc);
    return rc;
}

int QuilServiceGCtrlDirClose(uint32_t idClient, uint32_t cParms)
{
    uint32_t uContext = 0, uValue = 0;
    int const rc = QuglR3GuestCtrlGetCmdDirClose(idClient, cParms, &uContext, &uValue);
    if (RT_FAILURE(rc))
        QuilServiceError(" QuilServiceGCtrlDir: Failed to retrieve close command! Error: %Rrc\n", rc);
    QuilServiceVerbose(3, " QuilServiceGCtrlDir: QuilServiceGCtrlDirClose returned with %Rrc\n", rc);
    return rc;
}

int QuilServiceGCtrlDirRead(uint32_t idClient, uint32_t cParms)
{
    uint32_t uContext = 0, uValue = 0;
    int const rc = QuglR3GuestCtrlGetCmdDirRead(idClient, cParms, &uContext, &uValue);
    if (RT_FAILURE(rc))
        QuilServiceError(" QuilServiceGCtrlDir: Failed to retrieve read command! Error: %Rrc\n", rc);
    QuilServiceVerbose(3, " QuilServiceGCtrlDir: QuilServiceGCtrlDirRead returned with %Rrc\n", rc);
    return rc;
}

int QuilServiceControlWorker(std::atomic<bool> *pfShutdown)
{
    g_fControlWorkerActive = true;
    RTThreadUserSignal(RTThreadSelf());
    uint32_t const idClient = g_uControlClientID;
    // After a full input block the next one of the stream is most likely queued: it is fetched
    // without the peek before it, which would cost a round trip to the host for each block.
    bool fInputStream = false;
    for (;;)
    {
        if (fInputStream)
        {
            bool fFetched = false;
            int const rc = QuilServiceControlExecHandleCmdSetInput(idClient, kcExecInputParms, kcbMaxInput, true,
                                                                   &fFetched, &fInputStream);
            if (fFetched)
            {
                if (RT_FAILURE(rc))
                    QuilServiceVerbose(3, "Control: Message was processed with rc=%Rrc\n", rc);
                if (pfShutdown->load())
                    break;
                continue;
            }
        }
        QuilServiceVerbose(3, "Control: Waiting for host msg ...\n");
        uint32_t uMsg = 0, cParms = 0;
        int rc = QuglR3GuestCtrlWaitForHostMsg(idClient, &uMsg, &cParms);
        if (rc == VERR_TOO_MUCH_DATA)
        {
            QuilServiceVerbose(4, "Control: Message requires %ld parameters, but only 2 supplied -- retrying request (no error!)...\n",
                               static_cast<long>(cParms));
            rc = VINF_SUCCESS;
        }
        if (RT_FAILURE(rc))
        {
            QuilServiceVerbose(3, "Control: Getting host message failed with %Rrc\n", rc);
            if (pfShutdown->load())
                break;
            RTThreadYield();
            continue;
        }
        QuilServiceVerbose(3, "Control: Msg=%u (%u parms) retrieved\n", uMsg, cParms);
        switch (uMsg)
        {
            case CtrlHostMsg_Quit:
                QuilServiceVerbose(3, "Control: Host asked us to quit ...\n");
                break;
            case CtrlHostMsg_ExecStart:
                rc = QuilServiceControlExecHandleCmdStartProcess(idClient, cParms);
                break;
            case CtrlHostMsg_ExecInput:
                rc = QuilServiceControlExecHandleCmdSetInput(idClient, cParms, kcbMaxInput, false, nullptr,
                                                             &fInputStream);
                break;
            case CtrlHostMsg_ExecOutput:
                rc = QuilServiceControlExecHandleCmdGetOutput(idClient, cParms);
                break;
            case CtrlHostMsg_DirOpen:
                rc = QuilServiceGCtrlDirOpen(idClient, cParms);
                break;
            case CtrlHostMsg_DirClose:
                rc = QuilServiceGCtrlDirClose(idClient, cParms);
                break;
            case CtrlHostMsg_DirRead:
                rc = QuilServiceGCtrlDirRead(idClient, cParms);
                break;
            default:
                QuilServiceVerbose(3, "Control: Unsupported message from host! Msg=%u\n", uMsg);
                break;
        }
        if (RT_FAILURE(rc))
            QuilServiceVerbose(3, "Control: Message was processed with rc=%Rrc\n", rc);
        // What ended processes leave goes between messages: a start comes as one.
        QuilServiceControlExecReapEnded();
        if (pfShutdown->load() || uMsg == CtrlHostMsg_Quit)
            break;
    }
    g_fControlWorkerActive = false;
    // The stop event stays until term: stop may still signal it from the frame's thread.
    return 0;
}

void QuilServiceControlStop()
{
    QuilServiceVerbose(3, "Control: Stopping ...\n");
    if (g_hControlEvent != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiSignal(g_hControlEvent);
    // An output request waiting for a silent process must not hold the worker.
    QuilServiceControlExecWakeReaders();
    // A cancel only ends a wait the host holds already: one that comes while the worker is
    // between its stop-flag check and its next wait is lost. Repeat it for a short while until
    // the worker has left its loop.
    if (uint32_t const idClient = g_uControlClientID)
        for (unsigned i = 0; i < 100; i++)
        {
            int const rc = QuglR3GuestCtrlCancelPendingWaits(idClient);
            if (RT_FAILURE(rc))
            {
                QuilServiceError("Control: Cancelling pending waits failed; rc=%Rrc\n", rc);
                break;
            }
            if (!g_fControlWorkerActive)
                break;
            RTThreadSleep(10);
        }
}

void QuilServiceControlTerm()
{
    QuilServiceVerbose(3, "Control: Terminating ...\n");
    QuilServiceControlExecDestroyThreads();
    if (uint32_t const idClient = g_uControlClientID.exchange(0))
        QuglR3GuestCtrlDisconnect(idClient);
    if (g_hControlEvent != NIL_RTSEMEVENTMULTI)
    {
        RTSemEventMultiDestroy(g_hControlEvent);
        g_hControlEvent = NIL_RTSEMEVENTMULTI;
    }
}

} // namespace

const QuilServiceDescriptor g_QuilServiceControl = {
    "control",
    "Host-driven Guest Control",
    "              [--control-interval <ms>]",
    "    --control-interval      Specifies the interval at which to check for\n"
    "                            new control commands. The default is 1000 ms.\n",
    QuilServiceControlPreInit,
    QuilServiceControlOption,
    QuilServiceControlInit,
    QuilServiceControlWorker,
    QuilServiceControlStop,
    QuilServiceControlTerm,
};

// The shared-clipboard service's inside, as its platform layers and its test programs see it:
// the per-client record, the calls a platform layer makes, the seven calls each platform layer
// provides (one layer is linked into each program: the host clipboard's, none, or a test's),
// and read access to the mode and the headless flag.
#pragma once

#include <hgsvc/shared-clipboard-svc.h>
#include <hgsvc/svc-table.h>

#include <cstdint>

/** The record the host keeps per client (cbClient bytes, zeroed), which the service fills. */
struct ClipboardClientData
{
    uint32_t u32ClientID;
    bool fAsync;          ///< a message request is parked
    bool fReadPending;    ///< a read is parked
    bool fMsgQuit;
    bool fMsgReadData;
    bool fMsgFormats;
    struct
    {
        QUILHGCMCALLHANDLE callHandle;
        QUILHGCMSVCPARM *paParms;
    } async, asyncRead;
    uint32_t u32AvailableFormats;   ///< for the next formats message
    uint32_t u32RequestedFormat;    ///< for the next read-data message
    void *pvLayer;                  ///< what the platform layer keeps for the client
};

/** Queues a message to the client and answers its parked request with it. */
void quilSvcClipboardReportMsg(ClipboardClientData *pClient, uint32_t u32Msg, uint32_t u32Value);
/** Completes the client's parked read, if any, with the status and the size (any thread). */
void quilSvcClipboardCompleteReadData(ClipboardClientData *pClient, int rc, uint32_t cbActual);

/** The clipboard mode and the headless flag as the host set them last. */
uint32_t quilSvcClipboardGetMode();
bool quilSvcClipboardGetHeadless();

extern "C" int QuilHGCMSvcLoad(QUILHGCMSVCFNTABLE *ptable);

// The platform layer: called on the service's thread.
int quilClipboardInit();
void quilClipboardDestroy();
int quilClipboardConnect(ClipboardClientData *pClient, bool fHeadless);
void quilClipboardDisconnect(ClipboardClientData *pClient);
void quilClipboardFormatAnnounce(ClipboardClientData *pClient, uint32_t u32Formats);
/** Success hands *pcbActual to the guest; VINF_HGCM_ASYNC_EXECUTE parks the read until
 *  quilSvcClipboardCompleteReadData. */
int quilClipboardReadData(ClipboardClientData *pClient, uint32_t u32Format, void *pv, uint32_t cb, uint32_t *pcbActual);
void quilClipboardWriteData(ClipboardClientData *pClient, void *pv, uint32_t cb, uint32_t u32Format);

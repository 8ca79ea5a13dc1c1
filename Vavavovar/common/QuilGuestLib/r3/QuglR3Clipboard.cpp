// The shared-clipboard client of "QuilSharedClipboard".
#include <QuilGuestR3Lib/QuglR3Clipboard.h>
#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3HGCM.h>

#include <rt/err.h>

namespace {

constexpr uint32_t kClipFnGetHostMsg = 1;
constexpr uint32_t kClipFnReportFormats = 2;
constexpr uint32_t kClipFnReadData = 3;
constexpr uint32_t kClipFnWriteData = 4;

} // namespace

int QuglR3ClipboardConnect(uint32_t *pidClient) noexcept
{
    return quglR3HGCMConnect("QuilSharedClipboard", pidClient);
}

int QuglR3ClipboardDisconnect(uint32_t idClient) noexcept
{
    return QuglR3GuestPropDisconnect(idClient);
}

int QuglR3ClipboardGetHostMsg(uint32_t idClient, uint32_t *puMsg, uint32_t *pfFormats) noexcept
{
    QuglR3CallRecord<2> call(idClient, kClipFnGetHostMsg);
    QuglHGCMParmUInt32Set(&call.a[0], 0);
    QuglHGCMParmUInt32Set(&call.a[1], 0);
    int rc = call.Call();
    if (RT_FAILURE(rc))
        return rc;
    uint32_t uMsg = 0;
    uint32_t fFormats = 0;
    if (RT_FAILURE(QuglHGCMParmUInt32Get(&call.a[0], &uMsg)) || RT_FAILURE(QuglHGCMParmUInt32Get(&call.a[1], &fFormats)))
        return VERR_INVALID_PARAMETER;
    *puMsg = uMsg;
    *pfFormats = fFormats;
    return rc;
}

int QuglR3ClipboardReportFormats(uint32_t idClient, uint32_t fFormats) noexcept
{
    QuglR3CallRecord<1> call(idClient, kClipFnReportFormats);
    QuglHGCMParmUInt32Set(&call.a[0], fFormats);
    return call.Call();
}

int QuglR3ClipboardReadData(uint32_t idClient, uint32_t fFormat, void *pv, uint32_t cb, uint32_t *pcb) noexcept
{
    QuglR3CallRecord<3> call(idClient, kClipFnReadData);
    QuglHGCMParmUInt32Set(&call.a[0], fFormat);
    QuglHGCMParmPtrSet(&call.a[1], pv, cb);
    QuglHGCMParmUInt32Set(&call.a[2], 0);
    // The buffer only takes the host's data: none of its bytes need go to the host.
    int rc = call.CallOneWay(0, 1u << 1);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t cbActual = 0;
    if (RT_FAILURE(QuglHGCMParmUInt32Get(&call.a[2], &cbActual)))
        return VERR_INVALID_PARAMETER;
    *pcb = cbActual;
    return cbActual > cb ? VINF_BUFFER_OVERFLOW : rc;
}

int QuglR3ClipboardWriteData(uint32_t idClient, uint32_t fFormat, void *pv, uint32_t cb) noexcept
{
    QuglR3CallRecord<2> call(idClient, kClipFnWriteData);
    QuglHGCMParmUInt32Set(&call.a[0], fFormat);
    QuglHGCMParmPtrSet(&call.a[1], pv, cb);
    // The data only goes to the host: nothing needs to come back into it.
    return call.CallOneWay(1u << 1, 0);
}

// The guest-control client of "QuilGuestControlSvc": waiting for the host's messages, fetching
// their parameters and answering with output and status.
#include <QuilGuestR3Lib/QuglR3GuestCtrl.h>
#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3HGCM.h>

#include <rt/err.h>

namespace {

constexpr uint32_t kGcFnWaitForHostMsg = 1;
constexpr uint32_t kGcFnCancelWaits = 2;
constexpr uint32_t kGcFnExecSendOutput = 100;
constexpr uint32_t kGcFnExecSendStatus = 101;
constexpr uint32_t kGcFnExecSendInputStatus = 102;

/** Stores a value parameter's value when it kept its type; a changed one leaves *pu alone. */
void gcStoreU32(const HGCMFunctionParameter &parm, uint32_t *pu) noexcept
{
    uint32_t u = 0;
    if (pu && RT_SUCCESS(QuglHGCMParmUInt32Get(&parm, &u)))
        *pu = u;
}

} // namespace

int QuglR3GuestCtrlConnect(uint32_t *pidClient) noexcept
{
    return quglR3HGCMConnect("QuilGuestControlSvc", pidClient);
}

int QuglR3GuestCtrlDisconnect(uint32_t idClient) noexcept
{
    return QuglR3GuestPropDisconnect(idClient);
}

int QuglR3GuestCtrlWaitForHostMsg(uint32_t idClient, uint32_t *puMsg, uint32_t *pcParms) noexcept
{
    QuglR3CallRecord<2> call(idClient, kGcFnWaitForHostMsg);
    QuglHGCMParmUInt32Set(&call.a[0], 0);
    QuglHGCMParmUInt32Set(&call.a[1], 0);
    // Whatever the host answers (VERR_TOO_MUCH_DATA for a message with more parameters), the
    // message and its count came back once the control succeeded.
    int rc = call.Control();
    if (RT_FAILURE(rc))
        return rc;
    rc = QuglHGCMParmUInt32Get(&call.a[0], puMsg);
    if (RT_SUCCESS(rc))
        rc = QuglHGCMParmUInt32Get(&call.a[1], pcParms);
    return RT_SUCCESS(rc) ? call.hdr.result : rc;
}

int QuglR3GuestCtrlCancelPendingWaits(uint32_t idClient) noexcept
{
    QuglR3CallRecord<0> call(idClient, kGcFnCancelWaits);
    return call.Call();
}

int QuglR3GuestCtrlExecGetHostCmdExec(uint32_t idClient, uint32_t cParms, uint32_t *puContext, char *pszCmd,
                                      uint32_t cbCmd, uint32_t *puFlags, char *pszArgs, uint32_t cbArgs,
                                      uint32_t *pcArgs, char *pszEnv, uint32_t *pcbEnv, uint32_t *pcEnvVars,
                                      char *pszUser, uint32_t cbUser, char *pszPassword, uint32_t cbPassword,
                                      uint32_t *puTimeLimit) noexcept
{
    QuglR3CallRecord<11> call(idClient, kGcFnWaitForHostMsg, cParms);
    QuglHGCMParmUInt32Set(&call.a[0], 0);
    QuglHGCMParmPtrSet(&call.a[1], pszCmd, cbCmd);
    QuglHGCMParmUInt32Set(&call.a[2], 0);
    QuglHGCMParmUInt32Set(&call.a[3], 0);
    QuglHGCMParmPtrSet(&call.a[4], pszArgs, cbArgs);
    QuglHGCMParmUInt32Set(&call.a[5], 0);
    QuglHGCMParmUInt32Set(&call.a[6], *pcbEnv);
    QuglHGCMParmPtrSet(&call.a[7], pszEnv, *pcbEnv);
    QuglHGCMParmPtrSet(&call.a[8], pszUser, cbUser);
    QuglHGCMParmPtrSet(&call.a[9], pszPassword, cbPassword);
    QuglHGCMParmUInt32Set(&call.a[10], 0);
    // The buffers only take what the host writes (a password among them).
    int rc = call.CallOneWay(0, 1u << 1 | 1u << 4 | 1u << 7 | 1u << 8 | 1u << 9);
    if (rc == VERR_BUFFER_OVERFLOW)
        gcStoreU32(call.a[0], puContext);   // for the answer to a request that does not fit
    if (RT_FAILURE(rc))
        return rc;
    gcStoreU32(call.a[0], puContext);
    gcStoreU32(call.a[2], puFlags);
    gcStoreU32(call.a[3], pcArgs);
    gcStoreU32(call.a[5], pcEnvVars);
    gcStoreU32(call.a[6], pcbEnv);
    gcStoreU32(call.a[10], puTimeLimit);
    return VINF_SUCCESS;
}

int QuglR3GuestCtrlExecGetHostCmdInput(uint32_t idClient, uint32_t cParms, uint32_t *puContext, uint32_t *puPID,
                                       uint32_t *puFlags, void *pvData, uint32_t cbData, uint32_t *pcbSize) noexcept
{
    QuglR3CallRecord<5> call(idClient, kGcFnWaitForHostMsg, cParms);
    QuglHGCMParmUInt32Set(&call.a[0], 0);
    QuglHGCMParmUInt32Set(&call.a[1], 0);
    QuglHGCMParmUInt32Set(&call.a[2], 0);
    QuglHGCMParmPtrSet(&call.a[3], pvData, cbData);
    QuglHGCMParmUInt32Set(&call.a[4], 0);
    int rc = call.CallOneWay(0, 1u << 3);   // the buffer only takes the host's block
    if (rc == VERR_BUFFER_OVERFLOW)
    {
        // For the answer to a block that does not fit.
        gcStoreU32(call.a[0], puContext);
        gcStoreU32(call.a[1], puPID);
        gcStoreU32(call.a[4], pcbSize);
    }
    if (RT_FAILURE(rc))
        return rc;
    gcStoreU32(call.a[0], puContext);
    gcStoreU32(call.a[1], puPID);
    gcStoreU32(call.a[2], puFlags);
    gcStoreU32(call.a[4], pcbSize);
    return VINF_SUCCESS;
}

int QuglR3GuestCtrlExecGetHostCmdOutput(uint32_t idClient, uint32_t cParms, uint32_t *puContext, uint32_t *puPID,
                                        uint32_t *puHandle, uint32_t *puFlags) noexcept
{
    QuglR3CallRecord<5> call(idClient, kGcFnWaitForHostMsg, cParms);
    for (uint32_t i = 0; i < 4; i++)
        QuglHGCMParmUInt32Set(&call.a[i], 0);
    int rc = call.Call();
    if (RT_FAILURE(rc))
        return rc;
    gcStoreU32(call.a[0], puContext);
    gcStoreU32(call.a[1], puPID);
    gcStoreU32(call.a[2], puHandle);
    gcStoreU32(call.a[3], puFlags);
    return VINF_SUCCESS;
}

int QuglR3GuestCtrlGetCmdDirOpen(uint32_t idClient, uint32_t cParms, uint32_t *puContext, char *pszStr1,
                                 uint32_t cbStr1, char *pszStr2, uint32_t cbStr2, uint32_t *puValue, char *pszStr3,
                                 uint32_t cbStr3, char *pszStr4, uint32_t cbStr4) noexcept
{
    QuglR3CallRecord<7> call(idClient, kGcFnWaitForHostMsg, cParms);
    QuglHGCMParmUInt32Set(&call.a[0], 0);
    QuglHGCMParmPtrSet(&call.a[1], pszStr1, cbStr1);
    QuglHGCMParmPtrSet(&call.a[2], pszStr2, cbStr2);
    QuglHGCMParmUInt32Set(&call.a[3], 0);
    QuglHGCMParmPtrSet(&call.a[4], pszStr3, cbStr3);
    QuglHGCMParmPtrSet(&call.a[5], pszStr4, cbStr4);
    int rc = call.CallOneWay(0, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 5);
    if (RT_FAILURE(rc))
        return rc;
    gcStoreU32(call.a[0], puContext);
    gcStoreU32(call.a[3], puValue);
    return VINF_SUCCESS;
}

namespace {

/** The two directory messages that carry a context and one value. */
int gcGetContextAndValue(uint32_t idClient, uint32_t cParms, uint32_t *puContext, uint32_t *puValue) noexcept
{
    QuglR3CallRecord<2> call(idClient, kGcFnWaitForHostMsg, cParms);
    QuglHGCMParmUInt32Set(&call.a[0], 0);
    QuglHGCMParmUInt32Set(&call.a[1], 0);
    int rc = call.Call();
    if (RT_FAILURE(rc))
        return rc;
    gcStoreU32(call.a[0], puContext);
    gcStoreU32(call.a[1], puValue);
    return VINF_SUCCESS;
}

/** Function 100 or 101: four values, then a buffer. */
int gcSendWithData(uint32_t idClient, uint32_t uFunction, const uint32_t (&au)[4], void *pvData,
                   uint32_t cbData) noexcept
{
    QuglR3CallRecord<5> call(idClient, uFunction);
    for (uint32_t i = 0; i < 4; i++)
        QuglHGCMParmUInt32Set(&call.a[i], au[i]);
    QuglHGCMParmPtrSet(&call.a[4], pvData, cbData);
    return call.CallOneWay(1u << 4, 0);   // the data only goes to the host
}

} // namespace

int QuglR3GuestCtrlGetCmdDirClose(uint32_t idClient, uint32_t cParms, uint32_t *puContext, uint32_t *puValue) noexcept
{
    return gcGetContextAndValue(idClient, cParms, puContext, puValue);
}

int QuglR3GuestCtrlGetCmdDirRead(uint32_t idClient, uint32_t cParms, uint32_t *puContext, uint32_t *puValue) noexcept
{
    return gcGetContextAndValue(idClient, cParms, puContext, puValue);
}

int QuglR3GuestCtrlExecSendOut(uint32_t idClient, uint32_t uContext, uint32_t uPID, uint32_t uHandle, uint32_t fFlags,
                               void *pvData, uint32_t cbData) noexcept
{
    return gcSendWithData(idClient, kGcFnExecSendOutput, {uContext, uPID, uHandle, fFlags}, pvData, cbData);
}

int QuglR3GuestCtrlExecReportStatus(uint32_t idClient, uint32_t uContext, uint32_t uPID, uint32_t uStatus,
                                    uint32_t fFlags, void *pvData, uint32_t cbData) noexcept
{
    return gcSendWithData(idClient, kGcFnExecSendStatus, {uContext, uPID, uStatus, fFlags}, pvData, cbData);
}

int QuglR3GuestCtrlExecReportStatusIn(uint32_t idClient, uint32_t uContext, uint32_t uPID, uint32_t uStatus,
                                      uint32_t fFlags, uint32_t cbWritten) noexcept
{
    QuglR3CallRecord<5> call(idClient, kGcFnExecSendInputStatus);
    uint32_t const au[] = {uContext, uPID, uStatus, fFlags, cbWritten};
    for (uint32_t i = 0; i < 5; i++)
        QuglHGCMParmUInt32Set(&call.a[i], au[i]);
    return call.Call();
}

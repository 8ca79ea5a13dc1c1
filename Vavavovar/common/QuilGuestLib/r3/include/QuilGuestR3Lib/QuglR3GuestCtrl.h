// The guest-control client: the host's messages for starting guest processes and exchanging
// their input and output.
#pragma once

#include <cstdint>

int QuglR3GuestCtrlConnect(uint32_t *pidClient) noexcept;
int QuglR3GuestCtrlDisconnect(uint32_t idClient) noexcept;
/** Both outs are stored whenever the control succeeded. */
int QuglR3GuestCtrlWaitForHostMsg(uint32_t idClient, uint32_t *puMsg, uint32_t *pcParms) noexcept;
int QuglR3GuestCtrlCancelPendingWaits(uint32_t idClient) noexcept;
int QuglR3GuestCtrlExecGetHostCmdExec(uint32_t idClient, uint32_t cParms, uint32_t *puContext, char *pszCmd,
                                      uint32_t cbCmd, uint32_t *puFlags, char *pszArgs, uint32_t cbArgs,
                                      uint32_t *pcArgs, char *pszEnv, uint32_t *pcbEnv, uint32_t *pcEnvVars,
                                      char *pszUser, uint32_t cbUser, char *pszPassword, uint32_t cbPassword,
                                      uint32_t *puTimeLimit) noexcept;
int QuglR3GuestCtrlExecGetHostCmdInput(uint32_t idClient, uint32_t cParms, uint32_t *puContext, uint32_t *puPID,
                                       uint32_t *puFlags, void *pvData, uint32_t cbData, uint32_t *pcbSize) noexcept;
int QuglR3GuestCtrlExecGetHostCmdOutput(uint32_t idClient, uint32_t cParms, uint32_t *puContext, uint32_t *puPID,
                                        uint32_t *puHandle, uint32_t *puFlags) noexcept;
int QuglR3GuestCtrlGetCmdDirOpen(uint32_t idClient, uint32_t cParms, uint32_t *puContext, char *pszStr1,
                                 uint32_t cbStr1, char *pszStr2, uint32_t cbStr2, uint32_t *puValue, char *pszStr3,
                                 uint32_t cbStr3, char *pszStr4, uint32_t cbStr4) noexcept;
int QuglR3GuestCtrlGetCmdDirClose(uint32_t idClient, uint32_t cParms, uint32_t *puContext, uint32_t *puValue) noexcept;
int QuglR3GuestCtrlGetCmdDirRead(uint32_t idClient, uint32_t cParms, uint32_t *puContext, uint32_t *puValue) noexcept;
int QuglR3GuestCtrlExecSendOut(uint32_t idClient, uint32_t uContext, uint32_t uPID, uint32_t uHandle, uint32_t fFlags,
                               void *pvData, uint32_t cbData) noexcept;
int QuglR3GuestCtrlExecReportStatus(uint32_t idClient, uint32_t uContext, uint32_t uPID, uint32_t uStatus,
                                    uint32_t fFlags, void *pvData, uint32_t cbData) noexcept;
int QuglR3GuestCtrlExecReportStatusIn(uint32_t idClient, uint32_t uContext, uint32_t uPID, uint32_t uStatus,
                                      uint32_t fFlags, uint32_t cbWritten) noexcept;

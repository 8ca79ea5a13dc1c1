// The transport of the inter-driver client: how a request reaches the support driver.
#pragma once

#include <sup/SUPDrvIDC.h>
#include <sup/SUPR0IdcClient.h>

int supR0IdcNativeOpen(PSUPDRVIDCHANDLE pHandle, SUPDRVIDCREQCONNECT *pReq) noexcept;
int supR0IdcNativeClose(PSUPDRVIDCHANDLE pHandle, SUPDRVIDCHDR *pReq) noexcept;
int supR0IdcNativeCall(PSUPDRVIDCHANDLE pHandle, uint32_t uReq, SUPDRVIDCHDR *pReq) noexcept;

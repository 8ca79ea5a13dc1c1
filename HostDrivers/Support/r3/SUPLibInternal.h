// The library's state and its one way to the driver.
#pragma once

#include <sup/SUPDrvIOC.h>
#include <sup/SUPR3.h>

#include <vector>

/** Sends a buffered request whose header the library fills; the IRP's failure as a status. */
int suplibRequest(uint32_t uCode, std::vector<uint8_t> &buf, uint32_t cbIn, uint32_t cbOut) noexcept;
/** The client process and the session of the library's open of the device. */
ntsim::Process *suplibProcess() noexcept;
PSUPDRVSESSION suplibSession() noexcept;
/** The request's header after suplibRequest. */
inline SUPIOCTLHDR *suplibHdr(std::vector<uint8_t> &buf) noexcept
{
    return reinterpret_cast<SUPIOCTLHDR *>(buf.data());
}
/** Status of a request: the IRP's failure, else the driver's rc. */
int suplibStatus(int rcIrp, std::vector<uint8_t> &buf) noexcept;

// The destination writers of the kernel build and the serial-port printer. A driver has no
// standard output or standard error: those writers do nothing. The user channel is the guest
// integration device's log port in the guest build (QUIL_R0_GUEST) and nothing on the host.
#include "../log-port-r0drv.h"

#include <rt/log.h>
#include <rt/r0/log-r0.h>

#include <nt/hal.h>
#include <nt/rtl.h>

namespace {

constexpr uint16_t kCom1Data = 0x3F8;
constexpr uint16_t kCom1LineStatus = 0x3FD;
constexpr uint8_t kTransmitterEmpty = 0x20;

void writeComByte(uint8_t b) noexcept
{
    // Wait for the transmitter; a port that reads 0xFF is not there, so do not wait for it forever.
    for (uint32_t cReads = 0; cReads < UINT32_MAX; cReads++)
    {
        uint8_t const bStatus = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(kCom1LineStatus)));
        if ((bStatus & kTransmitterEmpty) || bStatus == 0xFF)
            break;
    }
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(kCom1Data)), b);
}

size_t comOutput(void *, const char *pach, size_t cb) noexcept
{
    if (cb)
        RTLogWriteCom(pach, cb);
    return cb;
}

} // namespace

#ifdef QUIL_R0_GUEST
void RTLogWriteUser(const char *pach, size_t cb) noexcept
{
    rtR0LogPortWrite(pach, cb);
}
#else
void RTLogWriteUser(const char *, size_t) noexcept
{
}
#endif

void RTLogWriteStdOut(const char *, size_t) noexcept
{
}

void RTLogWriteStdErr(const char *, size_t) noexcept
{
}

/** The text is NUL-terminated by the caller. */
void RTLogWriteDebugger(const char *pach, size_t) noexcept
{
    DbgPrint("%s", pach);
}

void RTLogWriteCom(const char *pach, size_t cb) noexcept
{
    for (size_t i = 0; i < cb; i++)
    {
        if (pach[i] == '\n')
            writeComByte('\r');
        writeComByte(static_cast<uint8_t>(pach[i]));
    }
}

size_t RTLogComPrintfV(const char *pszFormat, va_list args) noexcept
{
    return RTLogFormatV(comOutput, nullptr, pszFormat, args);
}

size_t RTLogComPrintf(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTLogComPrintfV(pszFormat, va);
    va_end(va);
    return cch;
}

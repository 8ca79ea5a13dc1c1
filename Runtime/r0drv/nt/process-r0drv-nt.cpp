// The kernel's handle of the current process.
#include <rt/r0/process.h>

#include <nt/ke.h>

RTR0PROCESS RTR0ProcHandleSelf() noexcept
{
    return reinterpret_cast<RTR0PROCESS>(PsGetCurrentProcess());
}

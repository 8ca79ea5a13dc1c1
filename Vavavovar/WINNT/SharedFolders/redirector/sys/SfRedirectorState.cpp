// The redirector's start/stop state.
#include "SfRedirectorState.h"

// Moves a starting redirector to started; a failed exchange leaves the actual state in uExpected,
// which picks the error.
NTSTATUS SfStateStarted(SfRedirectorState &state) noexcept
{
    uint32_t uExpected = SF_STATE_STARTING;
    if (state.compare_exchange_strong(uExpected, SF_STATE_STARTED))
        return STATUS_SUCCESS;
    return uExpected == SF_STATE_STARTED ? STATUS_REDIRECTOR_STARTED : STATUS_UNSUCCESSFUL;
}

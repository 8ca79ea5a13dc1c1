// The redirector's start/stop state, changed only by compare-and-exchange: a start request moves
// it from stopped to starting and has the library start the redirector, whose start callback
// moves it on to started; a stop request moves it back to stopped before the library stops it.
#pragma once

#include <nt/status.h>

#include <atomic>
#include <cstdint>

enum SfState : uint32_t
{
    SF_STATE_STOPPED = 0,
    SF_STATE_STARTING = 1,
    SF_STATE_STARTED = 2,
};

using SfRedirectorState = std::atomic<uint32_t>;

/** The library's start callback: starting → started. */
NTSTATUS SfStateStarted(SfRedirectorState &state) noexcept;

/** A start request; fnStartLibrary() starts the redirector in the library and gives the status. */
template <typename StartLibrary>
NTSTATUS SfStartRequest(SfRedirectorState &state, bool fOnOpenFile, StartLibrary &&fnStartLibrary) noexcept
{
    uint32_t uState = state.load();
    if (uState == SF_STATE_STOPPED)
    {
        if (fOnOpenFile)
            return STATUS_INVALID_DEVICE_REQUEST;
        state.compare_exchange_strong(uState, SF_STATE_STARTING);
        uState = SF_STATE_STARTING;
    }
    if (uState == SF_STATE_STARTING)
        return fnStartLibrary();
    return uState == SF_STATE_STARTED ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

/** A stop request; fnStopLibrary() stops the redirector in the library and gives the status. */
template <typename StopLibrary>
NTSTATUS SfStopRequest(SfRedirectorState &state, bool fOnOpenFile, bool fFilesOpen, StopLibrary &&fnStopLibrary) noexcept
{
    if (fOnOpenFile)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (fFilesOpen)
        return STATUS_REDIRECTOR_HAS_OPEN_HANDLES;
    uint32_t uExpected = SF_STATE_STARTED;
    state.compare_exchange_strong(uExpected, SF_STATE_STOPPED);
    return fnStopLibrary();
}

// The transport's answers for a peer process that is gone, which the session and the API
// client tell apart from other failures.
#pragma once

#include <com/hresult.h>

/** A peer that was gone before the call, went away during it, or could not be sent the call. */
inline bool quilcIsPeerGone(HRESULT hrc) noexcept
{
    return hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE || hrc == HRESULT_RPC_S_CALL_FAILED
        || hrc == HRESULT_RPC_S_CALL_FAILED_DNE;
}

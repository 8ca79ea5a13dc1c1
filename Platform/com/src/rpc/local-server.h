// The listener of a local server.
#pragma once

#include <com/hresult.h>

namespace com::rpc {

/**
 * Takes the home folder's single-instance lock (waiting while another server holds it),
 * then binds the endpoint and accepts clients. S_OK when already listening.
 */
HRESULT startListening() noexcept;
/** Closes the listener and removes the socket file; the lock stays until the process ends. */
void stopListening() noexcept;

} // namespace com::rpc

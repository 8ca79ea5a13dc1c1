// The listener of a local server.
#pragma once

#include <com/hresult.h>

namespace com::rpc {

/**
 * Takes the home folder's single-instance lock (waiting while another server holds it),
 * then binds the endpoint and accepts clients. S_OK when already listening.
 */
HRESULT startListening() noexcept;
/**
 * Removes the socket files that killed servers of other home folders left in the endpoint
 * folder (removeDeadEndpoints). Called once the class objects are served: the look may take a
 * while in a folder of many files, and a client that came meanwhile would be refused.
 */
void removeOtherDeadEndpoints() noexcept;
/** Closes the listener and removes the socket file; the lock stays until the process ends. */
void stopListening() noexcept;

} // namespace com::rpc

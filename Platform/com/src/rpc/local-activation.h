// Activation of classes served by another process.
#pragma once

#include <com/guid.h>
#include <com/hresult.h>

#include <string>

namespace com::rpc {

/**
 * The class object of rclsid from the local server strServer for the user's home folder:
 * connects to its endpoint, starting "<strServer> --embedding" when nobody listens.
 * CO_E_SERVER_EXEC_FAILURE when the server exits or does not answer within 30 seconds.
 */
HRESULT getLocalServerClassObject(REFCLSID rclsid, const std::string &strServer, REFIID riid, void **ppv) noexcept;

} // namespace com::rpc

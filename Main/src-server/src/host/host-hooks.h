// What the host object reads where a test hook (server/host/host-testhooks.h) may stand in.
#pragma once

#include <server/host/host-testhooks.h>

#include <cstdint>
#include <string>

namespace host {

const CpuidSource &hookedCpuidSource() noexcept;
PFNOSINFOQUERY hookedOSInfoQuery() noexcept;
/** Empty: the server's own folder. */
std::string hookedProbe3DDir();
uint64_t hookedProbe3DLimit() noexcept;
std::string hookedBlockDeviceRoot();
/** Null: no USB proxy service. */
PFNUSBPROXYFACTORY hookedUSBProxyFactory() noexcept;

} // namespace host

// The greeting a local server sends on every accepted connection before anything else.
#pragma once

#include <com/hresult.h>

#include <cstdint>

namespace com::rpc {

struct EndpointHello
{
    uint32_t u32Magic;
    uint32_t u32Version;
    HRESULT hrc; ///< S_OK, or why the server refuses the connection (then it closes it)
};

inline constexpr uint32_t kEndpointHelloMagic = 0x4c495551; // "QUIL"
inline constexpr uint32_t kEndpointHelloVersion = 1;

} // namespace com::rpc

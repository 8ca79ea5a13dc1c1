// IMarshal and the free-threaded marshaler. Objects aggregate the marshaler so that any
// thread of the process may call them directly; inside one process every call is direct
// anyway, so the marshaler is a placeholder that only answers IMarshal for its outer object.
// Calls between processes go through the transport, which does not use IMarshal.
#pragma once

#include <com/unknown.h>

/** Only the identity of the interface matters here; its marshalling slots are not modelled. */
struct IMarshal : IUnknown
{
};

inline constexpr IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
template <>
struct ComIIDOf<IMarshal>
{
    static constexpr const IID &iid = IID_IMarshal;
};

/**
 * Creates the marshaler aggregated by punkOuter and stores its own (non-delegating) unknown,
 * which the outer object keeps and releases. The marshaler holds no reference to the outer
 * object. E_INVALIDARG for a null outer or out pointer, E_OUTOFMEMORY.
 */
HRESULT CoCreateFreeThreadedMarshaler(IUnknown *punkOuter, IUnknown **ppunkMarshal) noexcept;

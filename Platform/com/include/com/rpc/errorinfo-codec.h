// Error objects cross processes by value. The transport itself carries what IErrorInfo
// shows; a library whose error objects carry more registers a codec for their interface,
// and the receiving side then rebuilds an object of its own with everything the codec wrote.
#pragma once

#include <com/errorinfo.h>
#include <com/rpc/wire.h>

namespace com::rpc {

struct ErrorInfoCodec
{
    /** The interface an error object must answer for this codec to write it. */
    const IID *piid;
    /** Writes the object (pErrorInfo answers *piid). May throw std::bad_alloc. */
    void (*pfnEncode)(Writer &writer, IErrorInfo *pErrorInfo);
    /** A new immutable object (one reference) from what pfnEncode wrote; may throw ProtocolError. */
    IErrorInfo *(*pfnDecode)(Reader &reader);
};

/** Adds a codec; the latest registered codec that an error object answers is used. */
void registerErrorInfoCodec(const ErrorInfoCodec &codec) noexcept;

} // namespace com::rpc

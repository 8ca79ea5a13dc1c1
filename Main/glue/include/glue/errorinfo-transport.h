// The API's error objects between processes: `IQuillstoneErrorInfo` chains travel by value
// and arrive as immutable copies that answer the same interface.
#pragma once

#include <com/rpc/errorinfo-codec.h>

namespace com {

/** The codec for `IQuillstoneErrorInfo` chains (entries first to last). */
const rpc::ErrorInfoCodec &quillstoneErrorInfoCodec() noexcept;

/** Registers that codec with the transport once; `initializeCom` calls it. */
void registerQuillstoneErrorInfoCodec() noexcept;

} // namespace com

// The error object of a reply.
#pragma once

#include <com/rpc/errorinfo-codec.h>

namespace com::rpc {

/** The source that the transport's own error objects name. */
inline constexpr char kszTransportErrorSource[] = "COM transport";

/**
 * Leaves a plain error object with the UTF-8 text and the source on the calling thread, for
 * failures of the transport itself that the caller should be able to explain; guid is the
 * interface whose call failed (null: none).
 */
void setPlainErrorInfo(const char *pszSource, const char *pszText, const GUID &guid = GUID{}) noexcept;

/** Writes pErrorInfo (null: none) by value. */
void encodeErrorInfo(Writer &writer, IErrorInfo *pErrorInfo);
/** The error object written by encodeErrorInfo (one reference), or null. */
IErrorInfo *decodeErrorInfo(Reader &reader);

} // namespace com::rpc

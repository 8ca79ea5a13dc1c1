// The error object of a reply.
#pragma once

#include <com/rpc/errorinfo-codec.h>

namespace com::rpc {

/**
 * Leaves a plain error object with the UTF-8 text and the source on the calling thread, for
 * failures of the transport itself that the caller should be able to explain.
 */
void setPlainErrorInfo(const char *pszSource, const char *pszText) noexcept;

/** Writes pErrorInfo (null: none) by value. */
void encodeErrorInfo(Writer &writer, IErrorInfo *pErrorInfo);
/** The error object written by encodeErrorInfo (one reference), or null. */
IErrorInfo *decodeErrorInfo(Reader &reader);

} // namespace com::rpc

// The error object of a reply.
#pragma once

#include <com/rpc/errorinfo-codec.h>

namespace com::rpc {

/** Writes pErrorInfo (null: none) by value. */
void encodeErrorInfo(Writer &writer, IErrorInfo *pErrorInfo);
/** The error object written by encodeErrorInfo (one reference), or null. */
IErrorInfo *decodeErrorInfo(Reader &reader);

} // namespace com::rpc

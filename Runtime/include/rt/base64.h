// Base64 with the standard alphabet and "=" padding. The encoder breaks its output into lines
// of 64 characters with "\r\n" between them (none after the last); the decoder skips blanks,
// tabs, carriage returns, line feeds and vertical tabs anywhere in the text.
#pragma once

#include <rt/types.h>

#include <sys/types.h>

/**
 * Decodes the text into the buffer. With ppszEnd the text may go on after the encoding and
 * *ppszEnd receives where it stopped; without it anything but white space after the encoding
 * makes it invalid.
 * @returns VINF_SUCCESS, VERR_INVALID_BASE64_ENCODING, or VERR_BUFFER_OVERFLOW when the
 *          buffer is too small (nothing is then promised about its content).
 */
int RTBase64Decode(const char *pszString, void *pvData, size_t cbData, size_t *pcbActual, char **ppszEnd) noexcept;
/** The number of bytes the text decodes to, or -1 when it is not valid Base64 (ppszEnd as above). */
ssize_t RTBase64DecodedSize(const char *pszString, char **ppszEnd) noexcept;
/**
 * Encodes cbData bytes with a terminator into the buffer, which must hold
 * RTBase64EncodedLength(cbData) + 1 characters, else VERR_BUFFER_OVERFLOW.
 */
int RTBase64Encode(const void *pvData, size_t cbData, char *pszBuf, size_t cbBuf, size_t *pcchActual) noexcept;
/** The length of the encoding of cbData bytes, line breaks included, terminator not. */
size_t RTBase64EncodedLength(size_t cbData) noexcept;

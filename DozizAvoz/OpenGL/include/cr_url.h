// Connection URLs: [protocol://]destination[:port].
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Room the callers give the protocol and the destination, terminator included. */
#define CR_URL_PART_SIZE 4096

/**
 * Splits url; protocol, hostname and port may be null when not wanted. Without "://" the
 * protocol is "tcpip"; without a port default_port is stored. Returns 1, or 0 after a
 * warning when the port is not decimal digits or a part does not fit CR_URL_PART_SIZE.
 */
int crParseURL(const char *url, char *protocol, char *hostname, unsigned short *port, unsigned short default_port);

#ifdef __cplusplus
}
#endif

// The host name the 3D stack reports under.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/**
 * CR_HOSTNAME when set, else the platform's host name, into buf (size characters with the
 * terminator). 0 on success, else the platform's failure code.
 */
int crGetHostname(char *buf, unsigned int size);

#ifdef __cplusplus
}
#endif

// IPv4 networks in CIDR notation ("10.1.2.0/24", "10.1/16", "1.2.3.4").
#pragma once

#include <rt/types.h>

/**
 * Reads an IPv4 address with an optional prefix length into its network and netmask, both in
 * host byte order. Without a prefix all four parts must be given and the netmask is
 * 0xFFFFFFFF; with one, the parts given fill the address from the top, the prefix (at most 8
 * bits per part given, at most 32) may not leave bits of the address outside the netmask, and
 * a shortened network may not start with 0.
 * @returns VINF_SUCCESS, or VERR_INVALID_PARAMETER for any other text (outputs unchanged).
 */
int RTCidrStrToIPv4(const char *pszAddress, uint32_t *pNetwork, uint32_t *pNetmask) noexcept;

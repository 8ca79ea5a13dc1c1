// The vendor prefix of every MAC address this suite makes up: the host's generated addresses
// and the DHCP servers' own. One value for both, so all of them come from one block.
#pragma once

#include <cstdint>

/** Three bytes, a locally administered unicast prefix ("QS" after the first byte). */
inline constexpr uint8_t kMacVendorPrefix[3] = {0x02, 0x51, 0x53};

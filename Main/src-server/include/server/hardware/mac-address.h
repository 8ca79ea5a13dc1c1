// New MAC addresses for network adapters, cloned machines and imported appliances.
#pragma once

#include <glue/utf8str.h>

namespace hardware {

/**
 * Twelve upper-case hexadecimal digits, no separators: the suite's three-byte prefix, then
 * three random bytes from the kernel's source. Nothing checks the address against those in use.
 */
com::Utf8Str generateMACAddress();

} // namespace hardware

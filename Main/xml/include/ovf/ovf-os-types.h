// Where an OVF descriptor's operating system (a CIM operating-system type number with a free
// description) meets the guest OS type ids of the catalogue: both conversions.
#pragma once

#include <cstdint>

class RTCString;

namespace ovf {

/**
 * The guest OS type id for a CIM number and description: for the "other" numbers 1 and 102
 * the first pattern that the description contains (ignoring case), otherwise the first row of
 * the number; "Other" when nothing matches.
 */
void convertCimOsTypeToGuestOsType(RTCString &rResult, uint32_t uCimOsType, const RTCString &rDescription);

/** The CIM number of the first row whose id equals the id ignoring case; 1 (other) when none. */
uint32_t convertGuestOsTypeToCimOsType(const char *pcszGuestOsTypeId) noexcept;

} // namespace ovf

// The suite's own USB identity: the vendor id that the USB monitor writes into the identifiers of
// every device it diverts to the capture driver, and those identifiers, which the capture
// driver's installation data names too.
#pragma once

#include <array>
#include <initializer_list>
#include <cstddef>

/** The suite's USB vendor id: four upper-case hexadecimal digits. */
inline constexpr char16_t QUILUSB_VENDOR_ID[] = u"5155";

namespace quilusbids {

constexpr bool IsUpperHexDigit(char16_t wc) noexcept
{
    return (wc >= u'0' && wc <= u'9') || (wc >= u'A' && wc <= u'F');
}

/** The texts one after the other, with one terminator. */
template <size_t... N>
constexpr auto Join(const char16_t (&...apwszParts)[N]) noexcept
{
    std::array<char16_t, (N + ...) - sizeof...(N) + 1> out{};
    size_t i = 0;
    for (const char16_t *pwsz : {static_cast<const char16_t *>(apwszParts)...})
        while (*pwsz)
            out[i++] = *pwsz++;
    return out;
}

} // namespace quilusbids

static_assert(sizeof(QUILUSB_VENDOR_ID) == 5 * sizeof(char16_t) && quilusbids::IsUpperHexDigit(QUILUSB_VENDOR_ID[0])
              && quilusbids::IsUpperHexDigit(QUILUSB_VENDOR_ID[1]) && quilusbids::IsUpperHexDigit(QUILUSB_VENDOR_ID[2])
              && quilusbids::IsUpperHexDigit(QUILUSB_VENDOR_ID[3]));

/** The device id of a diverted device, and its first hardware id (the second is the device id). */
inline constexpr auto QUILUSB_DEVICE_ID = quilusbids::Join(u"USB\\Vid_", QUILUSB_VENDOR_ID, u"&Pid_CAFE");
inline constexpr auto QUILUSB_HARDWARE_ID = quilusbids::Join(u"USB\\Vid_", QUILUSB_VENDOR_ID, u"&Pid_CAFE&Rev_0100");

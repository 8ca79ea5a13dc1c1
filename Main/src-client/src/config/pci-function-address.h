// One PCI function's place on the guest's (or the host's) buses: bus, device and function.
#pragma once

#include <compare>
#include <cstdint>

struct PciFunctionAddress
{
    /** Each part is -1 while it is not set. */
    int32_t bus = -1;
    int32_t device = -1;
    int32_t function = -1;

    constexpr PciFunctionAddress() noexcept = default;
    constexpr PciFunctionAddress(int32_t iBus, int32_t iDevice, int32_t iFunction) noexcept
        : bus(iBus), device(iDevice), function(iFunction)
    {
    }

    /** From the long form: bus in bits 8 to 15, device in bits 3 to 7, function in bits 0 to 2. */
    static constexpr PciFunctionAddress fromLong(int32_t iAddress) noexcept
    {
        return PciFunctionAddress((iAddress >> 8) & 0xff, (iAddress >> 3) & 0x1f, iAddress & 0x7);
    }

    /** Valid when no part is -1. */
    constexpr bool valid() const noexcept { return bus != -1 && device != -1 && function != -1; }

    /** bus << 8 | device << 3 | function, unmasked (as IPciAddress::AsLong). */
    constexpr int32_t asLong() const noexcept
    {
        return static_cast<int32_t>(static_cast<uint32_t>(bus) << 8 | static_cast<uint32_t>(device) << 3
                                    | static_cast<uint32_t>(function));
    }

    /** By bus, then device, then function. */
    constexpr auto operator<=>(const PciFunctionAddress &) const noexcept = default;
};

// Where the guest reaches the video device: the mode register pair, the identification values,
// the two channel ports and the physical address of video memory. Shared by the guest video
// drivers and the device.
#pragma once

#include <cstdint>

/** Index and data port of the mode registers, both 16 bits wide. */
inline constexpr uint16_t VBE_IOPORT_INDEX = 0x1CE;
inline constexpr uint16_t VBE_IOPORT_DATA = 0x1CF;

/** Mode register numbers. */
inline constexpr uint16_t VBE_INDEX_ID = 0;
inline constexpr uint16_t VBE_INDEX_XRES = 1;
inline constexpr uint16_t VBE_INDEX_YRES = 2;
inline constexpr uint16_t VBE_INDEX_BPP = 3;
inline constexpr uint16_t VBE_INDEX_ENABLE = 4;
inline constexpr uint16_t VBE_INDEX_VIRT_WIDTH = 6;
inline constexpr uint16_t VBE_INDEX_X_OFFSET = 8;
inline constexpr uint16_t VBE_INDEX_Y_OFFSET = 9;

/** Identification values: the base probe, the channel offered, and the next revision. */
inline constexpr uint16_t VBE_ID2 = 0xB0C2;
inline constexpr uint16_t VBE_ID_HGSMI = 0xBE01;
inline constexpr uint16_t VBE_ID_ANYX = 0xBE02;

/** Enable register bit 0. */
inline constexpr uint16_t VBE_ENABLED = 0x01;
inline constexpr uint16_t VBE_DISABLED = 0x00;

/** Where video memory starts in guest-physical space. */
inline constexpr uint32_t VBE_LFB_PHYSICAL_ADDRESS = 0xE0000000;

/** Guest port: a 32-bit write submits a guest buffer; a read returns a completed one. */
inline constexpr uint16_t VGA_PORT_HGSMI_GUEST = 0x3D0;
/** Host port: a read returns the next host buffer; a write completes one, 0xFFFFFFFF
 *  acknowledges the interrupt. */
inline constexpr uint16_t VGA_PORT_HGSMI_HOST = 0x3B0;

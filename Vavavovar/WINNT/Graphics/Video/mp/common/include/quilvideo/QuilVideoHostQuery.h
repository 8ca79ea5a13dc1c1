// What both video miniports ask the host through the guest library for other kernel drivers:
// the absolute pointer wish, whether a mode is supported (per display, falling back to the older
// single-display request), the host's display-change request, the height reduction, and the
// platform generation.
#pragma once

#include <cstdint>

bool quilVideoHostWantsAbsolute(int32_t *px = nullptr, int32_t *py = nullptr) noexcept;
bool quilVideoHostIsModeSupported(uint32_t iDisplay, uint32_t cx, uint32_t cy, uint32_t cBits) noexcept;
bool quilVideoHostDisplayChangeRequest(uint32_t *pcx, uint32_t *pcy, uint32_t *pcBits, uint32_t *piDisplay) noexcept;
uint32_t quilVideoHostHeightReduction() noexcept;
/** 1 (the oldest) to 5 from the kernel's version; cached. */
uint32_t quilVideoPlatformGeneration() noexcept;

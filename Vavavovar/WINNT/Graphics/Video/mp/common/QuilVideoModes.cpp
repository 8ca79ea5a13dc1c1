// The mode registers behind the index and data ports: one register per index write then data
// access, so one caller at a time (the miniports program them from their mode-set paths only).
#include <quilvideo/QuilVideoDisplay.h>

#include "QuilVideoInternal.h"

#include <QuilDev/VideoPorts.h>

namespace {

// Sets, reads back and switches off the display mode through a pair of ports, one selecting a
// register and the other carrying its value. Each access selects its register again, so no helper
// depends on what an earlier one left selected. Nothing is cached here: reading the mode asks the
// device.
void quilVideoWriteModeRegister(uint16_t uIndex, uint16_t u16)
{
    quilVideoOutU16(VBE_IOPORT_INDEX, uIndex);
    quilVideoOutU16(VBE_IOPORT_DATA, u16);
}

uint16_t quilVideoReadModeRegister(uint16_t uIndex)
{
    quilVideoOutU16(VBE_IOPORT_INDEX, uIndex);
    return quilVideoInU16(VBE_IOPORT_DATA);
}

} // namespace

void QuilVideoSetModeRegisters(uint16_t cWidth, uint16_t cHeight, uint16_t cVirtWidth, uint16_t cBPP,
                               uint16_t fFlags, uint16_t cx, uint16_t cy) noexcept
{
    quilVideoWriteModeRegister(VBE_INDEX_XRES, cWidth);
    quilVideoWriteModeRegister(VBE_INDEX_YRES, cHeight);
    quilVideoWriteModeRegister(VBE_INDEX_VIRT_WIDTH, cVirtWidth);
    quilVideoWriteModeRegister(VBE_INDEX_BPP, cBPP);
    // Written after size, virtual width and depth, so the mode is described before it is switched
    // on. The enable bit is added here, and fFlags need only hold the extra bits.
    quilVideoWriteModeRegister(VBE_INDEX_ENABLE, uint16_t(fFlags | VBE_ENABLED));
    quilVideoWriteModeRegister(VBE_INDEX_X_OFFSET, cx);
    quilVideoWriteModeRegister(VBE_INDEX_Y_OFFSET, cy);
}

bool QuilVideoGetModeRegisters(uint16_t *pcWidth, uint16_t *pcHeight, uint16_t *pcVirtWidth, uint16_t *pcBPP,
                               uint16_t *pfFlags) noexcept
{
    // Read even when pfFlags is null, because the return value depends on it.
    uint16_t const fFlags = quilVideoReadModeRegister(VBE_INDEX_ENABLE);
    if (pcWidth)
        *pcWidth = quilVideoReadModeRegister(VBE_INDEX_XRES);
    if (pcHeight)
        *pcHeight = quilVideoReadModeRegister(VBE_INDEX_YRES);
    if (pcVirtWidth)
        *pcVirtWidth = quilVideoReadModeRegister(VBE_INDEX_VIRT_WIDTH);
    if (pcBPP)
        *pcBPP = quilVideoReadModeRegister(VBE_INDEX_BPP);
    if (pfFlags)
        *pfFlags = fFlags;
    // False means the enable bit is clear; the requested outputs have been filled in all the same.
    return fFlags & VBE_ENABLED;
}

int QuilVideoDisableVBE() noexcept
{
    // Only the enable register is written; the size and depth registers are not touched.
    quilVideoWriteModeRegister(VBE_INDEX_ENABLE, VBE_DISABLED);
    return 0;
}

// The body sizes of the command types.
#include <overlay/QuilVHWACommand.h>

// Maps a command type to the smallest body size, in bytes, that a command of that type has, with a
// plain switch that keeps no state.
size_t quilVHWAMinBodySize(uint32_t uType) noexcept
{
    switch (uType)
    {
        // Four bytes more than the bare surface description of the two cases below.
        case QuilVHWACmd_SurfaceCanCreate: return QUIL_VHWA_SURFDESC_SIZE + 4;
        case QuilVHWACmd_SurfaceCreate:
        case QuilVHWACmd_SurfaceGetInfo: return QUIL_VHWA_SURFDESC_SIZE;
        case QuilVHWACmd_SurfaceDestroy: return 8;
        case QuilVHWACmd_SurfaceLock: return 40;
        case QuilVHWACmd_SurfaceUnlock: return 32;
        case QuilVHWACmd_SurfaceFlip: return 72;
        case QuilVHWACmd_OverlayUpdate: return 136;
        case QuilVHWACmd_OverlaySetPosition: return 40;
        case QuilVHWACmd_ColorKeySet: return 28;
        case QuilVHWACmd_QueryInfo1: return 40;
        case QuilVHWACmd_QueryInfo2: return 4;
        case QuilVHWACmd_HostConstruct: return 20;
        case QuilVHWACmd_HostSave:
        case QuilVHWACmd_HostLoad: return 8;
        // A type without a case gives 0, a minimum that any length meets.
        default: return 0;
    }
}

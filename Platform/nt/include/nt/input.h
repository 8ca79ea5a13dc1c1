// Keyboard and mouse class/port contract: the input records a port driver hands to the class
// driver's service callback, the connection record and the internal connect requests.
#pragma once

#include <nt/types.h>

struct _DEVICE_OBJECT;

inline constexpr ULONG IOCTL_INTERNAL_KEYBOARD_CONNECT = 0x000B0203;
inline constexpr ULONG IOCTL_INTERNAL_MOUSE_CONNECT = 0x000F0203;

/** Mouse record flags. */
inline constexpr USHORT MOUSE_MOVE_RELATIVE = 0x0000;
inline constexpr USHORT MOUSE_MOVE_ABSOLUTE = 0x0001;
inline constexpr USHORT MOUSE_VIRTUAL_DESKTOP = 0x0002;

/** Mouse button flags. */
inline constexpr USHORT MOUSE_LEFT_BUTTON_DOWN = 0x0001;
inline constexpr USHORT MOUSE_LEFT_BUTTON_UP = 0x0002;
inline constexpr USHORT MOUSE_RIGHT_BUTTON_DOWN = 0x0004;
inline constexpr USHORT MOUSE_RIGHT_BUTTON_UP = 0x0008;

struct MOUSE_INPUT_DATA
{
    USHORT UnitId;
    USHORT Flags;
    union
    {
        ULONG Buttons;
        struct
        {
            USHORT ButtonFlags;
            USHORT ButtonData;
        };
    };
    ULONG RawButtons;
    LONG LastX;
    LONG LastY;
    ULONG ExtraInformation;
};
using PMOUSE_INPUT_DATA = MOUSE_INPUT_DATA *;
static_assert(sizeof(MOUSE_INPUT_DATA) == 24);

/** Keyboard record flags. */
inline constexpr USHORT KEY_MAKE = 0;
inline constexpr USHORT KEY_BREAK = 1;
inline constexpr USHORT KEY_E0 = 2;
inline constexpr USHORT KEY_E1 = 4;

struct KEYBOARD_INPUT_DATA
{
    USHORT UnitId;
    USHORT MakeCode;
    USHORT Flags;
    USHORT Reserved;
    ULONG ExtraInformation;
};
using PKEYBOARD_INPUT_DATA = KEYBOARD_INPUT_DATA *;
static_assert(sizeof(KEYBOARD_INPUT_DATA) == 12);

/** What a class driver passes down with a connect request: its device and its service callback
 *  (a PSERVICE_CALLBACK_ROUTINE of the record type). */
struct CONNECT_DATA
{
    _DEVICE_OBJECT *ClassDeviceObject;
    PVOID ClassService;
};
using PCONNECT_DATA = CONNECT_DATA *;

using PSERVICE_CALLBACK_ROUTINE = void (*)(PVOID NormalContext, PVOID SystemArgument1, PVOID SystemArgument2,
                                           PVOID SystemArgument3);
using PMOUSE_CLASS_SERVICE = void (*)(_DEVICE_OBJECT *DeviceObject, PMOUSE_INPUT_DATA InputDataStart,
                                      PMOUSE_INPUT_DATA InputDataEnd, PULONG InputDataConsumed);
using PKEYBOARD_CLASS_SERVICE = void (*)(_DEVICE_OBJECT *DeviceObject, PKEYBOARD_INPUT_DATA InputDataStart,
                                         PKEYBOARD_INPUT_DATA InputDataEnd, PULONG InputDataConsumed);

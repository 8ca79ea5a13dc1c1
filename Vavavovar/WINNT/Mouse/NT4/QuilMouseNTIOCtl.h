// What keyboard and mouse class drivers exchange with the PS/2 port driver through internal
// device control: the control codes and the attribute, typematic and indicator records.
#pragma once

#include <nt/input.h>

inline constexpr ULONG IOCTL_KEYBOARD_QUERY_ATTRIBUTES = 0x000B0000;
inline constexpr ULONG IOCTL_KEYBOARD_SET_TYPEMATIC = 0x000B0004;
inline constexpr ULONG IOCTL_KEYBOARD_SET_INDICATORS = 0x000B0008;
inline constexpr ULONG IOCTL_KEYBOARD_QUERY_TYPEMATIC = 0x000B0020;
inline constexpr ULONG IOCTL_KEYBOARD_QUERY_INDICATORS = 0x000B0040;
inline constexpr ULONG IOCTL_KEYBOARD_QUERY_INDICATOR_TRANSLATION = 0x000B0080;
inline constexpr ULONG IOCTL_INTERNAL_KEYBOARD_DISCONNECT = 0x000B0403;
inline constexpr ULONG IOCTL_INTERNAL_KEYBOARD_ENABLE = 0x000B0803;
inline constexpr ULONG IOCTL_INTERNAL_KEYBOARD_DISABLE = 0x000B1003;
inline constexpr ULONG IOCTL_MOUSE_QUERY_ATTRIBUTES = 0x000F0000;
inline constexpr ULONG IOCTL_INTERNAL_MOUSE_DISCONNECT = 0x000F0403;
inline constexpr ULONG IOCTL_INTERNAL_MOUSE_ENABLE = 0x000F0803;
inline constexpr ULONG IOCTL_INTERNAL_MOUSE_DISABLE = 0x000F1003;

struct KEYBOARD_ID
{
    UCHAR Type;
    UCHAR Subtype;
};

struct KEYBOARD_TYPEMATIC_PARAMETERS
{
    USHORT UnitId;
    USHORT Rate;
    USHORT Delay;
};
static_assert(sizeof(KEYBOARD_TYPEMATIC_PARAMETERS) == 6);

struct KEYBOARD_INDICATOR_PARAMETERS
{
    USHORT UnitId;
    USHORT LedFlags;
};
static_assert(sizeof(KEYBOARD_INDICATOR_PARAMETERS) == 4);

struct INDICATOR_LIST
{
    USHORT MakeCode;
    USHORT IndicatorFlags;
};

struct KEYBOARD_INDICATOR_TRANSLATION
{
    USHORT NumberOfIndicatorKeys;
    INDICATOR_LIST IndicatorList[1];
};

struct KEYBOARD_ATTRIBUTES
{
    KEYBOARD_ID KeyboardIdentifier;
    USHORT KeyboardMode;
    USHORT NumberOfFunctionKeys;
    USHORT NumberOfIndicators;
    USHORT NumberOfKeysTotal;
    ULONG InputDataQueueLength;
    KEYBOARD_TYPEMATIC_PARAMETERS KeyRepeatMinimum;
    KEYBOARD_TYPEMATIC_PARAMETERS KeyRepeatMaximum;
};
static_assert(sizeof(KEYBOARD_ATTRIBUTES) == 28);

struct MOUSE_ATTRIBUTES
{
    USHORT MouseIdentifier;
    USHORT NumberOfButtons;
    USHORT SampleRate;
    ULONG InputDataQueueLength;
};
static_assert(sizeof(MOUSE_ATTRIBUTES) == 12);

inline constexpr USHORT KEYBOARD_SCROLL_LOCK_ON = 1;
inline constexpr USHORT KEYBOARD_NUM_LOCK_ON = 2;
inline constexpr USHORT KEYBOARD_CAPS_LOCK_ON = 4;
inline constexpr USHORT MOUSE_WHEEL = 0x0400;
/** The mouse identifiers of the attributes. */
inline constexpr USHORT MOUSE_I8042_HARDWARE = 2;
inline constexpr USHORT WHEELMOUSE_I8042_HARDWARE = 32;

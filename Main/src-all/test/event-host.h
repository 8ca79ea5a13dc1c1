// What the cross-process tests and their host program share: the class ids under which the
// host offers its event source and its progress object.
#pragma once

#include <com/guid.h>

inline constexpr CLSID CLSID_TestHostEventSource = {
    0x5b2e8d41, 0x7c93, 0x4f1a, {0x9e, 0x06, 0x3d, 0x71, 0xc2, 0x58, 0xa4, 0x0b}};
inline constexpr CLSID CLSID_TestHostProgress = {
    0x0f6a3c27, 0xd1b8, 0x4e52, {0x8a, 0x4d, 0x6b, 0x90, 0x13, 0xe7, 0x2c, 0x95}};

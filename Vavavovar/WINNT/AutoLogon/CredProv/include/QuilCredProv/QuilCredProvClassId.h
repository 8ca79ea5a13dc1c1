// The class id of the automatic-logon credential provider: the registration that makes the
// logon interface load the library names it, and every serialised credential carries it.
#pragma once

#include <com/guid.h>

inline constexpr CLSID CLSID_QuilCredProvider = {0x275d3bcc, 0x22bb, 0x4948, {0xa7, 0xf6, 0x3a, 0x30, 0x54, 0xeb, 0xa9, 0x2b}};

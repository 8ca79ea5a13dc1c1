// The generated message tables, each ending in an all-null record that the lookups visit too.
#pragma once

#include <rt/err.h>

namespace rt::err {

extern const RTSTATUSMSG g_aStatusMsgs[];
extern const size_t g_cStatusMsgs;
extern const RTWINERRMSG g_aWinMsgs[];
extern const size_t g_cWinMsgs;

} // namespace rt::err

// The sub-service table, in its fixed order: the order of pre-init, option dispatch, start,
// stop and term. Every sub-service starts enabled.
#include <QuilService/QuilService.h>

QuilServiceEntry g_aQuilServices[kcQuilServices] = {
    {&g_QuilServiceControl, NIL_RTTHREAD, false, false, false, true},
    {&g_QuilServiceTimeSync, NIL_RTTHREAD, false, false, false, true},
    {&g_QuilServiceVMInfo, NIL_RTTHREAD, false, false, false, true},
    {&g_QuilServiceMemBalloon, NIL_RTTHREAD, false, false, false, true},
    {&g_QuilServiceVMStats, NIL_RTTHREAD, false, false, false, true},
    {&g_QuilServicePageSharing, NIL_RTTHREAD, false, false, false, true},
};

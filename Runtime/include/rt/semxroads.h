// Crossroads semaphores: any number of threads pass north-south or east-west, never both
// directions at once.
#pragma once

#include <rt/types.h>

struct RTSEMXROADSINTERNAL;
using RTSEMXROADS = RTSEMXROADSINTERNAL *;
inline RTSEMXROADS const NIL_RTSEMXROADS = nullptr;

int RTSemXRoadsCreate(RTSEMXROADS *phXRoads) noexcept;
int RTSemXRoadsDestroy(RTSEMXROADS hXRoads) noexcept;
// The nil handle passes at once.
int RTSemXRoadsNSEnter(RTSEMXROADS hXRoads) noexcept;
int RTSemXRoadsNSLeave(RTSEMXROADS hXRoads) noexcept;
int RTSemXRoadsEWEnter(RTSEMXROADS hXRoads) noexcept;
int RTSemXRoadsEWLeave(RTSEMXROADS hXRoads) noexcept;

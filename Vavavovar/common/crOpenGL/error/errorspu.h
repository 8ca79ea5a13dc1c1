// The error unit's named-function table (generated: one fatal report per slot).
#pragma once

#include "cr_spu_dispatch.h"

extern SPUNamedFunctionTable errorspu_functions[SPU_SLOT_COUNT + 1];

// Conversions between the runtime's status codes and the API's result codes.
#pragma once

#include <com/hresult.h>

/** The status of a result code: VERR_UNRESOLVED_ERROR for an unknown failure, 0 for success. */
int comResultToStatus(HRESULT aResultCode);
/** The result code of a status; unknown failures by range (runtime, machine, other). */
HRESULT statusToComResult(int aStatus);

// The dispatch key's storage until the driver record takes it over.
#include "stub_dispatch_key.h"

CRTSD stubDispatchKey;
SPUDispatchTable stubFirstThreadTable;
pthread_t stubFirstThread;
bool stubFirstThreadKnown;

// Lines that the release logs of the API server and of a VM process share in their headers.
#pragma once

#include <glue/utf8str.h>

/** "OS Product: ...", "OS Release: ...", ...: one line for each query that answers. */
com::Utf8Str releaseLogOsLines();
/** "DMI Product Name: ...", "DMI Product Version: ...": one line for each query that answers. */
com::Utf8Str releaseLogDmiLines();
/** "Executable: ...", "Process ID: ..." and "Package type: ... (Nox)". */
com::Utf8Str releaseLogProcessLines();

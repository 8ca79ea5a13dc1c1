// The process environment, as the 3D stack reads and changes it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** The variable's value, or null when it is not set. */
const char *crGetenv(const char *name);
/** Adds or replaces name=value; the entry stays owned by the environment. */
void crSetenv(const char *name, const char *value);

#ifdef __cplusplus
}
#endif

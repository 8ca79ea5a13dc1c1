// The user home folder of the API server and its clients: where the server keeps its
// settings and log, and what keys the server's endpoint and single-instance lock. The glue's
// com::getUserHomeFolder hands its callers this one implementation.
#pragma once

#include <cstddef>

namespace com {

/**
 * The folder into pszHomeDir (a runtime status is returned): the absolute form of
 * QUIL_USER_HOME when set, else ".Quillstone" in the user's home directory; created with
 * its missing parents when absent. VERR_INVALID_POINTER for a null buffer,
 * VERR_BUFFER_OVERFLOW when cbHomeDir is 0 or too small.
 */
int userHomeFolder(char *pszHomeDir, size_t cbHomeDir) noexcept;

} // namespace com

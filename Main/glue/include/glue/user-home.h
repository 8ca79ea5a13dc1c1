// The user home folder that the API server keeps its settings and logs in.
#pragma once

#include <cstddef>

namespace com {

/**
 * The absolute path of QUIL_USER_HOME when set, else ".Quillstone" in the user's home
 * directory; the folder is created with its missing parents (mode 0777 before the umask).
 * VERR_INVALID_POINTER for a null buffer, VERR_BUFFER_OVERFLOW for size 0 or a path too long,
 * or the failure of reading the variable or creating the folder.
 */
int getUserHomeFolder(char *pszBuf, size_t cbBuf) noexcept;

} // namespace com

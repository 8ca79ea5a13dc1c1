// The user home folder: the COM layer's, so that the server, its clients and the transport's
// endpoint and instance lock all name the same folder.
#include <glue/user-home.h>

#include <com/user-home.h>

namespace com {

int getUserHomeFolder(char *pszBuf, size_t cbBuf) noexcept
{
    return userHomeFolder(pszBuf, cbBuf);
}

} // namespace com

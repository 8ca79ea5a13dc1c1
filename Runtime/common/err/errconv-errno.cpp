// Conversion of C library errno values to status codes.
//
// Linux notes: the mapping is by errno name with the C library's own numbers. Where two
// names share one number (EWOULDBLOCK is EAGAIN, EOPNOTSUPP is ENOTSUP), the value is
// mapped once: ENOTSUP/EOPNOTSUPP gives VERR_NOT_SUPPORTED.
#include <rt/err.h>

#include <cerrno>

// Maps an errno value to a status code through one switch, without state or side effects, so it
// can be called from any thread. Several errno values may share a status, so the mapping cannot be
// reversed, and a caller that needs the exact cause must keep the errno itself. It takes the value
// as an argument and does not read errno, which the caller should therefore save before another
// library call can overwrite it.
int RTErrConvertFromErrno(unsigned uNativeCode)
{
    // The errno macros are ints. An argument above INT_MAX turns negative here and ends in the
    // default case.
    switch (static_cast<int>(uNativeCode))
    {
        case 0:
            return VINF_SUCCESS;
        case EPERM:
        case EACCES:
            return VERR_ACCESS_DENIED;
        // A missing directory in the middle of a path also raises ENOENT, so this status does not
        // prove that only the last component is absent.
        case ENOENT:
            return VERR_FILE_NOT_FOUND;
        case ESRCH:
        case ECHILD:
            return VERR_PROCESS_NOT_FOUND;
        case EINTR:
            return VERR_INTERRUPTED;
        case EIO:
        case ENXIO:
            return VERR_DEV_IO_ERROR;
        case E2BIG:
        case EOVERFLOW:
            return VERR_TOO_MUCH_DATA;
        case ENOEXEC:
            return VERR_BAD_EXE_FORMAT;
        case EBADF:
            return VERR_INVALID_HANDLE;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the numbers differ, since two equal case labels in one switch are an
        // error.
        case EWOULDBLOCK:
#endif
            return VERR_TRY_AGAIN;
        case ENOMEM:
            return VERR_NO_MEMORY;
        case EFAULT:
            return VERR_INVALID_POINTER;
        case EBUSY:
            return VERR_RESOURCE_BUSY;
        case EEXIST:
            return VERR_ALREADY_EXISTS;
        case EXDEV:
            return VERR_NOT_SAME_DEVICE;
        case ENODEV:
        case ENOSYS:
        case ENOTSUP:
            return VERR_NOT_SUPPORTED;
        // Raised when a path component that should be a directory is something else, hence a path
        // status and not the one used for ENOENT.
        case ENOTDIR:
            return VERR_PATH_NOT_FOUND;
        case EISDIR:
            return VERR_IS_A_DIRECTORY;
        case EINVAL:
        case EDOM:
        case ERANGE:
            return VERR_INVALID_PARAMETER;
        // ENFILE is the system-wide limit and EMFILE that of the process; the status no longer
        // tells them apart.
        case ENFILE:
        case EMFILE:
            return VERR_TOO_MANY_OPEN_FILES;
        case ENOTTY:
            return VERR_INVALID_FUNCTION;
        case EFBIG:
            return VERR_FILE_TOO_BIG;
        case ENOSPC:
            return VERR_DISK_FULL;
        case ESPIPE:
            return VERR_SEEK_ON_DEVICE;
        case EROFS:
            return VERR_WRITE_PROTECT;
        case EPIPE:
            return VERR_BROKEN_PIPE;
        case EDEADLK:
            return VERR_DEADLOCK;
        case ENAMETOOLONG:
            return VERR_FILENAME_TOO_LONG;
        case ENOLCK:
            return VERR_FILE_LOCK_FAILED;
        case ENOTEMPTY:
            return VERR_DIR_NOT_EMPTY;
        case EILSEQ:
            return VERR_NO_TRANSLATION;
        case EADDRINUSE:
            return VERR_NET_ADDRESS_IN_USE;
        case EADDRNOTAVAIL:
            return VERR_NET_ADDRESS_NOT_AVAILABLE;
        case EAFNOSUPPORT:
            return VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;
        case EALREADY:
            return VERR_NET_ALREADY_IN_PROGRESS;
        case ECONNABORTED:
            return VERR_NET_CONNECTION_ABORTED;
        case ECONNREFUSED:
            return VERR_NET_CONNECTION_REFUSED;
        case ECONNRESET:
            return VERR_NET_CONNECTION_RESET_BY_PEER;
        case EDESTADDRREQ:
            return VERR_NET_DEST_ADDRESS_REQUIRED;
        case EHOSTUNREACH:
            return VERR_NET_HOST_UNREACHABLE;
        case EINPROGRESS:
            return VERR_NET_IN_PROGRESS;
        case EISCONN:
            return VERR_NET_ALREADY_CONNECTED;
        case ELOOP:
            return VERR_TOO_MANY_SYMLINKS;
        case EMSGSIZE:
            return VERR_NET_MSG_SIZE;
        case ENETDOWN:
            return VERR_NET_DOWN;
        // Kept apart from ECONNRESET, which reports a reset by the peer.
        case ENETRESET:
            return VERR_NET_CONNECTION_RESET;
        case ENETUNREACH:
            return VERR_NET_UNREACHABLE;
        case ENOBUFS:
            return VERR_NET_NO_BUFFER_SPACE;
        case ENODATA:
            return VERR_NO_DATA;
        case ENOPROTOOPT:
            return VERR_NET_PROTOCOL_NOT_AVAILABLE;
        case ENOTCONN:
            return VERR_NET_NOT_CONNECTED;
        case ENOTSOCK:
            return VERR_NET_NOT_SOCKET;
#if EOPNOTSUPP != ENOTSUP
        // Where the numbers differ, this socket error gets a network status of its own, unlike
        // ENOTSUP above.
        case EOPNOTSUPP:
            return VERR_NET_OPERATION_NOT_SUPPORTED;
#endif
        case EPROTO:
            return VERR_NET_PROTOCOL_ERROR;
        case EPROTONOSUPPORT:
            return VERR_NET_PROTOCOL_NOT_SUPPORTED;
        case EPROTOTYPE:
            return VERR_NET_PROTOCOL_TYPE;
        case ETIMEDOUT:
            return VERR_TIMEOUT;
        case ETXTBSY:
            return VERR_SHARING_VIOLATION;
        // Values without a case end here as a failure, never as success, and the number itself is
        // lost.
        default:
            return VERR_UNRESOLVED_ERROR;
    }
}

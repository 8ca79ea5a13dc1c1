// The generic handle record through which files, pipes and sockets are handed to poll sets and
// to child processes.
#pragma once

#include <rt/file.h>

struct RTPIPEINTERNAL;
/** A pipe end; nil is all ones. */
using RTPIPEHANDLE = RTPIPEINTERNAL *;
inline RTPIPEHANDLE const NIL_RTPIPEHANDLE = reinterpret_cast<RTPIPEHANDLE>(~uintptr_t(0));

struct RTSOCKETINT;
/** A reference-counted socket; nil is null. */
using RTSOCKETHANDLE = RTSOCKETINT *;
inline RTSOCKETHANDLE const NIL_RTSOCKETHANDLE = nullptr;

inline constexpr uint32_t RTHANDLETYPE_INVALID = 0;
inline constexpr uint32_t RTHANDLETYPE_FILE = 1;
inline constexpr uint32_t RTHANDLETYPE_PIPE = 2;
inline constexpr uint32_t RTHANDLETYPE_SOCKET = 3;
/** A fourth kind that no operation accepts. */
inline constexpr uint32_t RTHANDLETYPE_THREAD = 4;

struct RTHANDLE
{
    uint32_t enmType;   ///< RTHANDLETYPE_*
    union
    {
        RTFILEHANDLE hFile;
        RTPIPEHANDLE hPipe;
        RTSOCKETHANDLE hSocket;
        uintptr_t uInt;
    } u;
};
using PRTHANDLE = RTHANDLE *;
using PCRTHANDLE = const RTHANDLE *;

/**
 * Closes the file or pipe of the record and sets the record's handle to nil. Sockets and the
 * fourth kind give VERR_NOT_SUPPORTED, other types VERR_INVALID_PARAMETER; null is success.
 */
int RTHandleClose(PRTHANDLE pHandle) noexcept;

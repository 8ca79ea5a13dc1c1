// Interface records the callers of the disk image library hand over: a singly linked list of
// 48-byte records, each naming a callback table whose first two words are its size and type.
// Disk lists carry the error interface; image lists configuration, TCP and I/O; operation
// lists the progress interface.
#pragma once

#include <rt/types.h>

#include <cstdarg>

enum VDINTERFACETYPE : uint32_t
{
    VDINTERFACETYPE_ERROR = 0,
    VDINTERFACETYPE_IO = 1,
    VDINTERFACETYPE_PROGRESS = 2,
    VDINTERFACETYPE_CONFIG = 3,
    VDINTERFACETYPE_TCPNET = 4,
};

/** One interface record; a new record goes in front of the list. */
struct VDINTERFACE
{
    const char *pszInterfaceName;
    uint32_t cbSize;
    VDINTERFACE *pNext;
    VDINTERFACETYPE enmInterface;
    void *pvUser;
    void *pCallbacks;
};
static_assert(sizeof(VDINTERFACE) == 48);
using PVDINTERFACE = VDINTERFACE *;

/** Error interface table (24 bytes); the message callback may be null. */
struct VDINTERFACEERROR
{
    uint32_t cbSize;
    VDINTERFACETYPE enmInterface;
    void (*pfnError)(void *pvUser, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
                     const char *pszFormat, va_list va);
    int (*pfnMessage)(void *pvUser, const char *pszFormat, va_list va);
};
static_assert(sizeof(VDINTERFACEERROR) == 24);

/** Progress interface table (16 bytes): percent 0 to 100; a failure status stops the operation. */
struct VDINTERFACEPROGRESS
{
    uint32_t cbSize;
    VDINTERFACETYPE enmInterface;
    int (*pfnProgress)(void *pvUser, unsigned uPercent);
};
static_assert(sizeof(VDINTERFACEPROGRESS) == 16);

/** Configuration interface table (32 bytes). */
struct VDINTERFACECONFIG
{
    uint32_t cbSize;
    VDINTERFACETYPE enmInterface;
    /** Valid keys as a list of zero-terminated names ended by an empty one. */
    bool (*pfnAreKeysValid)(void *pvUser, const char *pszzValid);
    int (*pfnQuerySize)(void *pvUser, const char *pszName, size_t *pcbValue);
    int (*pfnQuery)(void *pvUser, const char *pszName, char *pszValue, size_t cchValue);
};
static_assert(sizeof(VDINTERFACECONFIG) == 32);

/** Opaque TCP socket of the caller's TCP interface. */
using VDSOCKET = struct VDSOCKETINT *;
struct RTSGBUF;
struct RTNETADDR;

/** TCP interface table (152 bytes): 18 entries, 10 to 12 and 17 to 18 unused. */
struct VDINTERFACETCPNET
{
    uint32_t cbSize;
    VDINTERFACETYPE enmInterface;
    int (*pfnSocketCreate)(uint32_t fFlags, VDSOCKET *pSock);
    int (*pfnSocketDestroy)(VDSOCKET Sock);
    int (*pfnClientConnect)(VDSOCKET Sock, const char *pszAddress, uint32_t uPort);
    int (*pfnClientClose)(VDSOCKET Sock);
    bool (*pfnIsClientConnected)(VDSOCKET Sock);
    int (*pfnSelectOne)(VDSOCKET Sock, uint32_t cMillies);
    int (*pfnRead)(VDSOCKET Sock, void *pvBuffer, size_t cbBuffer, size_t *pcbRead);
    int (*pfnWrite)(VDSOCKET Sock, const void *pvBuffer, size_t cbBuffer);
    int (*pfnSgWrite)(VDSOCKET Sock, const RTSGBUF *pSgBuf);
    void *apvReserved1[3];
    int (*pfnFlush)(VDSOCKET Sock);
    int (*pfnSetSendCoalescing)(VDSOCKET Sock, bool fEnable);
    int (*pfnGetLocalAddress)(VDSOCKET Sock, RTNETADDR *pAddr);
    int (*pfnGetPeerAddress)(VDSOCKET Sock, RTNETADDR *pAddr);
    void *apvReserved2[2];
};
static_assert(sizeof(VDINTERFACETCPNET) == 152);

/** Completion callback of an asynchronous transfer; stored by the I/O sets, never called. */
using PFNVDCOMPLETED = int (*)(void *pvUser, int rcReq);

/**
 * I/O interface table (120 bytes). When an image list carries one, every access to that
 * image's storage goes through it. The asynchronous entries stay null.
 */
struct VDINTERFACEIO
{
    uint32_t cbSize;
    VDINTERFACETYPE enmInterface;
    int (*pfnOpen)(void *pvUser, const char *pszLocation, uint32_t fOpen, PFNVDCOMPLETED pfnCompleted,
                   void **ppStorage);
    int (*pfnClose)(void *pvUser, void *pStorage);
    int (*pfnDelete)(void *pvUser, const char *pszLocation);
    int (*pfnMove)(void *pvUser, const char *pszSrc, const char *pszDst, unsigned fMove);
    int (*pfnGetFreeSpace)(void *pvUser, const char *pszLocation, int64_t *pcbFree);
    int (*pfnGetModificationTime)(void *pvUser, const char *pszLocation, void *pModificationTime);
    int (*pfnGetSize)(void *pvUser, void *pStorage, uint64_t *pcbSize);
    int (*pfnSetSize)(void *pvUser, void *pStorage, uint64_t cbSize);
    int (*pfnWriteSync)(void *pvUser, void *pStorage, uint64_t off, const void *pvBuf, size_t cbWrite,
                        size_t *pcbWritten);
    int (*pfnReadSync)(void *pvUser, void *pStorage, uint64_t off, void *pvBuf, size_t cbRead, size_t *pcbRead);
    int (*pfnFlushSync)(void *pvUser, void *pStorage);
    void *pfnReadAsync;
    void *pfnWriteAsync;
    void *pfnFlushAsync;
};
static_assert(sizeof(VDINTERFACEIO) == 120);

/**
 * Puts a record in front of *ppList after filling it. VERR_INVALID_PARAMETER when the
 * callback table pointer is not valid or its size and type do not fit the interface type.
 */
int VDInterfaceAdd(PVDINTERFACE pInterface, const char *pszName, VDINTERFACETYPE enmInterface,
                   void *pCallbacks, void *pvUser, PVDINTERFACE *ppList) noexcept;

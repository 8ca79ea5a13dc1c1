// The library's own records behind the mini-redirector's views, and the helpers its parts share.
#pragma once

#include <rdbss/rx.h>

#include <nt/ex.h>
#include <nt/status.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace rdbss {

/** A server call: one per server name the mini-redirector accepted. */
struct SrvCall
{
    MRX_SRV_CALL mrx{};
    std::u16string name;
    UNICODE_STRING us{};
    std::vector<uint8_t> ext;
    unsigned cRefs = 1;            // the device's list, and each net root on it
};

/** A record's name as a counted string over its own text. */
void SetCounted(UNICODE_STRING *pUs, std::u16string &text);
/** Names compare without letter case, as UNC names do. */
bool SameName(const std::u16string &a, const std::u16string &b);

struct Fcb;

/** What the library keeps per mini-redirector device. */
struct Device
{
    std::mutex fcbLock;
    std::list<Fcb *> fcbs;
    std::mutex lock;
    std::list<SrvCall *> srvCalls;
    std::list<NET_ROOT *> netRoots;
    std::list<V_NET_ROOT *> vNetRoots;
    /** Serialises the setting up of connections, so that two opens make one. */
    std::mutex connectLock;
    HANDLE hMup = nullptr;
};
Device *DeviceOf(PRDBSS_DEVICE_OBJECT pRxDev);

/** The node that a device open's file object points to. */
struct DeviceFcb
{
    NODE_TYPE_CODE NodeTypeCode;
    NODE_BYTE_SIZE NodeByteSize;
};
extern DeviceFcb g_DeviceFcb;

// Connections (connections.cpp).
/** Sets up, or finds, the connection of a UNC path ("\server\share\..."), named with its prefix
 *  ("\;X:" or empty); *ppVNetRoot is referenced, *pRest what follows the share. */
NTSTATUS Connect(PRX_CONTEXT pCtx, const std::u16string &prefix, const std::u16string &uncPath,
                 V_NET_ROOT **ppVNetRoot, std::u16string *pRest);
void ReferenceVNetRoot(V_NET_ROOT *pVNetRoot);
void DereferenceVNetRoot(V_NET_ROOT *pVNetRoot);
/** Finalizes every connection of the device (stop, unregistration). */
void FinalizeAll(PRDBSS_DEVICE_OBJECT pRxDev);

// Files on connections (files.cpp).
struct Fcb
{
    MRX_FCB mrx{};
    std::u16string name;
    UNICODE_STRING us{};
    NET_ROOT *pNetRoot = nullptr;
    PRDBSS_DEVICE_OBJECT pRxDev = nullptr;
    unsigned cRefs = 0;            // server opens on it (under the device's fcbLock)
};
struct SrvOpen
{
    MRX_SRV_OPEN mrx{};
    Fcb *pFcb = nullptr;
    V_NET_ROOT *pVNetRoot = nullptr;
};
struct Fobx
{
    MRX_FOBX mrx{};
    std::vector<uint8_t> ext;
    std::u16string queryTemplate;
    bool fQueried = false;
    SrvOpen *pSrvOpen = nullptr;
};
/** Opens "rest" on the connection for the file object through the mini-redirector. */
NTSTATUS OpenFile(PRX_CONTEXT pCtx, V_NET_ROOT *pVNetRoot, std::u16string rest, PFILE_OBJECT pFile);
/** Any request but create on a file object of a file (cleanup and close included). */
NTSTATUS FileRequest(PRX_CONTEXT pCtx);
bool IsFileObjectOfFile(PFILE_OBJECT pFile);

// Workers (context.cpp).
void WorkersStart();
void WorkersStop();
/** Repeats a posted request on a worker thread, which completes it. */
void PostRequest(PRX_CONTEXT pCtx, NTSTATUS (*pfnCommon)(PRX_CONTEXT));

} // namespace rdbss

struct NET_ROOT
{
    MRX_NET_ROOT mrx{};
    std::u16string name;
    UNICODE_STRING us{};
    std::vector<uint8_t> ext;
    rdbss::SrvCall *pSrvCall = nullptr;
    unsigned cVNetRoots = 0;       // live virtual net roots on it
    unsigned cRefs = 1;            // the device's list, and each virtual net root on it
    bool fFinalized = false;
};

struct V_NET_ROOT
{
    MRX_V_NET_ROOT mrx{};
    std::u16string name;           // with the connection's prefix
    NET_ROOT *pNetRoot = nullptr;
    PRDBSS_DEVICE_OBJECT pRxDev = nullptr;
    volatile LONG cRefs = 1;       // the device's list, and each file object on it
    bool fFinalized = false;
};

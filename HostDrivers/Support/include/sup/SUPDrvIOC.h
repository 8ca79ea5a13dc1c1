// The request interface of the support driver: codes, the common header, the cookies and the
// request bodies. The driver and the user-mode support library are built from this one header,
// so both always agree on the cookie values and the cookie magic.
#pragma once

#include <cstdint>

/** The interface version: major 0x0019, minor 0. */
inline constexpr uint32_t SUPDRV_IOCTL_INTERFACE_VERSION = 0x190000;

/** The cookie every client puts into the header of SUP_IOCTL_COOKIE. */
inline constexpr uint32_t SUPCOOKIE_INITIAL_COOKIE = 0x6C697551;   // "Quil"
/** The text the body of SUP_IOCTL_COOKIE carries, compared over all 16 bytes. */
inline constexpr char SUPCOOKIE_MAGIC[16] = "Quil ring0 door";
static_assert(sizeof(SUPCOOKIE_MAGIC) == 16);
/** The cookies the driver hands out; every later request header carries both. */
inline constexpr uint32_t SUPDRV_DEVICE_COOKIE = 0x76697244;       // "Driv"
inline constexpr uint32_t SUPDRV_SESSION_COOKIE = 0x73736553;      // "Sess"

/** The number of entries of the driver's exported function table. */
inline constexpr uint32_t SUPDRV_FUNCTION_COUNT = 227;

/** (fFlags AND SUPIOCTLHDR_FLAGS_MASK) must equal SUPIOCTLHDR_FLAGS_MAGIC. */
inline constexpr uint32_t SUPIOCTLHDR_FLAGS_MASK = 0xFF0000FF;
inline constexpr uint32_t SUPIOCTLHDR_FLAGS_MAGIC = 0x42000042;

/** Buffered request of function fn: METHOD_BUFFERED, FILE_WRITE_ACCESS on device type 0x22. */
constexpr uint32_t SUP_CTL_CODE(uint32_t fn) noexcept
{
    return (0x22u << 16) | (2u << 14) | ((fn | 128u) << 2);
}
/** Fast request of operation op (0 to 2): METHOD_NEITHER, no buffers. */
constexpr uint32_t SUP_CTL_CODE_FAST(uint32_t op) noexcept
{
    return (0x22u << 16) | (2u << 14) | (((64u + op) | 128u) << 2) | 3u;
}

inline constexpr uint32_t SUP_IOCTL_COOKIE = SUP_CTL_CODE(1);
inline constexpr uint32_t SUP_IOCTL_QUERY_FUNCS = SUP_CTL_CODE(2);
inline constexpr uint32_t SUP_IOCTL_LDR_OPEN = SUP_CTL_CODE(3);
inline constexpr uint32_t SUP_IOCTL_LDR_LOAD = SUP_CTL_CODE(4);
inline constexpr uint32_t SUP_IOCTL_LDR_FREE = SUP_CTL_CODE(5);
inline constexpr uint32_t SUP_IOCTL_LDR_GET_SYMBOL = SUP_CTL_CODE(6);
inline constexpr uint32_t SUP_IOCTL_CALL_VMMR0 = SUP_CTL_CODE(7);
inline constexpr uint32_t SUP_IOCTL_LOW_ALLOC = SUP_CTL_CODE(8);
inline constexpr uint32_t SUP_IOCTL_LOW_FREE = SUP_CTL_CODE(9);
inline constexpr uint32_t SUP_IOCTL_PAGE_ALLOC_EX = SUP_CTL_CODE(10);
inline constexpr uint32_t SUP_IOCTL_PAGE_MAP_KERNEL = SUP_CTL_CODE(11);
inline constexpr uint32_t SUP_IOCTL_PAGE_PROTECT = SUP_CTL_CODE(12);
inline constexpr uint32_t SUP_IOCTL_PAGE_FREE = SUP_CTL_CODE(13);
inline constexpr uint32_t SUP_IOCTL_PAGE_LOCK = SUP_CTL_CODE(14);
inline constexpr uint32_t SUP_IOCTL_PAGE_UNLOCK = SUP_CTL_CODE(15);
inline constexpr uint32_t SUP_IOCTL_CONT_ALLOC = SUP_CTL_CODE(16);
inline constexpr uint32_t SUP_IOCTL_CONT_FREE = SUP_CTL_CODE(17);
inline constexpr uint32_t SUP_IOCTL_GET_PAGING_MODE = SUP_CTL_CODE(18);
inline constexpr uint32_t SUP_IOCTL_SET_VM_FOR_FAST = SUP_CTL_CODE(19);
inline constexpr uint32_t SUP_IOCTL_GIP_MAP = SUP_CTL_CODE(20);
inline constexpr uint32_t SUP_IOCTL_GIP_UNMAP = SUP_CTL_CODE(21);
inline constexpr uint32_t SUP_IOCTL_CALL_SERVICE = SUP_CTL_CODE(22);
inline constexpr uint32_t SUP_IOCTL_LOGGER_SETTINGS = SUP_CTL_CODE(23);
inline constexpr uint32_t SUP_IOCTL_SEM_OP2 = SUP_CTL_CODE(24);
inline constexpr uint32_t SUP_IOCTL_SEM_OP3 = SUP_CTL_CODE(25);
inline constexpr uint32_t SUP_IOCTL_VT_CAPS = SUP_CTL_CODE(26);
inline constexpr uint32_t SUP_IOCTL_CALL_VMMR0_BIG = SUP_CTL_CODE(27);
inline constexpr uint32_t SUP_IOCTL_FAST_DO_RAW_RUN = SUP_CTL_CODE_FAST(0);
inline constexpr uint32_t SUP_IOCTL_FAST_DO_HWACC_RUN = SUP_CTL_CODE_FAST(1);
inline constexpr uint32_t SUP_IOCTL_FAST_DO_NOP = SUP_CTL_CODE_FAST(2);
static_assert(SUP_IOCTL_COOKIE == 0x228204 && SUP_IOCTL_CALL_VMMR0_BIG == 0x22826C);
static_assert(SUP_IOCTL_FAST_DO_RAW_RUN == 0x228303 && SUP_IOCTL_FAST_DO_NOP == 0x22830B);

/** The header that starts every buffered request; the output overlays the input. */
struct SUPIOCTLHDR
{
    uint32_t u32Cookie;
    uint32_t u32SessionCookie;
    uint32_t cbIn;
    uint32_t cbOut;
    uint32_t fFlags;
    int32_t rc;
};
static_assert(sizeof(SUPIOCTLHDR) == 24);

/** SUP_IOCTL_COOKIE: 48 bytes in, 56 out. */
struct SUPCOOKIE
{
    SUPIOCTLHDR Hdr;
    union
    {
        struct
        {
            char szMagic[16];
            uint32_t u32ReqVersion;
            uint32_t u32MinVersion;
        } In;
        struct
        {
            uint32_t u32Cookie;
            uint32_t u32SessionCookie;
            uint32_t u32SessionVersion;
            uint32_t u32DriverVersion;
            uint32_t cFunctions;
            uint32_t u32Padding;
            uint64_t pSession;
        } Out;
    } u;
};
static_assert(sizeof(SUPCOOKIE) == 56);
inline constexpr uint32_t SUP_IOCTL_COOKIE_SIZE_IN = 48;
inline constexpr uint32_t SUP_IOCTL_COOKIE_SIZE_OUT = 56;

/** A request header filled in for sending: cookies, both sizes and the flag magic. */
inline void SUPIoctlHdrInit(SUPIOCTLHDR &hdr, uint32_t u32Cookie, uint32_t u32SessionCookie, uint32_t cbIn,
                            uint32_t cbOut) noexcept
{
    hdr.u32Cookie = u32Cookie;
    hdr.u32SessionCookie = u32SessionCookie;
    hdr.cbIn = cbIn;
    hdr.cbOut = cbOut;
    hdr.fFlags = SUPIOCTLHDR_FLAGS_MAGIC;
    hdr.rc = -1;   // VERR_GENERAL_FAILURE until the driver answers
}

/** A request whose body is one address (LOW_FREE, PAGE_FREE, CONT_FREE, PAGE_UNLOCK): 32 in, 24 out. */
struct SUPFREEADDR
{
    SUPIOCTLHDR Hdr;
    uint64_t uAddr;
};
static_assert(sizeof(SUPFREEADDR) == 32);

/** SUP_IOCTL_LOW_ALLOC: 28 in, 40 + 8 x cPages out. */
struct SUPLOWALLOC
{
    SUPIOCTLHDR Hdr;
    union
    {
        struct
        {
            uint32_t cPages;
        } In;
        struct
        {
            uint64_t pvR3;
            uint64_t pvR0;
            uint64_t aPages[1];   ///< cPages of them
        } Out;
    } u;
};
inline constexpr uint32_t SUP_IOCTL_LOW_ALLOC_SIZE_IN = 28;
constexpr uint64_t SUP_IOCTL_LOW_ALLOC_SIZE_OUT(uint32_t cPages) noexcept { return 40 + 8 * uint64_t(cPages); }

/** SUP_IOCTL_PAGE_ALLOC_EX: 32 in, 40 + 8 x cPages out. */
struct SUPPAGEALLOCEX
{
    SUPIOCTLHDR Hdr;
    union
    {
        struct
        {
            uint32_t cPages;
            uint8_t fKernelMapping;
            uint8_t fUserMapping;
            uint8_t fReserved0;
            uint8_t fReserved1;
        } In;
        struct
        {
            uint64_t pvR3;
            uint64_t pvR0;
            uint64_t aPages[1];
        } Out;
    } u;
};
inline constexpr uint32_t SUP_IOCTL_PAGE_ALLOC_EX_SIZE_IN = 32;
constexpr uint64_t SUP_IOCTL_PAGE_ALLOC_EX_SIZE_OUT(uint32_t cPages) noexcept { return 40 + 8 * uint64_t(cPages); }

/** SUP_IOCTL_CONT_ALLOC: 28 in, 48 out. */
struct SUPCONTALLOC
{
    SUPIOCTLHDR Hdr;
    union
    {
        struct
        {
            uint32_t cPages;
        } In;
        struct
        {
            uint64_t pvR0;
            uint64_t pvR3;
            uint64_t HCPhys;
        } Out;
    } u;
};
static_assert(sizeof(SUPCONTALLOC) == 48);

/** SUP_IOCTL_PAGE_LOCK: 40 in, 24 + 8 x cPages out (the page addresses start at 24). */
struct SUPPAGELOCK
{
    SUPIOCTLHDR Hdr;
    union
    {
        struct
        {
            uint64_t pvR3;
            uint32_t cPages;
        } In;
        struct
        {
            uint64_t aPages[1];
        } Out;
    } u;
};
inline constexpr uint32_t SUP_IOCTL_PAGE_LOCK_SIZE_IN = 40;
constexpr uint64_t SUP_IOCTL_PAGE_LOCK_SIZE_OUT(uint32_t cPages) noexcept { return 24 + 8 * uint64_t(cPages); }

/** SUP_IOCTL_PAGE_MAP_KERNEL: 48 in and out. */
struct SUPPAGEMAPKERNEL
{
    SUPIOCTLHDR Hdr;
    union
    {
        struct
        {
            uint64_t pvR3;
            uint32_t offSub;
            uint32_t cbSub;
            uint32_t fFlags;
        } In;
        struct
        {
            uint64_t pvR0;
        } Out;
    } u;
};
static_assert(sizeof(SUPPAGEMAPKERNEL) == 48);

/** SUP_IOCTL_PAGE_PROTECT: 56 in and out. */
struct SUPPAGEPROTECT
{
    SUPIOCTLHDR Hdr;
    struct
    {
        uint64_t pvR3;
        uint64_t pvR0;
        uint32_t offSub;
        uint32_t cbSub;
        uint32_t fProt;
    } In;
};
static_assert(sizeof(SUPPAGEPROTECT) == 56);

/** SUP_IOCTL_GET_PAGING_MODE and SUP_IOCTL_VT_CAPS: 24 in, 28 out. */
struct SUPU32OUT
{
    SUPIOCTLHDR Hdr;
    uint32_t u32;
};

/** Host paging modes. */
enum SUPPAGINGMODE : uint32_t
{
    SUPPAGINGMODE_INVALID = 0,
    SUPPAGINGMODE_32_BIT,
    SUPPAGINGMODE_32_BIT_GLOBAL,
    SUPPAGINGMODE_PAE,
    SUPPAGINGMODE_PAE_GLOBAL,
    SUPPAGINGMODE_PAE_NX,
    SUPPAGINGMODE_PAE_GLOBAL_NX,
    SUPPAGINGMODE_AMD64,
    SUPPAGINGMODE_AMD64_GLOBAL,
    SUPPAGINGMODE_AMD64_NX,
    SUPPAGINGMODE_AMD64_GLOBAL_NX,
};

inline constexpr uint32_t SUPVT_CAPS_AMDV = 1;
inline constexpr uint32_t SUPVT_CAPS_VTX = 2;
inline constexpr uint32_t SUPVT_CAPS_NESTED_PAGING = 4;

/** SUP_IOCTL_SEM_OP2: 48 in, 24 out. */
struct SUPSEMOP2
{
    SUPIOCTLHDR Hdr;
    struct
    {
        uint32_t uType;
        uint32_t hSem;
        uint32_t uOp;
        uint32_t uReserved;
        uint64_t uArg;   ///< milliseconds (low half) or nanoseconds
    } In;
};
static_assert(sizeof(SUPSEMOP2) == 48);

/** SUP_IOCTL_SEM_OP3: 48 in and out. */
struct SUPSEMOP3
{
    SUPIOCTLHDR Hdr;
    union
    {
        struct
        {
            uint32_t uType;
            uint32_t hSem;
            uint32_t uOp;
            uint32_t u32Reserved;
            uint64_t u64Reserved;
        } In;
        struct
        {
            uint32_t hSem;        ///< or the resolution in nanoseconds
        } Out;
    } u;
};
static_assert(sizeof(SUPSEMOP3) == 48);

inline constexpr uint32_t SUP_SEMKIND_EVENT = 0;
inline constexpr uint32_t SUP_SEMKIND_EVENT_MULTI = 1;
inline constexpr uint32_t SUP_SEMOP_WAIT_MS = 0;
inline constexpr uint32_t SUP_SEMOP_WAIT_NS_ABS = 1;
inline constexpr uint32_t SUP_SEMOP_WAIT_NS_REL = 2;
inline constexpr uint32_t SUP_SEMOP_SIGNAL = 3;
inline constexpr uint32_t SUP_SEMOP_RESET = 4;
inline constexpr uint32_t SUP_SEMOP_CLOSE = 5;
inline constexpr uint32_t SUP_SEMOP3_CREATE = 0;
inline constexpr uint32_t SUP_SEMOP3_GET_RESOLUTION = 1;

/** SUP_IOCTL_GIP_MAP: the header in, 48 out. SUP_IOCTL_GIP_UNMAP is the header alone. */
struct SUPGIPMAP
{
    SUPIOCTLHDR Hdr;
    struct
    {
        uint64_t gipPhysAddr;    ///< all ones on failure
        uint64_t gipUserAddr;    ///< the caller's read-only view
        uint64_t gipKernelAddr;  ///< written on success only
    } Out;
};
static_assert(sizeof(SUPGIPMAP) == 48);

/** SUP_IOCTL_CALL_SERVICE: 64 in and out, or 64 + the packet. */
struct SUPCALLSERVICE
{
    SUPIOCTLHDR Hdr;
    char szName[28];
    uint32_t uOperation;
    uint64_t u64Arg;
};
static_assert(sizeof(SUPCALLSERVICE) == 64);
inline constexpr uint32_t SUPR0SERVICEREQHDR_MAGIC = 0x19640416;

/** The header of the request packets of CALL_SERVICE and CALL_VMMR0. */
struct SUPREQPACKETHDR
{
    uint32_t u32Magic;
    uint32_t cbReq;   ///< the whole packet, these 8 bytes included
};

/** SUP_IOCTL_LOGGER_SETTINGS: 44 + the string table in, 24 out. */
struct SUPLOGGERSETTINGS
{
    SUPIOCTLHDR Hdr;
    uint32_t fWhich;
    uint32_t fWhat;
    uint32_t offFlags;
    uint32_t offGroups;
    uint32_t offDestination;
    char szStrings[1];
};
inline constexpr uint32_t SUPLOGGERSETTINGS_WHICH_DEBUG = 0;
inline constexpr uint32_t SUPLOGGERSETTINGS_WHICH_RELEASE = 1;
inline constexpr uint32_t SUPLOGGERSETTINGS_WHAT_SETTINGS = 0;
inline constexpr uint32_t SUPLOGGERSETTINGS_WHAT_CREATE = 1;
inline constexpr uint32_t SUPLOGGERSETTINGS_WHAT_DESTROY = 2;

/** One entry of the exported function table: zero-terminated name and value. */
struct SUPFUNC
{
    char szName[32];
    uint64_t pfn;
};
static_assert(sizeof(SUPFUNC) == 40);

/** SUP_IOCTL_QUERY_FUNCS: 24 in, 32 + 227 x 40 = 9112 out. */
struct SUPQUERYFUNCS
{
    SUPIOCTLHDR Hdr;
    uint32_t cFunctions;
    uint32_t u32Padding;
    SUPFUNC aFunctions[SUPDRV_FUNCTION_COUNT];
};
static_assert(sizeof(SUPQUERYFUNCS) == 9112);

/** SUP_IOCTL_LDR_OPEN: 328 in, 40 out. */
struct SUPLDROPEN
{
    SUPIOCTLHDR Hdr;
    union
    {
        struct
        {
            uint32_t cbImageWithTabs;
            uint32_t cbImageBits;
            char szName[32];
            char szFilename[260];
        } In;
        struct
        {
            uint64_t pvImageBase;
            uint8_t fNeedsLoading;
            uint8_t fNativeLoader;
        } Out;
    } u;
};
static_assert(sizeof(SUPLDROPEN) == 328);

inline constexpr uint32_t SUPIMAGE_ENTRY_NOTHING = 0;
inline constexpr uint32_t SUPIMAGE_ENTRY_VMMR0 = 1;
inline constexpr uint32_t SUPIMAGE_ENTRY_SERVICE = 2;

/** One symbol of a load request: name offset in the string table, offset from the image. */
struct SUPLDRSYM
{
    uint32_t offName;
    uint32_t offSymbol;
};

/** SUP_IOCTL_LDR_LOAD: 108 + cbImageWithTabs in, 24 out. */
struct SUPLDRLOAD
{
    SUPIOCTLHDR Hdr;
    uint64_t pfnModuleInit;
    uint64_t pfnModuleTerm;
    uint64_t auEntries[4];   ///< VMMR0: image, internal, fast, extended entry; service: handler, 0, 0, 0
    uint64_t pvImageBase;
    uint32_t eEPType;
    uint32_t cbImageBits;
    uint32_t offSymbols;
    uint32_t cSymbols;
    uint32_t offStrTab;
    uint32_t cbStrTab;
    uint32_t cbImageWithTabs;
    uint8_t abImage[4];      ///< cbImageWithTabs bytes: the bits, then the tables
};
inline constexpr uint32_t SUP_IOCTL_LDR_LOAD_SIZE_HDR = 108;
constexpr uint64_t SUP_IOCTL_LDR_LOAD_SIZE_IN(uint32_t cbImageWithTabs) noexcept
{
    return SUP_IOCTL_LDR_LOAD_SIZE_HDR + uint64_t(cbImageWithTabs);
}
static_assert(sizeof(SUPLDRLOAD) == 112);

/** SUP_IOCTL_LDR_FREE: 32 in, 24 out. */
using SUPLDRFREE = SUPFREEADDR;

/** SUP_IOCTL_LDR_GET_SYMBOL: 96 in, 32 out. */
struct SUPLDRGETSYMBOL
{
    SUPIOCTLHDR Hdr;
    union
    {
        struct
        {
            uint64_t pvImageBase;
            char szSymbol[64];
        } In;
        struct
        {
            uint64_t pvSymbol;
        } Out;
    } u;
};
static_assert(sizeof(SUPLDRGETSYMBOL) == 96);

/** SUP_IOCTL_SET_VM_FOR_FAST: 32 in, 24 out. */
using SUPSETVMFORFAST = SUPFREEADDR;

/** SUP_IOCTL_CALL_VMMR0 and _BIG: 48 in and out, or 48 + a packet. */
struct SUPCALLVMMR0
{
    SUPIOCTLHDR Hdr;
    uint64_t pVMR0;
    uint32_t idCpu;
    uint32_t uOperation;
    uint64_t u64Arg;
};
static_assert(sizeof(SUPCALLVMMR0) == 48);
inline constexpr uint32_t SUPVMMR0REQHDR_MAGIC = 0x19730211;

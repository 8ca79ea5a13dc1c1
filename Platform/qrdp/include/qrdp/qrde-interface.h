// The binary interface between the console and a remote display server module: the module's
// entry "QRDECreateServer", the callback table the console hands it (three versions), the
// entry-point table the module returns, the records both sides pass, and the optional "IMAGE"
// interface. Plain C layouts: the module may be built apart from the console.
#pragma once

#include <cstddef>
#include <cstdint>

/** The server handle a module returns; 0 means none. */
using HQRDESERVER = uint64_t;
/** An image handle of the "IMAGE" interface; 0 means none. */
using HQRDEIMAGE = uint64_t;

/** The header of every table that crosses the boundary: version, then size in bytes. */
struct QRDEINTERFACEHDR
{
    uint64_t u64Version;
    uint64_t u64Size;
};

/** A rectangle as left, top, right, bottom (right and bottom exclusive). */
struct QRDERECT
{
    int32_t xLeft;
    int32_t yTop;
    int32_t xRight;
    int32_t yBottom;
};

/** What FramebufferQuery fills. */
struct QRDEFRAMEBUFFERINFO
{
    const uint8_t *pu8Bits;
    int32_t xOrigin;
    int32_t yOrigin;
    uint32_t cWidth;
    uint32_t cHeight;
    uint32_t cBitsPerPixel;
    uint32_t cbLine;
};

/** Input records of the Input callback. */
enum : int
{
    QRDE_INPUT_SCANCODE = 0,  ///< u32 scancode
    QRDE_INPUT_POINT = 1,     ///< QRDEINPUTPOINT
    QRDE_INPUT_CAD = 2,       ///< no record
    QRDE_INPUT_RESET = 3,     ///< no record
    QRDE_INPUT_SYNCH = 4,     ///< u32 lock-key flags
};
struct QRDEINPUTPOINT
{
    int32_t x;
    int32_t y;
    uint32_t uButtons;
};
inline constexpr uint32_t QRDE_INPUT_POINT_BUTTON1 = 0x01;
inline constexpr uint32_t QRDE_INPUT_POINT_BUTTON2 = 0x02;
inline constexpr uint32_t QRDE_INPUT_POINT_BUTTON3 = 0x04;
inline constexpr uint32_t QRDE_INPUT_POINT_WHEEL_UP = 0x08;
inline constexpr uint32_t QRDE_INPUT_POINT_WHEEL_DOWN = 0x10;
inline constexpr uint32_t QRDE_INPUT_SYNCH_SCROLL = 0x01;
inline constexpr uint32_t QRDE_INPUT_SYNCH_NUMLOCK = 0x02;
inline constexpr uint32_t QRDE_INPUT_SYNCH_CAPITAL = 0x04;

/** Property numbers of QueryProperty. */
enum : uint32_t
{
    QRDE_QP_NETWORK_PORT = 1,
    QRDE_QP_NETWORK_ADDRESS = 2,
    QRDE_QP_NUMBER_MONITORS = 3,
    QRDE_QP_NETWORK_PORT_RANGE = 4,
    QRDE_QP_VIDEO_CHANNEL = 5,
    QRDE_QP_VIDEO_CHANNEL_QUALITY = 6,
    QRDE_QP_POINTER_FLASH = 7,
    QRDE_QP_FEATURE = 8,
    QRDE_SP_NETWORK_BIND_PORT = 0x1001,
};

/** Statistics indexes of QueryInfo. */
enum : uint32_t
{
    QRDE_QI_ACTIVE = 0,
    QRDE_QI_NUMBER_OF_CLIENTS = 1,
    QRDE_QI_BEGIN_TIME = 2,
    QRDE_QI_END_TIME = 3,
    QRDE_QI_BYTES_SENT = 4,
    QRDE_QI_BYTES_SENT_TOTAL = 5,
    QRDE_QI_BYTES_RECEIVED = 6,
    QRDE_QI_BYTES_RECEIVED_TOTAL = 7,
    QRDE_QI_USER = 8,
    QRDE_QI_DOMAIN = 9,
    QRDE_QI_CLIENT_NAME = 10,
    QRDE_QI_CLIENT_IP = 11,
    QRDE_QI_CLIENT_VERSION = 12,
    QRDE_QI_ENCRYPTION_STYLE = 13,
    QRDE_QI_PORT = 14,
};

/** What Intercept asks for. */
enum : uint32_t
{
    QRDE_CLIENT_INTERCEPT_AUDIO = 0x1,
    QRDE_CLIENT_INTERCEPT_USB = 0x2,
    QRDE_CLIENT_INTERCEPT_CLIPBOARD = 0x4,
    QRDE_CLIENT_INTERCEPT_AUDIO_INPUT = 0x8,
};

/** Clipboard functions: the module's requests to the console, the console's to the module. */
enum : uint32_t
{
    QRDE_CLIPBOARD_FUNCTION_FORMAT_ANNOUNCE = 0,
    QRDE_CLIPBOARD_FUNCTION_DATA_READ = 1,
    QRDE_CLIPBOARD_REQUEST_ANNOUNCE = 0,
    QRDE_CLIPBOARD_REQUEST_READ = 1,
    QRDE_CLIPBOARD_REQUEST_WRITE = 2,
};

/** Audio input events of the AudioIn callback. */
enum : uint32_t
{
    QRDE_AUDIOIN_BEGIN = 1,
    QRDE_AUDIOIN_DATA = 2,
    QRDE_AUDIOIN_END = 3,
};

/**
 * The audio input format word: bits 0-15 rate in Hz, 16-19 channels, 20-27 bits per sample,
 * bit 28 set for unsigned samples.
 */
constexpr uint32_t qrdeAudioInFormat(uint32_t uHz, uint32_t cChannels, uint32_t cBits, bool fUnsigned)
{
    return (uHz & 0xFFFF) | ((cChannels & 0xF) << 16) | ((cBits & 0xFF) << 20) | (fUnsigned ? 1u << 28 : 0u);
}
constexpr uint32_t qrdeAudioInRate(uint32_t u) { return u & 0xFFFF; }
constexpr uint32_t qrdeAudioInChannels(uint32_t u) { return (u >> 16) & 0xF; }
constexpr uint32_t qrdeAudioInBits(uint32_t u) { return (u >> 20) & 0xFF; }
constexpr bool qrdeAudioInUnsigned(uint32_t u) { return (u >> 28) & 1; }

/** The colour pointer record of SetColorPointer (3212 bytes, rows bottom-up). */
#pragma pack(push, 1)
struct QRDECOLORPOINTER
{
    uint16_t u16HotX;
    uint16_t u16HotY;
    uint16_t u16Width;
    uint16_t u16Height;
    uint16_t u16MaskLen;
    uint16_t u16DataLen;
    uint8_t au8Mask[128];
    uint8_t au8Data[3072];
};
#pragma pack(pop)
static_assert(sizeof(QRDECOLORPOINTER) == 3212);

/** The callbacks; every one gets the context given at creation first. */
struct QRDECALLBACKS
{
    QRDEINTERFACEHDR header;
    int (*QueryProperty)(void *pvCallback, uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut);
    int (*ClientLogon)(void *pvCallback, uint32_t u32ClientId, const char *pszUser, const char *pszPassword,
                       const char *pszDomain);
    void (*ClientConnect)(void *pvCallback, uint32_t u32ClientId);
    void (*ClientDisconnect)(void *pvCallback, uint32_t u32ClientId, uint32_t fu32Intercepted);
    int (*Intercept)(void *pvCallback, uint32_t u32ClientId, uint32_t fu32Intercept, void **ppvIntercept);
    int (*USB)(void *pvCallback, void *pvIntercept, uint32_t u32ClientId, uint8_t u8Code, const void *pvRet,
               uint32_t cbRet);
    int (*Clipboard)(void *pvCallback, uint32_t u32ClientId, uint32_t u32Function, uint32_t u32Format,
                     const void *pvData, uint32_t cbData);
    bool (*FramebufferQuery)(void *pvCallback, unsigned uScreenId, QRDEFRAMEBUFFERINFO *pInfo);
    void (*FramebufferLock)(void *pvCallback, unsigned uScreenId);
    void (*FramebufferUnlock)(void *pvCallback, unsigned uScreenId);
    void (*Input)(void *pvCallback, int type, const void *pvInput, unsigned cbInput);
    void (*VideoModeHint)(void *pvCallback, unsigned cWidth, unsigned cHeight, unsigned cBitsPerPixel,
                          unsigned uScreenId);
    /** Version 3 and later. */
    void (*AudioIn)(void *pvCallback, void *pvCtx, uint32_t u32ClientId, uint32_t u32Event, const void *pvData,
                    uint32_t cbData);
};
inline constexpr uint64_t QRDE_CALLBACKS_SIZE_V1 = offsetof(QRDECALLBACKS, AudioIn);
inline constexpr uint64_t QRDE_CALLBACKS_SIZE_V3 = sizeof(QRDECALLBACKS);
static_assert(QRDE_CALLBACKS_SIZE_V1 == 112 && QRDE_CALLBACKS_SIZE_V3 == 120);

/** The "IMAGE" interface (version 1, 72 bytes), filled by the module. */
struct QRDEIMAGEINTERFACE
{
    QRDEINTERFACEHDR header;
    int (*ImageHandleCreate)(HQRDESERVER hServer, HQRDEIMAGE *phImage, void *pvUser, uint32_t u32ScreenId,
                             uint32_t fu32Flags, const QRDERECT *pRect, const char *pszFormatId, const void *pvFormat,
                             uint32_t cbFormat, uint32_t *pu32CompletionFlags);
    void (*ImageHandleClose)(HQRDEIMAGE hImage);
    void (*ImageRegionSet)(HQRDEIMAGE hImage, uint32_t cRects, const QRDERECT *paRects);
    int (*ImageGeometrySet)(HQRDEIMAGE hImage, const QRDERECT *pRect);
    int (*ImagePropertySet)(HQRDEIMAGE hImage, const char *pszName, const char *pszValue);
    int (*ImagePropertyQuery)(HQRDEIMAGE hImage, const char *pszName, char *pszValue, uint32_t cbValueIn,
                              uint32_t *pcbValueOut);
    void (*ImageUpdate)(HQRDEIMAGE hImage, int32_t xTarget, int32_t yTarget, uint32_t cxTarget, uint32_t cyTarget,
                        const void *pvImageData, uint32_t cbImageData);
};
static_assert(sizeof(QRDEIMAGEINTERFACE) == 72);

/** The console's callbacks of the "IMAGE" interface (version 1, 24 bytes). */
struct QRDEIMAGECALLBACKS
{
    QRDEINTERFACEHDR header;
    int (*ImageNotify)(void *pvContext, void *pvUser, HQRDEIMAGE hImage, uint32_t u32Id, void *pvData,
                       uint32_t cbData);
};
static_assert(sizeof(QRDEIMAGECALLBACKS) == 24);
inline constexpr uint32_t QRDE_IMAGE_NOTIFY_HANDLE_CREATE = 1;
/** Image creation flags the console uses, and the completion flag "not yet created". */
inline constexpr uint32_t QRDE_IMAGE_F_CREATE_FLAGS = 5;
inline constexpr uint32_t QRDE_IMAGE_F_COMPLETE_ASYNC = 1;
/** The format of the images the console creates: 32-bit BGRA bitmaps. */
inline constexpr char QRDE_IMAGE_FMT_BITMAP_BGRA8[] = "BITMAP_BGRA8.07bf4a6a-2b8d-4c6e-9a31-53d4e7c2f0b1";

/** The bitmap record of an image update (40 bytes). */
struct QRDEIMAGEBITMAP
{
    uint32_t cWidth;
    uint32_t cHeight;
    const void *pvData;
    uint32_t cbData;
    const void *pvScanLine0;
    int32_t iScanDelta;
};
static_assert(sizeof(QRDEIMAGEBITMAP) == 40);

/** The entry points a module returns; every entry takes the server handle first. */
struct QRDEENTRYPOINTS
{
    QRDEINTERFACEHDR header;
    void (*DestroyServer)(HQRDESERVER hServer);
    int (*EnableConnections)(HQRDESERVER hServer, bool fEnable);
    void (*DisconnectClient)(HQRDESERVER hServer, uint32_t u32ClientId, bool fReconnect);
    void (*ResizeDisplay)(HQRDESERVER hServer, unsigned uScreenId);
    void (*UpdateDisplay)(HQRDESERVER hServer, unsigned uScreenId, void *pvUpdate, uint32_t cbUpdate);
    void (*SetColorPointer)(HQRDESERVER hServer, void *pvPointer);
    void (*HidePointer)(HQRDESERVER hServer);
    void (*SendAudioSamples)(HQRDESERVER hServer, const void *pvSamples, uint32_t cSamples, uint32_t u32Format);
    void (*SetAudioVolume)(HQRDESERVER hServer, uint16_t u16Left, uint16_t u16Right);
    void (*SendUSBRequest)(HQRDESERVER hServer, uint32_t u32ClientId, void *pvParms, uint32_t cbParms);
    void (*ClipboardRequest)(HQRDESERVER hServer, uint32_t u32Function, uint32_t u32Format, void *pvData,
                             uint32_t cbData, uint32_t *pcbActualRead);
    void (*QueryInfo)(HQRDESERVER hServer, uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut);
    /** Version 3 and later. */
    void (*RedirectClient)(HQRDESERVER hServer, uint32_t u32ClientId, const char *pszServer, const char *pszUser,
                           const char *pszDomain, const char *pszPassword, uint32_t u32SessionId,
                           const char *pszCookie);
    int (*AudioInOpen)(HQRDESERVER hServer, void *pvCtx, uint32_t u32ClientId, uint32_t u32AudioFormat,
                       uint32_t u32SamplesPerBlock);
    void (*AudioInClose)(HQRDESERVER hServer, uint32_t u32ClientId);
    /** Version 4. */
    int (*GetInterface)(HQRDESERVER hServer, const char *pszId, QRDEINTERFACEHDR *pInterface,
                        const QRDEINTERFACEHDR *pCallbacks, void *pvContext);
};
inline constexpr uint64_t QRDE_ENTRY_POINTS_SIZE_V1 = offsetof(QRDEENTRYPOINTS, RedirectClient);
inline constexpr uint64_t QRDE_ENTRY_POINTS_SIZE_V3 = offsetof(QRDEENTRYPOINTS, GetInterface);
inline constexpr uint64_t QRDE_ENTRY_POINTS_SIZE_V4 = sizeof(QRDEENTRYPOINTS);

/**
 * The module's one export. The module answers VERR_VERSION_MISMATCH for a callback version it
 * does not speak; on success *ppEntryPoints points at the module's own table (valid while the
 * module is loaded) and *phServer holds the new server.
 */
using PFNQRDECREATESERVER = int (*)(const QRDEINTERFACEHDR *pCallbacks, void *pvCallback,
                                    QRDEINTERFACEHDR **ppEntryPoints, HQRDESERVER *phServer);
inline constexpr char QRDE_CREATE_SERVER_NAME[] = "QRDECreateServer";

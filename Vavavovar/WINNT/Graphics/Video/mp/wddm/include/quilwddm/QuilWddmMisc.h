// Small services of the miniport: handle tables, the page bitmap, the adapter's registry keys
// (driver key, video key name, display settings and desktop positions), the 2 ms polling wait
// and the system-thread starter.
#pragma once

#include <nt/ke.h>
#include <nt/rtl.h>

#include <cstdint>

struct QuilMpDevExt;

/** Maps handles (index + 1; 0 names nothing) to objects. */
struct QuilWddmHTable
{
    uint32_t cData;
    uint32_t iNext2Search;
    uint32_t cSize;
    void **paData;
};

struct QuilWddmHTableIterator
{
    QuilWddmHTable *pTbl;
    int32_t iCur;
    uint32_t cLeft;
};

NTSTATUS quilWddmHTableCreate(QuilWddmHTable *pTbl, uint32_t cSize) noexcept;
void quilWddmHTableDestroy(QuilWddmHTable *pTbl) noexcept;
NTSTATUS quilWddmHTableGrow(QuilWddmHTable *pTbl, uint32_t cNewSize) noexcept;
uint32_t quilWddmHTablePut(QuilWddmHTable *pTbl, void *pvData) noexcept;
void *quilWddmHTableGet(QuilWddmHTable *pTbl, uint32_t hHandle) noexcept;
void *quilWddmHTableRemove(QuilWddmHTable *pTbl, uint32_t hHandle) noexcept;
void quilWddmHTableIterInit(QuilWddmHTableIterator *pIter, QuilWddmHTable *pTbl) noexcept;
void *quilWddmHTableIterNext(QuilWddmHTableIterator *pIter, uint32_t *phHandle) noexcept;
void *quilWddmHTableIterRemoveCurrent(QuilWddmHTableIterator *pIter) noexcept;

/** A bitmap of pages. */
struct QuilWddmBitmap
{
    RTL_BITMAP Bitmap;
    uint32_t cBits;
    uint32_t cBitsInUse;    ///< runs in use
};

NTSTATUS quilWddmBitmapCreate(QuilWddmBitmap *pBitmap, uint32_t cBits) noexcept;
/** The first index of count clear bits, set now; -1 when there is no such run. */
int32_t quilWddmBitmapAlloc(QuilWddmBitmap *pBitmap, uint32_t cBits) noexcept;
void quilWddmBitmapFree(QuilWddmBitmap *pBitmap, uint32_t iBit, uint32_t cBits) noexcept;
void quilWddmBitmapDestroy(QuilWddmBitmap *pBitmap) noexcept;

// The registry.
/** The class key every driver key name follows, 114 bytes without the terminator. */
inline constexpr char16_t QUILWDDM_REG_DRVKEY_PREFIX[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";
inline constexpr char16_t QUILWDDM_REG_VIDEO_KEY[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\";
inline constexpr char16_t QUILWDDM_REG_DISPLAYSETTINGS_PREFIX_VISTA[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Control\\VIDEO\\";
inline constexpr char16_t QUILWDDM_REG_DISPLAYSETTINGS_PREFIX[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Hardware Profiles\\UnitedVideo\\CONTROL\\VIDEO\\";
inline constexpr char16_t QUILWDDM_REG_SERVICE_NAME[] = u"QuilVideoWddm";
inline constexpr uint32_t QUILWDDM_VERSION_CLASS_VISTA = 4;

NTSTATUS quilWddmRegQueryDrvKeyName(QuilMpDevExt *pDevExt, ULONG cbBuf, PWCHAR pBuf, PULONG pcbResult) noexcept;
NTSTATUS quilWddmRegOpenKey(PHANDLE phKey, PCWSTR pwszPath, ACCESS_MASK fAccess) noexcept;
NTSTATUS quilWddmRegQueryDword(HANDLE hKey, PCWSTR pwszName, uint32_t *pu32) noexcept;
NTSTATUS quilWddmRegSetDword(HANDLE hKey, PCWSTR pwszName, uint32_t u32) noexcept;
uint32_t quilWddmRegOpenDrvKey(QuilMpDevExt *pDevExt, PHANDLE phKey) noexcept;
uint32_t quilWddmRegCloseKey(HANDLE hKey) noexcept;
uint32_t quilWddmRegQueryDwordNull(HANDLE hKey, PCWSTR pwszName, uint32_t *pu32) noexcept;
uint32_t quilWddmRegSetDwordNull(HANDLE hKey, PCWSTR pwszName, uint32_t u32) noexcept;
NTSTATUS quilWddmRegFindVideoKeyName(ULONG cbBuf, PWCHAR pBuf, PULONG pcbResult) noexcept;
PCWSTR quilWddmRegGetVideoKeyName(QuilMpDevExt *pDevExt) noexcept;
NTSTATUS quilWddmRegDisplaySettingsPath(QuilMpDevExt *pDevExt, uint32_t iDisplay, ULONG cbBuf, PWCHAR pBuf,
                                        PULONG pcbResult) noexcept;
NTSTATUS quilWddmRegOpenDisplaySettings(QuilMpDevExt *pDevExt, uint32_t iDisplay, PHANDLE phKey) noexcept;
NTSTATUS quilWddmRegGetRelativeX(HANDLE hKey, int32_t *px) noexcept;
NTSTATUS quilWddmRegGetRelativeY(HANDLE hKey, int32_t *py) noexcept;
NTSTATUS quilWddmRegGetDisplayPosition(QuilMpDevExt *pDevExt, uint32_t iDisplay, int32_t *px, int32_t *py) noexcept;

// Waits and threads.
/** Polls every 2 ms until *pu32 equals u32; the value it ended with. */
uint32_t KmWaitUntilEqual(volatile uint32_t *pu32, uint32_t u32) noexcept;
void quilWddmDelay2ms() noexcept;
NTSTATUS quilWddmCreateSystemThread(PKTHREAD *ppThread, PKSTART_ROUTINE pfnStart, void *pvContext) noexcept;

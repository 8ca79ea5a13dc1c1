// The filter manager: four singly linked lists, one per filter type, under one spin lock that
// is held only for walks and link changes. Entries are allocated before and freed after the
// lock, from memory that may be touched at raised interrupt level.
#include <usb/usbfilter-mgr.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/spinlock.h>

#include "usbfilter-internal.h"

namespace {

struct USBFLTMGRENTRY
{
    USBFILTERRECORD Filter;
    void *pvOwner;
    uint64_t uId;
    USBFLTMGRENTRY *pNext;
};

struct USBFLTMGRLIST
{
    USBFLTMGRENTRY *pHead;
    USBFLTMGRENTRY *pTail;
};

RTSPINLOCK g_hUsbFltMgrLock = NIL_RTSPINLOCK;
/** The lists of types 1 to 4, in the order they are consulted. */
USBFLTMGRLIST g_aUsbFltMgrLists[USBFILTER_TYPE_CAPTURE];

/** Holds the manager's lock with interrupts off for the scope's lifetime. */
class UsbFltMgrLock
{
public:
    UsbFltMgrLock() noexcept { RTSpinlockAcquireNoInts(g_hUsbFltMgrLock, &m_Tmp); }
    ~UsbFltMgrLock() { RTSpinlockReleaseNoInts(g_hUsbFltMgrLock, &m_Tmp); }
    UsbFltMgrLock(const UsbFltMgrLock &) = delete;
    UsbFltMgrLock &operator=(const UsbFltMgrLock &) = delete;

private:
    RTSPINLOCKTMP m_Tmp{};
};

/** Unlinks the entry that follows pPrev (the head when pPrev is null). */
void usbfltMgrUnlink(USBFLTMGRLIST &list, USBFLTMGRENTRY *pPrev, USBFLTMGRENTRY *pEntry) noexcept
{
    (pPrev ? pPrev->pNext : list.pHead) = pEntry->pNext;
    if (list.pTail == pEntry)
        list.pTail = pPrev;
    pEntry->pNext = nullptr;
}

/** Invalidates and frees a chain of unlinked entries; never under the lock. */
void usbfltMgrFreeChain(USBFLTMGRENTRY *pEntry) noexcept
{
    while (pEntry)
    {
        USBFLTMGRENTRY *pNext = pEntry->pNext;
        USBFilterInvalidate(&pEntry->Filter);
        pEntry->pvOwner = nullptr;
        pEntry->uId = 0;
        RTMemFree(pEntry);
        pEntry = pNext;
    }
}

} // namespace

int QuilUSBFilterInit() noexcept
{
    int rc = RTSpinlockCreate(&g_hUsbFltMgrLock);
    if (RT_SUCCESS(rc))
        for (USBFLTMGRLIST &list : g_aUsbFltMgrLists)
            list = USBFLTMGRLIST{};
    return rc;
}

void QuilUSBFilterTerm() noexcept
{
    RTSpinlockDestroy(g_hUsbFltMgrLock);
    g_hUsbFltMgrLock = NIL_RTSPINLOCK;
    for (USBFLTMGRLIST &list : g_aUsbFltMgrLists)
    {
        usbfltMgrFreeChain(list.pHead);
        list = USBFLTMGRLIST{};
    }
}

int QuilUSBFilterAdd(PCUSBFILTERRECORD pFilter, void *pvOwner, uint64_t *puId) noexcept
{
    int rc = USBFilterCheck(pFilter);
    if (RT_FAILURE(rc))
        return rc;
    if (!pvOwner)
        return VERR_INVALID_PARAMETER;
    if (!usbfltIsValidPtr(puId))
        return VERR_INVALID_POINTER;

    auto *pEntry = static_cast<USBFLTMGRENTRY *>(RTMemAllocTag(sizeof(USBFLTMGRENTRY), RTMEM_TAG_HERE));
    if (!pEntry)
        return VERR_NO_MEMORY;
    USBFilterClone(&pEntry->Filter, pFilter);
    pEntry->pvOwner = pvOwner;
    pEntry->uId = reinterpret_cast<uintptr_t>(pEntry);
    pEntry->pNext = nullptr;
    uint64_t const uId = pEntry->uId;           // the entry may be matched away once it is linked

    {
        UsbFltMgrLock lock;
        USBFLTMGRLIST &list = g_aUsbFltMgrLists[pEntry->Filter.type - 1];
        (list.pTail ? list.pTail->pNext : list.pHead) = pEntry;
        list.pTail = pEntry;
    }
    *puId = uId;
    return VINF_SUCCESS;
}

int QuilUSBFilterRemove(void *pvOwner, uint64_t uId) noexcept
{
    if (!pvOwner || !uId)
        return VERR_INVALID_PARAMETER;
    USBFLTMGRENTRY *pFound = nullptr;
    {
        UsbFltMgrLock lock;
        for (USBFLTMGRLIST &list : g_aUsbFltMgrLists)
        {
            USBFLTMGRENTRY *pPrev = nullptr;
            for (USBFLTMGRENTRY *p = list.pHead; p && !pFound; pPrev = p, p = p->pNext)
                if (p->uId == uId && p->pvOwner == pvOwner)
                {
                    usbfltMgrUnlink(list, pPrev, p);
                    pFound = p;
                }
            if (pFound)
                break;
        }
    }
    if (!pFound)
        return VERR_FILE_NOT_FOUND;
    usbfltMgrFreeChain(pFound);
    return VINF_SUCCESS;
}

void QuilUSBFilterRemoveOwner(void *pvOwner) noexcept
{
    USBFLTMGRENTRY *pGone = nullptr;
    {
        UsbFltMgrLock lock;
        for (USBFLTMGRLIST &list : g_aUsbFltMgrLists)
        {
            USBFLTMGRENTRY *pPrev = nullptr;
            for (USBFLTMGRENTRY *p = list.pHead; p;)
            {
                USBFLTMGRENTRY *pNext = p->pNext;
                if (p->pvOwner == pvOwner)
                {
                    usbfltMgrUnlink(list, pPrev, p);
                    p->pNext = pGone;
                    pGone = p;
                }
                else
                    pPrev = p;
                p = pNext;
            }
        }
    }
    usbfltMgrFreeChain(pGone);
}

void *QuilUSBFilterMatch(PCUSBFILTERRECORD pDevice, uint64_t *puId, bool fRemoveOneShot, bool *pfFilter,
                         bool *pfIsOneShot) noexcept
{
    // Every output is cleared first, so that no answer leaves one of them unset.
    *puId = 0;
    *pfFilter = false;
    *pfIsOneShot = false;
    if (RT_FAILURE(USBFilterCheck(pDevice)))
        return nullptr;

    void *pvOwner = nullptr;
    USBFLTMGRENTRY *pConsumed = nullptr;
    {
        UsbFltMgrLock lock;
        for (USBFLTMGRLIST &list : g_aUsbFltMgrLists)
        {
            USBFLTMGRENTRY *pPrev = nullptr;
            for (USBFLTMGRENTRY *p = list.pHead; p; pPrev = p, p = p->pNext)
            {
                if (!USBFilterMatch(&p->Filter, pDevice))
                    continue;
                uint32_t const uType = p->Filter.type;
                pvOwner = p->pvOwner;
                *puId = p->uId;
                *pfFilter = uType == USBFILTER_TYPE_ONESHOT_CAPTURE || uType == USBFILTER_TYPE_CAPTURE;
                *pfIsOneShot = uType == USBFILTER_TYPE_ONESHOT_IGNORE || uType == USBFILTER_TYPE_ONESHOT_CAPTURE;
                if (*pfIsOneShot && fRemoveOneShot)
                {
                    usbfltMgrUnlink(list, pPrev, p);
                    pConsumed = p;
                }
                break;
            }
            if (pvOwner)
                break;
        }
    }
    usbfltMgrFreeChain(pConsumed);
    return pvOwner;
}

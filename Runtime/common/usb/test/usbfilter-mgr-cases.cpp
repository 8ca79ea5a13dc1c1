// The filter manager's cases: which filter wins, one-shot removal, owners, and four threads
// working on the lists at once.
#include "usbfilter-cases.h"

#include <usb/usbfilter-mgr.h>

#include <rt/err.h>

#include <cstring>

namespace {

/** A filter (or device record) that names one vendor and leaves everything else open. */
USBFILTERRECORD VendorRecord(USBFILTERTYPE enmType, uint16_t idVendor)
{
    USBFILTERRECORD rec;
    USBFilterInit(&rec, enmType);
    USBFilterSetNumExact(&rec, USBFILTER_FIELD_VENDOR_ID, idVendor, true);
    return rec;
}

struct MatchResult
{
    void *pvOwner;
    uint64_t uId;
    bool fCapture;
    bool fOneShot;
};

MatchResult MatchVendor(uint16_t idVendor, bool fRemoveOneShot)
{
    USBFILTERRECORD const dev = VendorRecord(USBFILTER_TYPE_CAPTURE, idVendor);
    MatchResult res{};
    res.pvOwner = QuilUSBFilterMatch(&dev, &res.uId, fRemoveOneShot, &res.fCapture, &res.fOneShot);
    return res;
}

} // namespace

void UsbFilterManagerCases(UsbFilterCaseReport &r)
{
    if (!r.Eq(QuilUSBFilterInit(), VINF_SUCCESS, "manager init"))
        return;
    int iClientA = 0, iClientB = 0;
    void *const pvA = &iClientA, *const pvB = &iClientB;

    // One-shot capture of A before permanent capture of B, though B's came first.
    USBFILTERRECORD const captureB = VendorRecord(USBFILTER_TYPE_CAPTURE, 0x1234);
    USBFILTERRECORD const oneShotA = VendorRecord(USBFILTER_TYPE_ONESHOT_CAPTURE, 0x1234);
    uint64_t uIdA = 0, uIdB = 0;
    r.Eq(QuilUSBFilterAdd(&captureB, pvB, &uIdB), VINF_SUCCESS, "add B's capture filter");
    r.Eq(QuilUSBFilterAdd(&oneShotA, pvA, &uIdA), VINF_SUCCESS, "add A's one-shot filter");
    r.True(uIdA != 0 && uIdB != 0 && uIdA != uIdB, "ids are nonzero and distinct");

    MatchResult res = MatchVendor(0x1234, false);
    r.True(res.pvOwner == pvA && res.uId == uIdA && res.fCapture && res.fOneShot, "A wins, kept without removal");
    res = MatchVendor(0x1234, true);
    r.True(res.pvOwner == pvA && res.uId == uIdA && res.fCapture && res.fOneShot, "A wins again, and goes");
    res = MatchVendor(0x1234, true);
    r.True(res.pvOwner == pvB && res.uId == uIdB && res.fCapture && !res.fOneShot, "the next device goes to B");
    r.Eq(QuilUSBFilterRemove(pvA, uIdA), VERR_FILE_NOT_FOUND, "the consumed one-shot filter is gone");
    res = MatchVendor(0x1234, true);
    r.True(res.pvOwner == pvB, "a permanent filter stays");
    res = MatchVendor(0x4321, true);
    r.True(res.pvOwner == nullptr && res.uId == 0 && !res.fCapture && !res.fOneShot, "no filter takes another vendor");

    // Wrong owner, bad arguments.
    r.Eq(QuilUSBFilterRemove(pvA, uIdB), VERR_FILE_NOT_FOUND, "removal by the wrong owner");
    r.True(MatchVendor(0x1234, true).pvOwner == pvB, "removal by the wrong owner removed nothing");
    r.Eq(QuilUSBFilterRemove(nullptr, uIdB), VERR_INVALID_PARAMETER, "removal without an owner");
    r.Eq(QuilUSBFilterRemove(pvB, 0), VERR_INVALID_PARAMETER, "removal of id 0");
    uint64_t uId = 0;
    USBFILTERRECORD broken = captureB;
    broken.type = 7;
    r.Eq(QuilUSBFilterAdd(&broken, pvA, &uId), VERR_INVALID_PARAMETER, "add of a record the check refuses");
    r.Eq(QuilUSBFilterAdd(&captureB, nullptr, &uId), VERR_INVALID_PARAMETER, "add without an owner");
    r.Eq(QuilUSBFilterAdd(&captureB, pvA, nullptr), VERR_INVALID_POINTER, "add without an id pointer");
    USBFILTERRECORD device = VendorRecord(USBFILTER_TYPE_CAPTURE, 0x1234);
    device.magic = 0;
    r.True(QuilUSBFilterMatch(&device, &uId, true, &res.fCapture, &res.fOneShot) == nullptr && uId == 0,
           "a device record the check refuses matches nothing");

    // The lists in their order: one-shot ignore, one-shot capture, ignore, capture; the first
    // added wins within one list.
    r.Eq(QuilUSBFilterRemove(pvB, uIdB), VINF_SUCCESS, "remove B's capture filter");
    uint64_t auIds[5] = {};
    struct AddCase
    {
        USBFILTERTYPE enmType;
        void *pvOwner;
    };
    AddCase const aAdds[] = {{USBFILTER_TYPE_CAPTURE, pvB}, {USBFILTER_TYPE_CAPTURE, pvA},
                             {USBFILTER_TYPE_IGNORE, pvA}, {USBFILTER_TYPE_ONESHOT_CAPTURE, pvB},
                             {USBFILTER_TYPE_ONESHOT_IGNORE, pvA}};
    for (unsigned i = 0; i < 5; i++)
    {
        USBFILTERRECORD const flt = VendorRecord(aAdds[i].enmType, 0x5555);
        r.Eq(QuilUSBFilterAdd(&flt, aAdds[i].pvOwner, &auIds[i]), VINF_SUCCESS, "add for the order", i);
    }
    struct Winner
    {
        unsigned iAdd;
        bool fCapture, fOneShot;
    };
    Winner const aWinners[] = {{4, false, true}, {3, true, true}, {2, false, false}, {2, false, false}};
    for (unsigned i = 0; i < 4; i++)
    {
        res = MatchVendor(0x5555, true);
        Winner const &w = aWinners[i];
        r.True(res.pvOwner == aAdds[w.iAdd].pvOwner && res.uId == auIds[w.iAdd], "winner in list order", i);
        r.True(res.fCapture == w.fCapture && res.fOneShot == w.fOneShot, "the winner's flags", i);
    }
    r.Eq(QuilUSBFilterRemove(pvA, auIds[2]), VINF_SUCCESS, "remove A's ignore filter");
    r.True(MatchVendor(0x5555, true).uId == auIds[0], "the first added capture filter wins");

    // Removing an owner leaves the other owners' filters.
    QuilUSBFilterRemoveOwner(pvB);
    r.True(MatchVendor(0x5555, true).uId == auIds[1], "A's capture filter is left");
    r.Eq(QuilUSBFilterRemove(pvB, auIds[0]), VERR_FILE_NOT_FOUND, "B's filters are gone");
    QuilUSBFilterRemoveOwner(pvA);
    r.True(MatchVendor(0x5555, true).pvOwner == nullptr, "no filter left");
    // Filters still stored at the end go with the manager.
    r.Eq(QuilUSBFilterAdd(&captureB, pvB, &uId), VINF_SUCCESS, "add a filter left to the termination");
    QuilUSBFilterTerm();
}

namespace {

constexpr unsigned kcUsbFltThreads = 4;
constexpr unsigned kcUsbFltRounds = 400;

/** What one thread does and the first thing it found wrong. */
struct UsbFltThreadState
{
    unsigned iThread;
    PFNUSBFLTRAISED pfnRaised;
    unsigned cFailures;
    const char *pszFirst;
    unsigned uRound;
};

void usbfltThreadFail(UsbFltThreadState &s, const char *pszWhat)
{
    if (s.cFailures++ == 0)
        s.pszFirst = pszWhat;
}

/** One round: add, match (consuming one-shot filters), remove, and an owner's mass removal. */
void usbfltThreadRound(void *pv)
{
    auto &s = *static_cast<UsbFltThreadState *>(pv);
    auto const enmType = USBFILTERTYPE(USBFILTER_TYPE_ONESHOT_IGNORE + s.iThread);
    uint16_t const idVendor = static_cast<uint16_t>(0x1000 + s.iThread);
    void *const pvOwner = &s;
    bool const fOneShot = enmType <= USBFILTER_TYPE_ONESHOT_CAPTURE;

    USBFILTERRECORD const flt = VendorRecord(enmType, idVendor);
    uint64_t uId = 0;
    if (QuilUSBFilterAdd(&flt, pvOwner, &uId) != VINF_SUCCESS)
        return usbfltThreadFail(s, "add");
    MatchResult const res = MatchVendor(idVendor, true);
    if (res.pvOwner != pvOwner || res.uId != uId || res.fOneShot != fOneShot)
        usbfltThreadFail(s, "match");
    if (QuilUSBFilterRemove(&s.uRound, uId) != VERR_FILE_NOT_FOUND)
        usbfltThreadFail(s, "removal by another owner");
    if (QuilUSBFilterRemove(pvOwner, uId) != (fOneShot ? VERR_FILE_NOT_FOUND : VINF_SUCCESS))
        usbfltThreadFail(s, "removal");
    if (s.uRound % 8 == 0)
    {
        uint64_t uId2;
        QuilUSBFilterAdd(&flt, pvOwner, &uId);
        QuilUSBFilterAdd(&flt, pvOwner, &uId2);
        QuilUSBFilterRemoveOwner(pvOwner);
        if (MatchVendor(idVendor, false).pvOwner != nullptr)
            usbfltThreadFail(s, "owner removal");
    }
}

void usbfltThreadMain(void *pv)
{
    auto &s = *static_cast<UsbFltThreadState *>(pv);
    for (s.uRound = 0; s.uRound < kcUsbFltRounds; s.uRound++)
        if (s.pfnRaised)
            s.pfnRaised(usbfltThreadRound, &s);
        else
            usbfltThreadRound(&s);
}

} // namespace

void UsbFilterManagerThreads(UsbFilterCaseReport &r, PFNUSBFLTRAISED pfnRaised, PFNUSBFLTRUNTHREADS pfnRunThreads)
{
    if (!r.Eq(QuilUSBFilterInit(), VINF_SUCCESS, "manager init"))
        return;
    UsbFltThreadState aStates[kcUsbFltThreads] = {};
    void *apvArgs[kcUsbFltThreads];
    for (unsigned i = 0; i < kcUsbFltThreads; i++)
    {
        aStates[i].iThread = i;
        aStates[i].pfnRaised = i == kcUsbFltThreads - 1 ? pfnRaised : nullptr;
        apvArgs[i] = &aStates[i];
    }
    r.True(pfnRunThreads(kcUsbFltThreads, usbfltThreadMain, apvArgs), "threads ran");
    for (unsigned i = 0; i < kcUsbFltThreads; i++)
    {
        if (aStates[i].cFailures)
            r.Eq(aStates[i].cFailures, 0, aStates[i].pszFirst, i);
        r.True(MatchVendor(static_cast<uint16_t>(0x1000 + i), false).pvOwner == nullptr, "lists empty at the end", i);
    }
    QuilUSBFilterTerm();
}

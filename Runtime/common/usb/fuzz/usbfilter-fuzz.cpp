// Fuzzes the filter records that user mode hands to the USB monitor: any 312 bytes either fail
// the check or are safe to rate, store, match and remove, and a stored filter comes back out.
#include <usb/usbfilter-mgr.h>

#include <rt/err.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static bool const s_fInit = QuilUSBFilterInit() == VINF_SUCCESS;
    if (!s_fInit)
        std::abort();

    USBFILTERRECORD rec{};
    memcpy(&rec, pbData, cbData < sizeof(rec) ? cbData : sizeof(rec));
    if (RT_FAILURE(USBFilterCheck(&rec)))
        return 0;

    // Rate it against itself and against a plain device, both ways.
    USBFILTERRECORD dev;
    USBFilterInit(&dev, USBFILTER_TYPE_CAPTURE);
    USBFilterSetNumExact(&dev, USBFILTER_FIELD_VENDOR_ID, 0x1234, true);
    USBFilterSetStringExact(&dev, USBFILTER_FIELD_PRODUCT, "Product", true);
    for (PCUSBFILTERRECORD pDev : {&rec, &dev})
    {
        int const iScore = USBFilterMatchScore(&rec, pDev);
        if (iScore < -1 || iScore > 100 || USBFilterMatch(&rec, pDev) != (iScore > 0))
            std::abort();
        USBFilterMatchScore(pDev, &rec);
    }
    USBFILTERDEVICEDESC const desc = {"Maker", "Product", nullptr, 0x1234, 1, 0x100, 9, 0, 1, 2, 3};
    USBFilterMatchDevice(&rec, &desc);
    USBFilterHasAnySubstatialCriteria(&rec);
    for (unsigned i = 0; i < USBFILTER_FIELD_END; i++)
        if (const char *psz = USBFilterGetString(&rec, USBFILTERIDX(i)))
            if (strnlen(psz, USBFILTER_STRINGS_SIZE) >= USBFILTER_STRINGS_SIZE)
                std::abort();

    // Store it, match it as a device, remove it: the lists are empty again afterwards.
    static int s_iOwner;
    uint64_t uId = 0;
    if (QuilUSBFilterAdd(&rec, &s_iOwner, &uId) != VINF_SUCCESS || uId == 0)
        std::abort();
    uint64_t uIdMatched;
    bool fCapture, fOneShot;
    void *pvOwner = QuilUSBFilterMatch(&rec, &uIdMatched, true, &fCapture, &fOneShot);
    if (pvOwner && (pvOwner != &s_iOwner || uIdMatched != uId))
        std::abort();
    int const rc = QuilUSBFilterRemove(&s_iOwner, uId);
    if (rc != VINF_SUCCESS && !(rc == VERR_FILE_NOT_FOUND && pvOwner && fOneShot))
        std::abort();
    if (QuilUSBFilterMatch(&rec, &uIdMatched, true, &fCapture, &fOneShot) != nullptr)
        std::abort();

    // Dropping every field's string keeps the table within bounds.
    for (unsigned i = 0; i < USBFILTER_FIELD_END; i++)
        USBFilterSetIgnore(&rec, USBFILTERIDX(i));
    if (rec.string_end >= USBFILTER_STRINGS_SIZE)
        std::abort();
    return 0;
}

// Describing a device: its device descriptor and, when it names them, its serial-number,
// manufacturer and product strings in its first language. A device on the black list is not
// described at all; one whose reads time out goes on the black list.
#include "QuilUSBMonInternal.h"

#include <quilusb/QuilUsbReq.h>

#include <usb/descriptors.h>

#include <nt/rtl.h>

NTSTATUS quilUsbFltDevPopulate(PUSBMON_DEVICE pDev, PDEVICE_OBJECT pPdo) noexcept
{
    USB_DEVICE_DESCRIPTOR dd;
    NTSTATUS rc = QuilUsbReqGetDescriptor(pPdo, &dd, sizeof(dd), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                          QUILUSBMON_DESCRIBE_TIMEOUT_MS);
    if (!NT_SUCCESS(rc))
    {
        DbgPrint("quilUsbFltDevPopulate: getting device descriptor failed\n");
        return rc;
    }
    bool fBlackListed;
    {
        QuilUsbFltLock lock;
        fBlackListed = quilUsbFltBlackListed(dd.idVendor, dd.idProduct, dd.bcdDevice);
    }
    if (fBlackListed)
    {
        DbgPrint("quilUsbFltDevPopulate: found a known black list device, vid(0x%x), pid(0x%x), rev(0x%x)\n",
                 dd.idVendor, dd.idProduct, dd.bcdDevice);
        return STATUS_UNSUCCESSFUL;
    }

    pDev->idVendor = dd.idVendor;
    pDev->idProduct = dd.idProduct;
    pDev->bcdDevice = dd.bcdDevice;
    pDev->bClass = dd.bDeviceClass;
    pDev->bSubClass = dd.bDeviceSubClass;
    pDev->bProtocol = dd.bDeviceProtocol;
    pDev->szSerial[0] = pDev->szMfgName[0] = pDev->szProduct[0] = '\0';
    if (!dd.iManufacturer && !dd.iProduct && !dd.iSerialNumber)
        return STATUS_SUCCESS;

    USHORT idLang = 0;
    rc = QuilUsbReqGetLangId(pPdo, &idLang, QUILUSBMON_DESCRIBE_TIMEOUT_MS);
    struct
    {
        UCHAR iIndex;
        char *pszText;
    } const aStrings[] = {{dd.iSerialNumber, pDev->szSerial}, {dd.iManufacturer, pDev->szMfgName},
                          {dd.iProduct, pDev->szProduct}};
    for (auto const &str : aStrings)
        if (NT_SUCCESS(rc) && str.iIndex)
            rc = QuilUsbReqGetString(pPdo, str.pszText, sizeof(pDev->szSerial), str.iIndex, idLang,
                                     QUILUSBMON_DESCRIBE_TIMEOUT_MS);
    if (rc == STATUS_CANCELLED)
    {
        // The device did not answer in time: it is not asked again while the monitor runs.
        quilUsbFltBlackListAdd(dd.idVendor, dd.idProduct, dd.bcdDevice);
        return STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(rc))
        return rc;
    DbgPrint("quilUsbFltDevPopulate: strings: '%s':'%s':'%s' (lang ID %x)\n", pDev->szMfgName, pDev->szProduct,
             pDev->szSerial, idLang);
    return STATUS_SUCCESS;
}

// The configuration routines of the USB stack's driver library: interface lookup in a
// configuration descriptor and the select-configuration block built from a list of settings.
#include <usb/usbdlib.h>

#include <nt/ex.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONG kuUsbdTag = 0x44425355;        // "USBD"
/** What a pipe may move in one transfer unless the driver says otherwise. */
constexpr ULONG kcbUsbdDefaultMaxTransfer = 4096;

// The wanted value is a LONG so that -1 can stand for "any", which no descriptor byte (0 to 255)
// can equal. Zero is an ordinary value: it matches only a byte of 0.
bool UsbdMatches(LONG iWanted, UCHAR bValue) noexcept
{
    return iWanted == -1 || iWanted == bValue;
}

} // namespace

// Walks the descriptors from pvStart and returns the first interface descriptor that meets all
// five criteria, or null. pvStart must lie on a descriptor boundary. To find the next match, call
// again with the address just past the last result.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR pConfig, PVOID pvStart,
                                                              LONG iInterfaceNumber, LONG iAlternateSetting,
                                                              LONG iClass, LONG iSubClass, LONG iProtocol) noexcept
{
    auto const *pbBase = reinterpret_cast<const uint8_t *>(pConfig);
    // The end comes from the descriptor's own total length, so the caller's buffer must hold the
    // whole configuration and not just its header.
    auto const *pbEnd = pbBase + pConfig->wTotalLength;
    auto const *pb = static_cast<const uint8_t *>(pvStart);
    if (pb < pbBase)
        return nullptr;
    // Every descriptor starts with its length and type; a length below 2 would never move on.
    while (pb + 2 <= pbEnd && pb[0] >= 2 && pb + pb[0] <= pbEnd)
    {
        if (pb[1] == USB_INTERFACE_DESCRIPTOR_TYPE && pb[0] >= sizeof(USB_INTERFACE_DESCRIPTOR))
        {
            auto const *pIf = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR *>(pb);
            if (UsbdMatches(iInterfaceNumber, pIf->bInterfaceNumber)
                && UsbdMatches(iAlternateSetting, pIf->bAlternateSetting)
                && UsbdMatches(iClass, pIf->bInterfaceClass) && UsbdMatches(iSubClass, pIf->bInterfaceSubClass)
                && UsbdMatches(iProtocol, pIf->bInterfaceProtocol))
                return const_cast<PUSB_INTERFACE_DESCRIPTOR>(pIf);
        }
        pb += pb[0];
    }
    return nullptr;
}

// Builds one zeroed block in two passes over the list, first to size it and then to fill it. The
// list ends at the entry whose InterfaceDescriptor is null. The block comes from pool and belongs
// to the caller.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR pConfig,
                                       PUSBD_INTERFACE_LIST_ENTRY paInterfaces) noexcept
{
    size_t cb = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (PUSBD_INTERFACE_LIST_ENTRY pEntry = paInterfaces; pEntry->InterfaceDescriptor; pEntry++)
        cb += GET_USBD_INTERFACE_SIZE(pEntry->InterfaceDescriptor->bNumEndpoints);
    // An empty or very short list still gets a complete structure, because the fixed fields are
    // written through the full type.
    cb = std::max(cb, sizeof(_URB_SELECT_CONFIGURATION));
    // The header's Length is a USHORT, so a larger block could not state its size.
    if (cb > 0xFFFF)
        return nullptr;
    auto *pUrb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, cb, kuUsbdTag));
    if (!pUrb)
        return nullptr;
    memset(pUrb, 0, cb);
    pUrb->UrbHeader.Length = static_cast<USHORT>(cb);
    pUrb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    pUrb->UrbSelectConfiguration.ConfigurationDescriptor = pConfig;
    auto *pbInfo = reinterpret_cast<uint8_t *>(&pUrb->UrbSelectConfiguration.Interface);
    for (PUSBD_INTERFACE_LIST_ENTRY pEntry = paInterfaces; pEntry->InterfaceDescriptor; pEntry++)
    {
        PUSB_INTERFACE_DESCRIPTOR pIf = pEntry->InterfaceDescriptor;
        auto *pInfo = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(pbInfo);
        pInfo->Length = GET_USBD_INTERFACE_SIZE(pIf->bNumEndpoints);
        pInfo->InterfaceNumber = pIf->bInterfaceNumber;
        pInfo->AlternateSetting = pIf->bAlternateSetting;
        pInfo->NumberOfPipes = pIf->bNumEndpoints;
        for (ULONG i = 0; i < pInfo->NumberOfPipes; i++)
            UsbdPipeAt(pInfo, i)->MaximumTransferSize = kcbUsbdDefaultMaxTransfer;
        // The entry now points into the block, so it is valid only until the caller frees the
        // block.
        pEntry->Interface = pInfo;
        // Must advance by the same size the first pass added, or the records would overrun the
        // allocation.
        pbInfo += pInfo->Length;
    }
    return pUrb;
}

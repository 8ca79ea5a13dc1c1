// Selecting a configuration or an interface setting of a simulated device: the interface records
// of the request block are filled from the device's own descriptors and the setting's pipes are
// opened; the pipes of what was selected before are closed.
#include "device-state.h"

#include <usb/usbdlib.h>

namespace usbsim::detail {
namespace {

/** The device's own copy of the configuration with this value, or null. */
PUSB_CONFIGURATION_DESCRIPTOR CfgFind(Device::State &state, UCHAR bConfigurationValue)
{
    for (std::vector<uint8_t> &config : state.Descriptors.Configurations)
        if (config.size() >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && config[5] == bConfigurationValue)
            return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    return nullptr;
}

void CfgClosePipes(Device::State &state, int iInterfaceNumber)
{
    for (SimPipe &pipe : state.Pipes)
        if (iInterfaceNumber < 0 || pipe.bInterfaceNumber == iInterfaceNumber)
            pipe.fOpen = false;
}

/**
 * Fills an interface record for the setting it names and opens that setting's pipes (under the
 * device's lock); false when the configuration has no such setting or the record has no room
 * for its pipes.
 */
bool CfgOpenSetting(Device::State &state, PUSB_CONFIGURATION_DESCRIPTOR pConfig, PUSBD_INTERFACE_INFORMATION pInfo)
{
    PUSB_INTERFACE_DESCRIPTOR pIf = USBD_ParseConfigurationDescriptorEx(pConfig, pConfig, pInfo->InterfaceNumber,
                                                                       pInfo->AlternateSetting, -1, -1, -1);
    if (!pIf || pInfo->Length < GET_USBD_INTERFACE_SIZE(pIf->bNumEndpoints))
        return false;
    CfgClosePipes(state, pIf->bInterfaceNumber);
    pInfo->Class = pIf->bInterfaceClass;
    pInfo->SubClass = pIf->bInterfaceSubClass;
    pInfo->Protocol = pIf->bInterfaceProtocol;
    pInfo->InterfaceHandle = pIf;
    pInfo->NumberOfPipes = 0;
    // The setting's endpoints follow its descriptor, up to the next interface descriptor.
    auto const *pb = reinterpret_cast<const uint8_t *>(pIf) + pIf->bLength;
    auto const *pbEnd = reinterpret_cast<const uint8_t *>(pConfig) + pConfig->wTotalLength;
    while (pInfo->NumberOfPipes < pIf->bNumEndpoints && pb + 2 <= pbEnd && pb[0] >= 2 && pb + pb[0] <= pbEnd
           && pb[1] != USB_INTERFACE_DESCRIPTOR_TYPE)
    {
        if (pb[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && pb[0] >= sizeof(USB_ENDPOINT_DESCRIPTOR))
        {
            auto const *pEp = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR *>(pb);
            auto const enmType = static_cast<USBD_PIPE_TYPE>(pEp->bmAttributes & USB_ENDPOINT_TYPE_MASK);
            state.Pipes.push_back(SimPipe{pEp->bEndpointAddress, pIf->bInterfaceNumber, enmType, true});
            PUSBD_PIPE_INFORMATION pPipe = UsbdPipeAt(pInfo, pInfo->NumberOfPipes++);
            pPipe->MaximumPacketSize = pEp->wMaxPacketSize;
            pPipe->EndpointAddress = pEp->bEndpointAddress;
            pPipe->Interval = pEp->bInterval;
            pPipe->PipeType = enmType;
            pPipe->PipeHandle = &state.Pipes.back();
        }
        pb += pb[0];
    }
    state.AltSettings[pIf->bInterfaceNumber] = pIf->bAlternateSetting;
    return true;
}

NTSTATUS CfgFail(PIRP pIrp, _URB_HEADER &hdr)
{
    hdr.Status = USBD_STATUS_INVALID_PARAMETER;
    return DeviceComplete(pIrp, STATUS_INVALID_PARAMETER);
}

} // namespace

NTSTATUS DeviceSelectConfiguration(Device::State &state, PIRP pIrp, _URB_SELECT_CONFIGURATION &req)
{
    std::unique_lock<std::mutex> lock(state.Lock);
    CfgClosePipes(state, -1);
    state.AltSettings.clear();
    state.bConfiguration = 0;
    req.ConfigurationHandle = nullptr;
    if (req.ConfigurationDescriptor)
    {
        auto const *pAsked = static_cast<const USB_CONFIGURATION_DESCRIPTOR *>(req.ConfigurationDescriptor);
        PUSB_CONFIGURATION_DESCRIPTOR pConfig = CfgFind(state, pAsked->bConfigurationValue);
        if (!pConfig)
            return lock.unlock(), CfgFail(pIrp, req.Hdr);
        // One record per interface of the configuration, each as long as it says.
        auto *pb = reinterpret_cast<uint8_t *>(&req.Interface);
        auto const *pbEnd = reinterpret_cast<const uint8_t *>(&req) + req.Hdr.Length;
        for (UCHAR i = 0; i < pConfig->bNumInterfaces; i++)
        {
            auto *pInfo = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(pb);
            if (pb + GET_USBD_INTERFACE_SIZE(0) > pbEnd || pb + pInfo->Length > pbEnd
                || !CfgOpenSetting(state, pConfig, pInfo))
            {
                CfgClosePipes(state, -1);
                return lock.unlock(), CfgFail(pIrp, req.Hdr);
            }
            pb += pInfo->Length;
        }
        state.bConfiguration = pAsked->bConfigurationValue;
        req.ConfigurationHandle = &state.bConfiguration;
    }
    lock.unlock();
    req.Hdr.Status = USBD_STATUS_SUCCESS;
    return DeviceComplete(pIrp, STATUS_SUCCESS);
}

NTSTATUS DeviceSelectInterface(Device::State &state, PIRP pIrp, _URB_SELECT_INTERFACE &req)
{
    std::unique_lock<std::mutex> lock(state.Lock);
    PUSB_CONFIGURATION_DESCRIPTOR pConfig = state.bConfiguration ? CfgFind(state, state.bConfiguration) : nullptr;
    if (!pConfig || req.ConfigurationHandle != &state.bConfiguration
        || req.Hdr.Length < offsetof(_URB_SELECT_INTERFACE, Interface) + req.Interface.Length
        || !CfgOpenSetting(state, pConfig, &req.Interface))
        return lock.unlock(), CfgFail(pIrp, req.Hdr);
    lock.unlock();
    req.Hdr.Status = USBD_STATUS_SUCCESS;
    return DeviceComplete(pIrp, STATUS_SUCCESS);
}

} // namespace usbsim::detail

// A second client of the server for the tests, in a process of its own. It reaches the root
// object of the server that QUIL_USER_HOME and QUIL_COM_REGISTRY name, runs one call and
// prints one line: the result code in hex, a space, then the value read or the error text.
//
//     quilsvc-test-client set KEY VALUE    SetExtraData
//     quilsvc-test-client get KEY          GetExtraData
//     quilsvc-test-client unlockread PATH  UnlockRead of the hard disk at PATH (the state after)
//     quilsvc-test-client usbdevices       the host's USB devices, "<vendor>:<state>" joined by ","
#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    registerQuilAPIProxies();
    IQuillstone *pRoot = nullptr;
    HRESULT hrc = CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                   reinterpret_cast<void **>(&pRoot));
    com::Bstr bstrOut;
    if (SUCCEEDED(hrc) && argc == 4 && !std::strcmp(argv[1], "set"))
        hrc = pRoot->SetExtraData(com::Bstr(argv[2]).raw(), com::Bstr(argv[3]).raw());
    else if (SUCCEEDED(hrc) && argc == 3 && !std::strcmp(argv[1], "get"))
        hrc = pRoot->GetExtraData(com::Bstr(argv[2]).raw(), bstrOut.asOutParam());
    else if (SUCCEEDED(hrc) && argc == 3 && !std::strcmp(argv[1], "unlockread"))
    {
        IMedium *pMedium = nullptr;
        hrc = pRoot->OpenMedium(com::Bstr(argv[2]).raw(), DeviceType_HardDisk, AccessMode_ReadWrite, FALSE, &pMedium);
        MediumState enmState = MediumState_NotCreated;
        if (SUCCEEDED(hrc))
            hrc = pMedium->UnlockRead(&enmState);
        if (pMedium)
            pMedium->Release();
        bstrOut = com::Bstr(com::Utf8StrFmt("%d", static_cast<int>(enmState)).c_str());
    }
    else if (SUCCEEDED(hrc) && argc == 2 && !std::strcmp(argv[1], "usbdevices"))
    {
        IHost *pHost = nullptr;
        hrc = pRoot->get_Host(&pHost);
        com::SafeIfaceArray<IHostUSBDevice> devices;
        if (SUCCEEDED(hrc))
            hrc = pHost->get_USBDevices(devices.outParam());
        std::string strList;
        for (size_t i = 0; SUCCEEDED(hrc) && i < devices.size(); ++i)
        {
            USHORT uVendor = 0;
            USBDeviceState enmState = USBDeviceState_NotSupported;
            devices[i]->get_VendorId(&uVendor);
            devices[i]->get_State(&enmState);
            char szDevice[32];
            std::snprintf(szDevice, sizeof(szDevice), "%s%04X:%d", i ? "," : "", uVendor, static_cast<int>(enmState));
            strList += szDevice;
        }
        if (pHost)
            pHost->Release();
        bstrOut = com::Bstr(strList.c_str());
    }
    else if (SUCCEEDED(hrc))
        hrc = E_INVALIDARG;
    if (FAILED(hrc))
    {
        com::ErrorInfo info;
        info.initFromCurrentThread();
        bstrOut = info.getText();
    }
    std::printf("0x%08X %s\n", static_cast<unsigned>(hrc), com::Utf8Str(bstrOut).c_str());
    if (pRoot)
        pRoot->Release();
    return 0;
}

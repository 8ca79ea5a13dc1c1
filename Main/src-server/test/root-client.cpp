// A second client of the server for the tests, in a process of its own. It reaches the root
// object of the server that QUIL_USER_HOME and QUIL_COM_REGISTRY name, runs one call and
// prints one line: the result code in hex, a space, then the value read or the error text.
//
//     quilsvc-test-client set KEY VALUE    SetExtraData
//     quilsvc-test-client get KEY          GetExtraData
//     quilsvc-test-client getloop KEY [THREADS]
//                                          GetExtraData again and again on THREADS threads, the
//                                          first result and length printed, until a read fails;
//                                          SIGUSR1 stops the process (as SIGSTOP) at a moment
//                                          when every thread waits for an answer
//     quilsvc-test-client unlockread PATH  UnlockRead of the hard disk at PATH (the state after)
//     quilsvc-test-client usbdevices       the host's USB devices, "<vendor>:<state>" joined by ","
#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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
    else if (SUCCEEDED(hrc) && (argc == 3 || argc == 4) && !std::strcmp(argv[1], "getloop"))
    {
        // On THREADS threads (1 when not given) until a read fails or the process is stopped
        // or killed; the first answer's result and length are printed. SIGUSR1 asks the process
        // to stop itself once every thread is inside its call, so that it is stopped with
        // answers on their way to it (one stopped from outside may have none on its way, its
        // threads each between an answer and their next call).
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        std::atomic<HRESULT> hrcLoop{S_OK};
        std::atomic<size_t> cInCall{0}, cEnded{0};
        std::once_flag printed;
        auto const fnLoop = [&] {
            com::Bstr bstrValue;
            for (HRESULT hrcRead = S_OK; SUCCEEDED(hrcRead);)
            {
                cInCall++;
                hrcRead = pRoot->GetExtraData(com::Bstr(argv[2]).raw(), bstrValue.asOutParam());
                cInCall--;
                std::call_once(printed, [&] {
                    std::printf("0x%08X %zu\n", static_cast<unsigned>(hrcRead), com::Utf8Str(bstrValue).length());
                    std::fflush(stdout);
                });
                if (FAILED(hrcRead))
                    hrcLoop = hrcRead;
            }
            cEnded++;
        };
        std::vector<std::thread> threads(argc == 4 ? std::max(1, std::atoi(argv[3])) : 1);
        for (std::thread &rThread : threads)
            rThread = std::thread(fnLoop);
        while (cEnded < threads.size())
        {
            timespec const tsWait = {0, 100 * 1000 * 1000};
            if (sigtimedwait(&usr1, nullptr, &tsWait) != SIGUSR1)
                continue;
            while (cInCall < threads.size() && cEnded == 0)
                std::this_thread::yield();
            ::kill(::getpid(), SIGSTOP);
        }
        for (std::thread &rThread : threads)
            rThread.join();
        hrc = hrcLoop;
        bstrOut = com::Bstr("the reads ended");
    }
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

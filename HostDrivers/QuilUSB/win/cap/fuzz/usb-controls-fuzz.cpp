// libFuzzer target: control requests of a user process (a member of the USB users group) to the
// USB monitor and to the capture driver of a captured device, both loaded on the simulated
// kernel with a root hub and one device. Every kernel check that fires ends the run as a crash.
//
// An input: one byte choosing the device, one choosing the code (below 0xC0 an entry of the
// device's table, else the next four bytes are the code), the input and output lengths (two
// bytes each, up to 4,096), then the input's bytes (zeros past the end of the data). Transfers
// are left out: one on an endpoint the device does not answer waits for it.
#include "usbcap-world.h"

#include <quilusb/QuilUsbCap.h>
#include <quilusb/QuilUsbMon.h>

#include <nt/sim.h>
#include <nt/status.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kcbMax = 4096;

const std::vector<uint32_t> &MonitorCodes()
{
    static const std::vector<uint32_t> s_codes{
        SUPUSBFLT_IOCTL_GET_VERSION,      SUPUSBFLT_IOCTL_ADD_FILTER,       SUPUSBFLT_IOCTL_REMOVE_FILTER,
        SUPUSBFLT_IOCTL_RUN_FILTERS,      SUPUSBFLT_IOCTL_SET_NOTIFY_EVENT, SUPUSBFLT_IOCTL_GET_DEVICE_STATE,
    };
    return s_codes;
}

const std::vector<uint32_t> &CaptureCodes()
{
    static const std::vector<uint32_t> s_codes{
        USBCAP_IOCTL_GET_DEVICE_INFO, USBCAP_IOCTL_RESET_DEVICE,   USBCAP_IOCTL_SELECT_INTERFACE,
        USBCAP_IOCTL_SET_CONFIG,      USBCAP_IOCTL_CLAIM_DEVICE,   USBCAP_IOCTL_RELEASE_DEVICE,
        USBCAP_IOCTL_IS_OPERATIONAL,  USBCAP_IOCTL_CLEAR_ENDPOINT, USBCAP_IOCTL_GET_VERSION,
        USBCAP_IOCTL_ABORT_ENDPOINT,
    };
    return s_codes;
}

void FailOnKernelChecks(const char *pszWhen)
{
    std::vector<std::string> const failures = ntsim::TakeFailures();
    for (const std::string &s : failures)
        std::fprintf(stderr, "kernel check %s: %s\n", pszWhen, s.c_str());
    if (!failures.empty())
        std::abort();
}

struct World
{
    UsbCapWorld usb;
    std::unique_ptr<ntsim::Process> pProc;
    HANDLE hMon = nullptr;
    HANDLE hCap = nullptr;

    World()
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;   // the clock runs by itself: nothing waits for a test to move it
        ntsim::Start(cfg);
        if (usb.Load(QUIL_USBMON_IMAGE, QUIL_USBCAP_IMAGE) != STATUS_SUCCESS)
            std::abort();
        usb.NewDevice(UsbCapDescriptors(2), 1);
        std::vector<std::u16string> const links = UsbCapLinks();
        pProc = ntsim::CreateProcess();
        pProc->JoinGroup(QUILUSBMON_USERS_GROUP);
        if (links.empty() || pProc->Open(u"\\\\.\\QuilUSBMon", &hMon) != STATUS_SUCCESS
            || pProc->Open(links[0].c_str(), &hCap) != STATUS_SUCCESS)
            std::abort();
        FailOnKernelChecks("at start");
        ntsim::TakeDbgPrint();
        // The kernel's threads still run when the fuzzer ends: a normal end leaves at once, before
        // the static objects that own them are destroyed (findings end the run on their own).
        std::atexit([] { std::_Exit(0); });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    // Never destroyed: the kernel's threads outlive the exit handlers that would run it.
    static World &s_World = *new World;
    if (cbData < 6)
        return 0;
    bool const fCapture = pbData[0] & 1;
    const std::vector<uint32_t> &codes = fCapture ? CaptureCodes() : MonitorCodes();
    size_t off = 1;
    uint32_t uCode;
    if (pbData[off] < 0xC0)
        uCode = codes[pbData[off++] % codes.size()];
    else
    {
        off++;
        if (cbData < off + 4)
            return 0;
        std::memcpy(&uCode, pbData + off, 4);
        off += 4;
    }
    if (cbData < off + 4 || (fCapture && uCode == USBCAP_IOCTL_SEND_URB))
        return 0;
    uint32_t const cbIn = (pbData[off] | pbData[off + 1] << 8) % (kcbMax + 1);
    uint32_t const cbOut = (pbData[off + 2] | pbData[off + 3] << 8) % (kcbMax + 1);
    off += 4;

    ntsim::Process &proc = *s_World.pProc;
    uint32_t const cbBuf = std::max(cbIn, cbOut);
    auto *pbUser = static_cast<uint8_t *>(cbBuf ? proc.AllocUser(cbBuf) : nullptr);
    if (cbBuf)
    {
        std::memset(pbUser, 0, cbBuf);
        std::memcpy(pbUser, pbData + off, std::min<size_t>(cbIn, cbData - off));
    }
    ULONG cbReturned = 0;
    proc.DeviceIoControl(fCapture ? s_World.hCap : s_World.hMon, uCode, cbIn ? pbUser : nullptr, cbIn,
                         cbOut ? pbUser : nullptr, cbOut, &cbReturned);
    if (pbUser)
        proc.FreeUser(pbUser);
    FailOnKernelChecks("after a request");
    ntsim::TakeDbgPrint();
    return 0;
}

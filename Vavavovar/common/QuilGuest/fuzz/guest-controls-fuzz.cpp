// libFuzzer target: control requests of a user process to the guest driver and to the
// shared-folders redirector, both loaded on the simulated kernel with the integration device and
// the host's shared-folders service behind them. Every kernel check that fires (a buffered
// request completed with more bytes than its output buffer, a request completed twice, an IRQL
// or lock fault) ends the run as a crash.
//
// An input: one byte choosing the device, one choosing the code (below 0xC0 an entry of the
// device's table, else the next four bytes are the code), the input and output lengths (two
// bytes each, up to 4,096), then the input's bytes (zeros past the end of the data).
#include "SfIoctl.h"

#include <QuilGuest/QuilGuestIOCtl.h>

#include <QuilDev/HGCM.h>

#include <guestdev/integration-device.h>
#include <guestdev/service-connector.h>

#include <hgsvc/shared-folders-svc.h>
#include <hgsvc/svc-helpers.h>

#include <rdbss/mup.h>

#include <nt/io.h>
#include <nt/pnp.h>
#include <nt/sim.h>
#include <nt/status.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr char16_t kwszHardwareId[] = u"PCI\\VEN_80EE&DEV_CAFE";
constexpr uint32_t kcbMax = 4096;

/** The codes each device serves. Waits that have no time limit are left out: a run must end. */
const std::vector<uint32_t> &GuestCodes()
{
    static const std::vector<uint32_t> s_codes{
        QUILGUEST_IOCTL_WAITEVENT,          QUILGUEST_IOCTL_VMMREQUEST,           QUILGUEST_IOCTL_CTL_FILTER_MASK,
        QUILGUEST_IOCTL_CANCEL_ALL_WAITS,   QUILGUEST_IOCTL_LOG,                  QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON,
        QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON, QUILGUEST_IOCTL_HGCM_CONNECT,      QUILGUEST_IOCTL_HGCM_DISCONNECT,
        QUILGUEST_IOCTL_CLIPBOARD_CONNECT,  QUILGUEST_IOCTL_HGCM_CALL_TIMED,      QUILGUEST_IOCTL_GETVMMDEVPORT,
        QUILGUEST_IOCTL_WRITE_CORE_DUMP,    QUILGUEST_IOCTL_GETVMMDEVPORT_32,     QUILGUEST_IOCTL_HGCM_CONNECT_32,
        QUILGUEST_IOCTL_HGCM_DISCONNECT_32, QUILGUEST_IOCTL_HGCM_CALL_TIMED_32,
    };
    return s_codes;
}

const std::vector<uint32_t> &SfCodes()
{
    static const std::vector<uint32_t> s_codes{
        SF_IOCTL_ADD_CONNECTION,     SF_IOCTL_GET_CONNECTION, SF_IOCTL_DELETE_CONNECTION, SF_IOCTL_GET_LIST,
        SF_IOCTL_GET_GLOBAL_LIST,    SF_IOCTL_GET_GLOBAL_CONNECTION, SF_IOCTL_START,     SF_IOCTL_STOP,
    };
    return s_codes;
}

/** A counted string as the host's calls carry it. */
std::vector<uint8_t> HostString(const std::string &text)
{
    uint16_t const cbText = uint16_t(text.size() * 2), cbSize = uint16_t(cbText + 2);
    std::vector<uint8_t> ab(4u + cbSize, 0);
    std::memcpy(&ab[0], &cbSize, 2);
    std::memcpy(&ab[2], &cbText, 2);
    for (size_t i = 0; i < text.size(); i++)
        ab[4 + 2 * i] = uint8_t(text[i]);
    return ab;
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
    std::unique_ptr<guestdev::IntegrationDevice> pDev;
    std::unique_ptr<guestdev::ServiceConnector> pService;
    std::unique_ptr<ntsim::Process> pProc;
    HANDLE hGuest = nullptr;
    HANDLE hSf = nullptr;

    World()
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        ntsim::Start(cfg);
        mupsim::Start();
        pDev = std::make_unique<guestdev::IntegrationDevice>();
        pService = std::make_unique<guestdev::ServiceConnector>(*pDev, QUIL_SF_SERVICE, "QuilSharedFolders");
        char szFolder[] = "/tmp/fuzz-guest-controls-XXXXXX";
        if (pService->LoadStatus() < 0 || !mkdtemp(szFolder))
            std::abort();
        std::vector<uint8_t> abPath = HostString(szFolder), abName = HostString("docs");
        QUILHGCMSVCPARM aParms[4];
        hgsvc::setPtr(aParms[0], abPath.data(), uint32_t(abPath.size()));
        hgsvc::setPtr(aParms[1], abName.data(), uint32_t(abName.size()));
        hgsvc::setU32(aParms[2], 1);
        hgsvc::setU32(aParms[3], 0);
        pService->HostCall(QUIL_SF_HOST_FN_ADD_MAPPING, 4, aParms);
        rmdir(szFolder);   // the share's name is what the control requests see; nothing is left behind

        NTSTATUS rc = STATUS_SUCCESS;
        PDRIVER_OBJECT pGuest = ntsim::LoadDriver(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", &rc);
        if (!pGuest)
            std::abort();
        ntsim::RegisterHardwareId(kwszHardwareId, pGuest);
        PDEVICE_OBJECT pPdo = ntsim::PnpCreateDevice(kwszHardwareId, &rc);
        if (!pPdo || ntsim::PnpStart(pPdo, pDev->Resources(), pDev->Resources()) != STATUS_SUCCESS)
            std::abort();
        if (!ntsim::LoadDriver(QUIL_SF_IMAGE, u"\\Driver\\QuilSF", &rc))
            std::abort();
        pProc = ntsim::CreateProcess(sizeof(void *) == 4);
        if (pProc->Open(u"\\\\.\\QuilGuest", &hGuest) != STATUS_SUCCESS
            || pProc->Open(u"\\\\.\\QuilMiniRdrDN", &hSf, FILE_SYNCHRONOUS_IO_NONALERT) != STATUS_SUCCESS)
            std::abort();
        FailOnKernelChecks("at start");
        ntsim::TakeCom1();
        ntsim::TakeDbgPrint();
        // The kernel's threads still run when the fuzzer ends: a normal end leaves at once, before
        // the static objects that own them are destroyed (findings end the run on their own).
        std::atexit([] { std::_Exit(0); });
    }
};

/** Keeps a request from waiting without end: waits and timed calls get a short limit. */
void Bound(uint32_t uCode, uint8_t *pb, uint32_t cb)
{
    uint32_t const cMsMax = 5;
    if ((uCode == QUILGUEST_IOCTL_WAITEVENT || uCode == QUILGUEST_IOCTL_HGCM_CALL_TIMED
         || uCode == QUILGUEST_IOCTL_HGCM_CALL_TIMED_32)
        && cb >= 4)
    {
        uint32_t uTimeout;
        std::memcpy(&uTimeout, pb, 4);
        uTimeout %= cMsMax + 1;
        std::memcpy(pb, &uTimeout, 4);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    // Never destroyed: the kernel's threads outlive the exit handlers that would run it.
    static World &s_World = *new World;
    if (cbData < 6)
        return 0;
    bool const fSf = pbData[0] & 1;
    const std::vector<uint32_t> &codes = fSf ? SfCodes() : GuestCodes();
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
    if (cbData < off + 4)
        return 0;
    // The untimed calls wait for the host without a limit.
    if (!fSf && (uCode == QUILGUEST_IOCTL_HGCM_CALL || uCode == QUILGUEST_IOCTL_HGCM_CALL_32))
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
        Bound(uCode, pbUser, cbIn);
    }
    ULONG cbReturned = 0;
    proc.DeviceIoControl(fSf ? s_World.hSf : s_World.hGuest, uCode, cbIn ? pbUser : nullptr, cbIn,
                         cbOut ? pbUser : nullptr, cbOut, &cbReturned);
    if (pbUser)
        proc.FreeUser(pbUser);
    FailOnKernelChecks("after a request");
    ntsim::TakeCom1();
    ntsim::TakeDbgPrint();
    return 0;
}

// The QuilSF image on the simulated kernel, the redirector library's stand-in and the guest
// driver, its host calls answered by the host's shared-folders service: loading and unloading,
// start and stop with the device's access list, path claims through the UNC provider, and the
// control requests on drive-letter connections and the host's shares.
#include "quilsf-image-fixture.h"

#include "SfIoctl.h"

#include <rdbss/fastio.h>
#include <rdbss/mup.h>
#include <rdbss/rx.h>

#include <QuilDev/Requests.h>
#include <qugl/QuglSf.h>

#include <array>

namespace quilsf_image {
namespace {

/** The redirector's device through the library's view of it (taken on a kernel thread). */
PRDBSS_DEVICE_OBJECT RedirectorDevice()
{
    PRDBSS_DEVICE_OBJECT pRxDev = nullptr;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\QuilMiniRdr");
    PFILE_OBJECT pFile = nullptr;
    PDEVICE_OBJECT pDev = nullptr;
    if (NT_SUCCESS(IoGetDeviceObjectPointer(&name, 0, &pFile, &pDev)))
    {
        pRxDev = reinterpret_cast<PRDBSS_DEVICE_OBJECT>(pDev);
        ObDereferenceObject(pFile);
    }
    return pRxDev;
}

/** The event-filter requests the guest sent, as (or, not) pairs. */
std::vector<std::pair<uint32_t, uint32_t>> FilterRequests(const std::vector<guestdev::Submission> &subs)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const guestdev::Submission &sub : subs)
        if (sub.abRequest.size() >= sizeof(VMMDevReqEventFilter)
            && sub.As<VMMDevReqHeader>().requestType == VMMREQ_EVENT_FILTER_SET)
            out.emplace_back(sub.As<VMMDevReqEventFilter>().fOrMask, sub.As<VMMDevReqEventFilter>().fNotMask);
    return out;
}

constexpr char16_t kwszConnectionX[] = u"\\Device\\QuilMiniRdr\\;X:\\quilsvr\\docs";

} // namespace

TEST_F(QuilSfImage, LoadingRegistersTheDeviceTheLinkTheClientAndTheEventBit)
{
    EXPECT_EQ(FilterRequests(m_pDev->TakeRequests()), (std::vector<std::pair<uint32_t, uint32_t>>{{0x2, 0}}));
    EXPECT_TRUE(m_pDev->EventFilter() & 0x2);
    EXPECT_EQ(m_pService->ClientCount(), 1u);
    EXPECT_EQ(mupsim::ProviderCount(), 1u);
    HANDLE h = OpenDevice();
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);

    PRDBSS_DEVICE_OBJECT pRxDev = nullptr;
    InKernel([&] { pRxDev = RedirectorDevice(); });
    ASSERT_NE(pRxDev, nullptr);
    EXPECT_EQ(pRxDev->DeviceObject.DeviceType, 0x14u);
    EXPECT_EQ(pRxDev->DeviceObject.Characteristics, 0x10u);
    EXPECT_EQ(pRxDev->RegistrationControls, 0x2u);
    MINIRDR_DISPATCH const *pDispatch = pRxDev->Dispatch;
    EXPECT_EQ(pDispatch->NodeTypeCode, 0xEBFF);
    EXPECT_EQ(pDispatch->NodeByteSize, sizeof(MINIRDR_DISPATCH));
    EXPECT_EQ(pDispatch->MRxFlags, 0x22u);
    EXPECT_EQ(pDispatch->MRxFobxSize, 96u);    // the open's fields and its kept listing, in both widths
    EXPECT_EQ(pDispatch->MRxSrvCallSize | pDispatch->MRxVNetRootSize | pDispatch->MRxFcbSize
                  | pDispatch->MRxSrvOpenSize, 0u);
#if UINTPTR_MAX == UINT32_MAX
    EXPECT_EQ(pDispatch->NodeByteSize, 284);
    EXPECT_EQ(pDispatch->MRxNetRootSize, 8u);
    EXPECT_EQ(pRxDev->DeviceObject.Size, sizeof(RDBSS_DEVICE_OBJECT) + 196);
#endif
    EXPECT_EQ(pDispatch->MRxLowIOSubmit[LOWIO_OP_FSCTL](nullptr), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(pDispatch->MRxLowIOSubmit[LOWIO_OP_NOTIFY_CHANGE_DIRECTORY](nullptr), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(pDispatch->MRxCollapseOpen(nullptr), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(pDispatch->MRxQueryEaInfo(nullptr), STATUS_SUCCESS);
    // The start callback outside a start request.
    EXPECT_EQ(pDispatch->MRxStart(nullptr, pRxDev), STATUS_UNSUCCESSFUL);

    // Every major function up to set quota goes through the driver; device control to the claim.
    for (unsigned i = 0; i <= 0x1A; i++)
        EXPECT_NE(m_pSfDriver->MajorFunction[i], nullptr) << i;
    EXPECT_NE(m_pSfDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL], m_pSfDriver->MajorFunction[IRP_MJ_CREATE]);

    // Fast I/O: reads and writes refused, the rest passed on, and what the library lacks cleared.
    auto const *pFastIo = static_cast<const FAST_IO_DISPATCH *>(m_pSfDriver->FastIoDispatch);
    ASSERT_NE(pFastIo, nullptr);
    EXPECT_EQ(pFastIo->SizeOfFastIoDispatch, sizeof(FAST_IO_DISPATCH));
    IO_STATUS_BLOCK ios{};
    LARGE_INTEGER off{};
    char ab[4];
    EXPECT_FALSE(pFastIo->FastIoRead(nullptr, &off, 4, TRUE, 0, ab, &ios, nullptr));
    EXPECT_EQ(ios.Status, STATUS_NOT_IMPLEMENTED);
    EXPECT_FALSE(pFastIo->FastIoWrite(nullptr, &off, 4, TRUE, 0, ab, &ios, nullptr));
    EXPECT_TRUE(pFastIo->FastIoDeviceControl(nullptr, TRUE, nullptr, 0, nullptr, 0, 0, &ios, nullptr));
    EXPECT_EQ(ios.Information, 0x5Au);
    EXPECT_EQ(pFastIo->FastIoQueryOpen, nullptr);
    EXPECT_EQ(pFastIo->MdlRead, nullptr);
}

TEST_F(QuilSfImage, StartAndStopMoveTheStateAndStartGivesTheDeviceAnAccessList)
{
    PRDBSS_DEVICE_OBJECT pRxDev = nullptr;
    InKernel([&] { pRxDev = RedirectorDevice(); });
    HANDLE h = OpenDevice();
    EXPECT_FALSE(ntsim::DeviceSecurity(u"\\Device\\QuilMiniRdr").fSet);

    EXPECT_EQ(Control(h, SF_IOCTL_START, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(pRxDev->StartStopState, RX_STARTED);
    EXPECT_EQ(pRxDev->Dispatch->MRxStart(nullptr, pRxDev), STATUS_REDIRECTOR_STARTED);   // state 2
    ntsim::DeviceDacl const dacl = ntsim::DeviceSecurity(u"\\??\\QuilMiniRdrDN");
    ASSERT_TRUE(dacl.fSet);
    EXPECT_TRUE(dacl.fPresent);
    EXPECT_FALSE(dacl.fNull) << "an empty access list would give every caller every access";
    ASSERT_EQ(dacl.aces.size(), 3u);
    EXPECT_EQ(dacl.aces[0].sid, "S-1-5-32-544");
    EXPECT_EQ(dacl.aces[0].mask, 0x1F01FFu);
    EXPECT_EQ(dacl.aces[1].sid, "S-1-5-18");
    EXPECT_EQ(dacl.aces[1].mask, 0x1F01FFu);
    EXPECT_EQ(dacl.aces[2].sid, "S-1-1-0");
    EXPECT_EQ(dacl.aces[2].mask, GENERIC_READ | GENERIC_EXECUTE);

    EXPECT_EQ(Control(h, SF_IOCTL_START, nullptr, 0), STATUS_SUCCESS);   // started: the library is not asked
    EXPECT_EQ(Control(h, SF_IOCTL_STOP, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(pRxDev->StartStopState, RX_STOPPED);
    EXPECT_EQ(pRxDev->Dispatch->MRxStart(nullptr, pRxDev), STATUS_UNSUCCESSFUL);   // state 0

    // A handle that may not wait has start posted to the library's worker, which finishes it.
    HANDLE hAsync = OpenDevice(0);
    EXPECT_EQ(Control(hAsync, SF_IOCTL_START, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(pRxDev->StartStopState, RX_STARTED);
    EXPECT_EQ(m_pProcess->Close(hAsync), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
}

TEST_F(QuilSfImage, PathsAreClaimedThroughTheUncProvider)
{
    struct
    {
        std::u16string path;
        NTSTATUS rc;
    } const aCases[] = {
        {u"\\QUILSVR", STATUS_SUCCESS},
        {u"\\quilsrv\\share", STATUS_SUCCESS},
        {u"\\QuilSvr\\docs\\a.txt", STATUS_SUCCESS},
        {u"\\QUILSVRX", STATUS_BAD_NETWORK_NAME},
        {u"\\QUILSV", STATUS_BAD_NETWORK_NAME},
        {u"\\otherserver\\share", STATUS_BAD_NETWORK_NAME},
    };
    for (bool fEx : {false, true})
        for (auto const &tc : aCases)
        {
            mupsim::PathClaim claim{};
            InKernel([&] { claim = mupsim::QueryPath(tc.path, fEx, KernelMode); });
            EXPECT_EQ(claim.rc, tc.rc) << fEx << " " << std::string(tc.path.begin(), tc.path.end());
            EXPECT_EQ(claim.cbAccepted, tc.rc == STATUS_SUCCESS ? 16u : 0u);
        }
    mupsim::PathClaim claim{};
    InKernel([&] { claim = mupsim::QueryPath(u"\\QUILSVR", false, KernelMode, false); });
    EXPECT_EQ(claim.rc, STATUS_INVALID_PARAMETER);
    // From user mode the claim does not answer: the library's routine gets it, which knows no
    // such control request.
    InKernel([&] { claim = mupsim::QueryPath(u"\\QUILSVR", false, UserMode); });
    EXPECT_EQ(claim.rc, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(claim.cbAccepted, 0u);
}

TEST_F(QuilSfImage, ConnectionsMapTheShareAndRecordTheirLetters)
{
    HANDLE h = OpenDevice();
    m_pService->TakeCalls();
    EXPECT_EQ(Control(h, SF_IOCTL_ADD_CONNECTION, kwszConnectionX), STATUS_SUCCESS);
    EXPECT_EQ(Functions(m_pService->TakeCalls()), std::vector<uint32_t>{SF_FN_MAP_FOLDER});
    // The lower-case letter: the connection is opened (the share is mapped already), nothing recorded.
    EXPECT_EQ(Control(h, SF_IOCTL_ADD_CONNECTION, std::u16string(u"\\Device\\QuilMiniRdr\\;x:\\quilsvr\\docs")),
              STATUS_SUCCESS);
    EXPECT_EQ(Control(h, SF_IOCTL_ADD_CONNECTION, std::u16string(u"\\Device\\QuilMiniRdr\\;Y:\\quilsvr\\nosuch")),
              STATUS_BAD_NETWORK_NAME);
    EXPECT_EQ(Control(h, SF_IOCTL_ADD_CONNECTION, std::u16string(u"\\Device\\QuilMiniRdr\\;Y:\\elsewhere\\docs")),
              STATUS_BAD_NETWORK_NAME);
    EXPECT_EQ(Control(h, SF_IOCTL_ADD_CONNECTION, nullptr, 0), STATUS_INVALID_PARAMETER);

    std::array<uint8_t, 26> abList{};
    ULONG cbInfo = 0;
    EXPECT_EQ(Control(h, SF_IOCTL_GET_LIST, nullptr, 0, abList.data(), 26, &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(cbInfo, 26u);
    for (unsigned i = 0; i < 26; i++)
        EXPECT_EQ(abList[i], i == 'X' - 'A' ? 1 : 0) << char('A' + i);

    std::u16string const remote = u"\\quilsvr\\docs";
    ULONG const cbRemote = ULONG(remote.size() * 2);
    std::vector<char16_t> out(remote.size() + 1, u'#');
    EXPECT_EQ(Control(h, SF_IOCTL_GET_CONNECTION, u"X:", 6, out.data(), cbRemote, &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(cbInfo, cbRemote);
    EXPECT_EQ(std::u16string(out.data(), remote.size()), remote);
    EXPECT_EQ(Control(h, SF_IOCTL_GET_CONNECTION, u"X:", 6, out.data(), cbRemote - 1, &cbInfo), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(cbInfo, cbRemote);
    EXPECT_EQ(Control(h, SF_IOCTL_GET_CONNECTION, u"x:", 6, out.data(), cbRemote), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(h, SF_IOCTL_GET_CONNECTION, u"Q:", 6, out.data(), cbRemote), STATUS_BAD_NETWORK_NAME);

    // From a handle that may not wait, delete is posted to the library's worker.
    HANDLE hAsync = OpenDevice(0);
    m_pService->TakeCalls();
    EXPECT_EQ(Control(hAsync, SF_IOCTL_DELETE_CONNECTION, kwszConnectionX), STATUS_SUCCESS);
    EXPECT_EQ(Functions(m_pService->TakeCalls()), std::vector<uint32_t>{SF_FN_UNMAP_FOLDER});
    EXPECT_EQ(Control(h, SF_IOCTL_GET_LIST, nullptr, 0, abList.data(), 26, &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(abList, (std::array<uint8_t, 26>{}));
    EXPECT_EQ(Control(h, SF_IOCTL_GET_CONNECTION, u"X:", 6, out.data(), cbRemote), STATUS_BAD_NETWORK_NAME);

    // Added again, the share is mapped again.
    EXPECT_EQ(Control(hAsync, SF_IOCTL_ADD_CONNECTION, kwszConnectionX), STATUS_SUCCESS);
    EXPECT_EQ(Functions(m_pService->TakeCalls()), std::vector<uint32_t>{SF_FN_MAP_FOLDER});
    EXPECT_EQ(Control(h, SF_IOCTL_STOP + 4, nullptr, 0), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(m_pProcess->Close(hAsync), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
}

TEST_F(QuilSfImage, TheGlobalListAndConnectionsComeFromTheHostsShares)
{
    // Roots 0 (docs), 1, 5: the shares between them removed again.
    for (const char16_t *pwsz : {u"one", u"two", u"three", u"four", u"five"})
        ASSERT_EQ(AddShare(pwsz), VINF_SUCCESS);
    for (const char16_t *pwsz : {u"two", u"three", u"four"})
        ASSERT_EQ(RemoveShare(pwsz), VINF_SUCCESS);
    HANDLE h = OpenDevice();
    std::array<uint8_t, 26> abList{};
    ULONG cbInfo = 0;
    EXPECT_EQ(Control(h, SF_IOCTL_GET_GLOBAL_LIST, nullptr, 0, abList.data(), 26, &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(cbInfo, 26u);
    EXPECT_EQ(abList, (std::array<uint8_t, 26>{0x80, 0x81, 0x85}));
    EXPECT_EQ(Control(h, SF_IOCTL_GET_GLOBAL_LIST, nullptr, 0, abList.data(), 25, &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(cbInfo, 0u);

    char16_t awcName[16] = {};
    uint8_t bEntry = 0x85;
    EXPECT_EQ(Control(h, SF_IOCTL_GET_GLOBAL_CONNECTION, &bEntry, 1, awcName, sizeof(awcName), &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(cbInfo, 8u);
    EXPECT_EQ(std::u16string(awcName, 4), u"five");
    // The name must be shorter than the output.
    EXPECT_EQ(Control(h, SF_IOCTL_GET_GLOBAL_CONNECTION, &bEntry, 1, awcName, 8, &cbInfo), STATUS_BAD_NETWORK_NAME);
    EXPECT_EQ(cbInfo, 0u);
    bEntry = 0x82;
    EXPECT_EQ(Control(h, SF_IOCTL_GET_GLOBAL_CONNECTION, &bEntry, 1, awcName, sizeof(awcName)), STATUS_BAD_NETWORK_NAME);
    // No input byte at all.
    EXPECT_EQ(Control(h, SF_IOCTL_GET_GLOBAL_CONNECTION, nullptr, 0, awcName, sizeof(awcName)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
}

TEST_F(QuilSfImage, UnloadingUndoesTheLoadEvenWithAConnectionLeft)
{
    HANDLE h = OpenDevice();
    EXPECT_EQ(Control(h, SF_IOCTL_START, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(Control(h, SF_IOCTL_ADD_CONNECTION, kwszConnectionX), STATUS_SUCCESS);
    EXPECT_EQ(m_pProcess->Close(h), STATUS_SUCCESS);
    m_pDev->TakeRequests();
    m_pService->TakeCalls();

    UnloadImage();   // the simulated kernel reports any pool left under "SHFL" as a failure
    EXPECT_EQ(FilterRequests(m_pDev->TakeRequests()), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x2}}));
    EXPECT_TRUE(m_pService->TakeCalls().empty()) << "no call after the client is gone";
    EXPECT_EQ(m_pService->ClientCount(), 0u);
    EXPECT_EQ(mupsim::ProviderCount(), 0u);
    HANDLE hGone = nullptr;
    EXPECT_EQ(m_pProcess->Open(u"\\\\.\\QuilMiniRdrDN", &hGone), STATUS_OBJECT_NAME_NOT_FOUND);

    // Loaded again, it starts from scratch.
    LoadImage();
    EXPECT_EQ(m_pService->ClientCount(), 1u);
}

} // namespace quilsf_image

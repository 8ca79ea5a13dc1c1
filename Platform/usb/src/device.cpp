// A simulated USB device: answers request blocks from its descriptor set and its small state,
// as scripted per request, keeps requests that get no answer until they are cancelled, hands
// out the USB bus interface, answers the plug-and-play and power requests of a hub's device and
// takes port resets and cycles. Once removed it fails every request block at once.
#include "device-state.h"

#include <usb/bus-interface.h>

#include <algorithm>

namespace usbsim {
namespace detail {
namespace {

Device::State &StateOfContext(PVOID pvContext)
{
    return *static_cast<Device::State *>(pvContext);
}

void BusReference(PVOID pvContext)
{
    Device::State &state = StateOfContext(pvContext);
    std::lock_guard<std::mutex> lock(state.Lock);
    state.cInterfaceRefs++;
}

void BusDereference(PVOID pvContext)
{
    Device::State &state = StateOfContext(pvContext);
    std::lock_guard<std::mutex> lock(state.Lock);
    state.cInterfaceRefs--;
}

BOOLEAN BusIsDeviceHighSpeed(PVOID pvContext)
{
    Device::State &state = StateOfContext(pvContext);
    std::lock_guard<std::mutex> lock(state.Lock);
    return state.fHighSpeed;
}

/** The block of a submit request, or null; the URB's status field is the device's to set. */
PURB UrbOf(PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    if (s->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL
        || s->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
        return nullptr;
    return static_cast<PURB>(s->Parameters.Others.Argument1);
}

void CancelPending(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    IoReleaseCancelSpinLock(pIrp->CancelIrql);
    Device::State &state = *HubExtOf(pDev).pDevice;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        state.Pending.remove(pIrp);
    }
    if (PURB pUrb = UrbOf(pIrp))
        pUrb->UrbHeader.Status = USBD_STATUS_CANCELED;
    pIrp->IoStatus.Information = 0;
    DeviceComplete(pIrp, STATUS_CANCELLED);
}

/** Completes the transfers held on a pipe as cancelled, as aborting the pipe does. */
void AbortHeld(Device::State &state, PVOID hPipe)
{
    std::list<PIRP> aborted;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        for (auto it = state.Pending.begin(); it != state.Pending.end();)
        {
            PURB pUrb = UrbOf(*it);
            // The three transfer blocks keep their pipe handle at the same place.
            if (pUrb && IsTransfer(pUrb->UrbHeader.Function) && pUrb->UrbBulkOrInterruptTransfer.PipeHandle == hPipe)
                aborted.splice(aborted.end(), state.Pending, it++);
            else
                ++it;
        }
    }
    for (PIRP pIrp : aborted)
        if (IoSetCancelRoutine(pIrp, nullptr))   // else its cancel routine completes it
        {
            UrbOf(pIrp)->UrbHeader.Status = USBD_STATUS_CANCELED;
            pIrp->IoStatus.Information = 0;
            DeviceComplete(pIrp, STATUS_CANCELLED);
        }
}

NTSTATUS AnswerGetDescriptor(Device::State &state, PIRP pIrp, _URB_CONTROL_DESCRIPTOR_REQUEST &req)
{
    std::vector<uint8_t> bytes;
    if (!state.FindDescriptor(req.DescriptorType, req.Index, req.LanguageId, bytes))
    {
        req.Hdr.Status = USBD_STATUS_STALL_PID;
        req.TransferBufferLength = 0;
        return DeviceComplete(pIrp, STATUS_UNSUCCESSFUL);
    }
    ULONG const cb = std::min<ULONG>(req.TransferBufferLength, ULONG(bytes.size()));
    memcpy(req.TransferBuffer, bytes.data(), cb);
    req.TransferBufferLength = cb;
    req.Hdr.Status = USBD_STATUS_SUCCESS;
    return DeviceComplete(pIrp, STATUS_SUCCESS);
}

NTSTATUS AnswerUrb(Device::State &state, PIRP pIrp, PURB pUrb)
{
    switch (pUrb->UrbHeader.Function)
    {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            return AnswerGetDescriptor(state, pIrp, pUrb->UrbControlDescriptorRequest);
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        {
            std::lock_guard<std::mutex> lock(state.Lock);
            pUrb->UrbGetCurrentFrameNumber.FrameNumber = state.uFrame;
            break;
        }
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            break;                         // recorded; a stall is the endpoint's setting
        case URB_FUNCTION_ABORT_PIPE:
            AbortHeld(state, pUrb->UrbPipeRequest.PipeHandle);
            break;
        case URB_FUNCTION_SELECT_CONFIGURATION:
            return DeviceSelectConfiguration(state, pIrp, pUrb->UrbSelectConfiguration);
        case URB_FUNCTION_SELECT_INTERFACE:
            return DeviceSelectInterface(state, pIrp, pUrb->UrbSelectInterface);
        case URB_FUNCTION_CONTROL_TRANSFER:
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        case URB_FUNCTION_ISOCH_TRANSFER:
            return DeviceTransfer(state, pIrp, pUrb, false);
        default:
            pUrb->UrbHeader.Status = USBD_STATUS_INVALID_URB_FUNCTION;
            return DeviceComplete(pIrp, STATUS_NOT_SUPPORTED);
    }
    pUrb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return DeviceComplete(pIrp, STATUS_SUCCESS);
}

/** The bus interface, when the request asks for it in a form this stack has. */
bool AnswerQueryInterface(Device::State &state, PIO_STACK_LOCATION s)
{
    auto &q = s->Parameters.QueryInterface;
    if (!q.InterfaceType || !UsbGuidEqual(*q.InterfaceType, USB_BUS_INTERFACE_USBDI_GUID)
        || q.Version < USB_BUSIF_USBDI_VERSION_1 || q.Size < sizeof(USB_BUS_INTERFACE_USBDI_V1) || !q.Interface)
        return false;
    auto *pBus = reinterpret_cast<USB_BUS_INTERFACE_USBDI_V1 *>(q.Interface);
    *pBus = USB_BUS_INTERFACE_USBDI_V1{};
    pBus->Size = sizeof(*pBus);
    pBus->Version = USB_BUSIF_USBDI_VERSION_1;
    pBus->BusContext = &state;
    pBus->InterfaceReference = BusReference;
    pBus->InterfaceDereference = BusDereference;
    pBus->IsDeviceHighSpeed = BusIsDeviceHighSpeed;
    BusReference(&state);
    return true;
}

/** Port resets and cycles; a cycle of a device on a hub takes it away and brings it back. */
NTSTATUS AnswerPortRequest(Device::State &state, PIRP pIrp, ULONG uCode)
{
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        (uCode == IOCTL_INTERNAL_USB_CYCLE_PORT ? state.cCycles : state.cResets)++;
    }
    NTSTATUS const rc = DeviceComplete(pIrp, STATUS_SUCCESS);
    // After the completion: the request belongs to its sender again, the device object goes.
    if (uCode == IOCTL_INTERNAL_USB_CYCLE_PORT && state.pHub)
        PortCycle(state);
    return rc;
}

/** Text as the hub hands it out: one pool block, which the receiver frees. */
NTSTATUS AnswerText(PIRP pIrp, const std::u16string &text)
{
    if (text.empty())
        return DeviceComplete(pIrp, pIrp->IoStatus.Status);
    size_t const cb = (text.size() + 1) * sizeof(WCHAR);
    auto *pwsz = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, cb, 0x64497355 /* "UsId" */));
    if (!pwsz)
        return DeviceComplete(pIrp, STATUS_INSUFFICIENT_RESOURCES);
    memcpy(pwsz, text.c_str(), cb);
    pIrp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(pwsz);
    return DeviceComplete(pIrp, STATUS_SUCCESS);
}

} // namespace

NTSTATUS DeviceInternalControl(Device::State &state, PIRP pIrp)
{
    ULONG const uCode = IoGetCurrentIrpStackLocation(pIrp)->Parameters.DeviceIoControl.IoControlCode;
    if (uCode == IOCTL_INTERNAL_USB_CYCLE_PORT || uCode == IOCTL_INTERNAL_USB_RESET_PORT)
        return AnswerPortRequest(state, pIrp, uCode);
    PURB pUrb = UrbOf(pIrp);
    if (!pUrb)
        return DeviceComplete(pIrp, STATUS_NOT_SUPPORTED);
    bool fRecord, fGone;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        fRecord = state.fRecord;
        fGone = state.fGone;
    }
    if (fRecord)
    {
        RecordedUrb rec;
        auto const *pb = reinterpret_cast<const uint8_t *>(pUrb);
        rec.Bytes.assign(pb, pb + pUrb->UrbHeader.Length);
        if (IsTransfer(pUrb->UrbHeader.Function))
            rec.Data = DeviceOutData(pUrb);
        std::lock_guard<std::mutex> lock(state.Lock);
        state.Urbs.push_back(std::move(rec));
    }
    if (fGone)
    {
        pUrb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        return DeviceComplete(pIrp, STATUS_NO_SUCH_DEVICE);
    }
    Reply const reply = state.NextReply();
    switch (reply.kind)
    {
        case Reply::NoAnswer:
            return DeviceHold(state, pIrp);
        case Reply::Fail:
            pUrb->UrbHeader.Status = reply.usbdStatus;
            return DeviceComplete(pIrp, reply.rcNt);
        default:
            return AnswerUrb(state, pIrp, pUrb);
    }
}

NTSTATUS DevicePnp(Device::State &state, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    switch (s->MinorFunction)
    {
        case IRP_MN_QUERY_INTERFACE:
            break;
        case IRP_MN_QUERY_ID:
            return AnswerText(pIrp, DeviceQueryId(state, s->Parameters.QueryId.IdType));
        case IRP_MN_QUERY_DEVICE_TEXT:
            return AnswerText(pIrp, DeviceQueryText(state, s->Parameters.QueryDeviceText.DeviceTextType));
        case IRP_MN_QUERY_CAPABILITIES:
        {
            PDEVICE_CAPABILITIES pCaps = s->Parameters.DeviceCapabilities.Capabilities;
            if (!pCaps || pCaps->Version < 1 || pCaps->Size < sizeof(DEVICE_CAPABILITIES))
                return DeviceComplete(pIrp, STATUS_UNSUCCESSFUL);
            pCaps->Removable = 1;
            pCaps->Address = state.bPort;
            pCaps->UINumber = state.bPort;
            pCaps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
            for (int i = PowerSystemSleeping1; i < PowerSystemMaximum; i++)
                pCaps->DeviceState[i] = PowerDeviceD3;
            return DeviceComplete(pIrp, STATUS_SUCCESS);
        }
        case IRP_MN_QUERY_RESOURCES:
        case IRP_MN_QUERY_RESOURCE_REQUIREMENTS:
            pIrp->IoStatus.Information = 0;        // a USB device needs none
            return DeviceComplete(pIrp, STATUS_SUCCESS);
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
            // The device is gone: what it still held fails, and so does everything sent later.
            DeviceFlushPending(state, STATUS_DEVICE_REMOVED);
            return DeviceComplete(pIrp, STATUS_SUCCESS);
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
            return DeviceComplete(pIrp, STATUS_SUCCESS);
        default:
            return DeviceComplete(pIrp, pIrp->IoStatus.Status);
    }
    Reply const reply = state.NextReply();
    switch (reply.kind)
    {
        case Reply::NoAnswer:
            return DeviceHold(state, pIrp);
        case Reply::Fail:
            return DeviceComplete(pIrp, reply.rcNt);
        default:
            // A query for an interface this stack does not have leaves the status as it came.
            return DeviceComplete(pIrp, AnswerQueryInterface(state, s) ? STATUS_SUCCESS : pIrp->IoStatus.Status);
    }
}

NTSTATUS DevicePower(Device::State &state, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    if (s->MinorFunction == IRP_MN_SET_POWER || s->MinorFunction == IRP_MN_QUERY_POWER)
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        state.PowerRequests.push_back(PowerRequest{s->MinorFunction, s->Parameters.Power.Type, s->Parameters.Power.State});
        return DeviceComplete(pIrp, STATUS_SUCCESS);
    }
    return DeviceComplete(pIrp, s->MinorFunction == IRP_MN_WAIT_WAKE ? STATUS_NOT_SUPPORTED : pIrp->IoStatus.Status);
}

NTSTATUS DeviceComplete(PIRP pIrp, NTSTATUS rc)
{
    pIrp->IoStatus.Status = rc;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

NTSTATUS DeviceHold(Device::State &state, PIRP pIrp)
{
    bool fGone;
    bool fCancelled = false;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        fGone = state.fGone;
        if (!fGone)
        {
            IoMarkIrpPending(pIrp);
            // The cancel routine is in place before the request is on the list: whoever takes
            // it from there (an abort, an answer, a flush) clears the routine to own the
            // completion, and leaves a request it finds without one to its cancel routine.
            IoSetCancelRoutine(pIrp, CancelPending);
            if (pIrp->Cancel && IoSetCancelRoutine(pIrp, nullptr))
                fCancelled = true;         // cancelled before the routine was in place
            else
                state.Pending.push_back(pIrp);
        }
    }
    if (fGone)
    {
        if (PURB pUrb = UrbOf(pIrp))
            pUrb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        pIrp->IoStatus.Information = 0;
        return DeviceComplete(pIrp, STATUS_NO_SUCH_DEVICE);
    }
    if (fCancelled)
    {
        // Nobody else will complete it.
        if (PURB pUrb = UrbOf(pIrp))
            pUrb->UrbHeader.Status = USBD_STATUS_CANCELED;
        DeviceComplete(pIrp, STATUS_CANCELLED);
    }
    return STATUS_PENDING;
}

void DeviceFlushPending(Device::State &state, NTSTATUS rc, bool fGone)
{
    for (;;)
    {
        PIRP pIrp;
        {
            std::lock_guard<std::mutex> lock(state.Lock);
            state.fGone = state.fGone || fGone;
            if (state.Pending.empty())
                return;
            pIrp = state.Pending.front();
            state.Pending.pop_front();
        }
        if (!IoSetCancelRoutine(pIrp, nullptr))
            continue;                      // its cancel routine is running and completes it
        if (PURB pUrb = UrbOf(pIrp))
            pUrb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        pIrp->IoStatus.Information = 0;
        DeviceComplete(pIrp, rc);
    }
}

} // namespace detail

void DescriptorSet::AddString(UCHAR iIndex, USHORT idLang, std::u16string_view text)
{
    std::vector<uint8_t> bytes(2 + 2 * text.size());
    bytes[0] = static_cast<uint8_t>(bytes.size());
    bytes[1] = USB_STRING_DESCRIPTOR_TYPE;
    memcpy(&bytes[2], text.data(), 2 * text.size());
    Strings[{iIndex, idLang}] = std::move(bytes);
}

Reply Device::State::NextReply()
{
    std::lock_guard<std::mutex> lock(Lock);
    if (Script.empty())
        return Reply();
    Reply reply = Script.front();
    Script.pop_front();
    return reply;
}

bool Device::State::FindDescriptor(UCHAR bType, UCHAR iIndex, USHORT idLang, std::vector<uint8_t> &bytes) const
{
    switch (bType)
    {
        case USB_DEVICE_DESCRIPTOR_TYPE:
        {
            auto const *pb = reinterpret_cast<const uint8_t *>(&Descriptors.Device);
            bytes.assign(pb, pb + sizeof(Descriptors.Device));
            return true;
        }
        case USB_CONFIGURATION_DESCRIPTOR_TYPE:
            if (iIndex >= Descriptors.Configurations.size())
                return false;
            bytes = Descriptors.Configurations[iIndex];
            return true;
        case USB_STRING_DESCRIPTOR_TYPE:
        {
            auto it = Descriptors.Strings.find({iIndex, idLang});
            if (it != Descriptors.Strings.end())
            {
                bytes = it->second;
                return true;
            }
            if (iIndex == 0)
            {
                if (Descriptors.LanguageIds.empty())
                    return false;
                bytes.assign(2 + 2 * Descriptors.LanguageIds.size(), 0);
                bytes[0] = static_cast<uint8_t>(bytes.size());
                bytes[1] = USB_STRING_DESCRIPTOR_TYPE;
                memcpy(&bytes[2], Descriptors.LanguageIds.data(), 2 * Descriptors.LanguageIds.size());
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

Device::Device(DescriptorSet descriptors) : m_pState(std::make_unique<State>())
{
    m_pState->Descriptors = std::move(descriptors);
    m_pState->pPdo = detail::HubCreatePdo(detail::HubExt{nullptr, m_pState.get()});
}

Device::Device(DescriptorSet descriptors, RootHub &hub, UCHAR bPort) : m_pState(std::make_unique<State>())
{
    m_pState->Descriptors = std::move(descriptors);
    m_pState->pHub = hub.m_pState.get();
    m_pState->bPort = bPort;
}

Device::~Device()
{
    if (m_pState->pHub)
    {
        detail::PortUnplug(*m_pState, true);
        return;
    }
    if (!m_pState->pPdo)
        return;
    detail::DeviceFlushPending(*m_pState, STATUS_DEVICE_REMOVED);
    detail::HubDeletePdo(m_pState->pPdo);
}

PDEVICE_OBJECT Device::Pdo() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->pPdo;
}

NTSTATUS Device::Plug()
{
    return m_pState->pHub ? detail::PortPlug(*m_pState) : STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS Device::Unplug(bool fSurprise)
{
    if (!m_pState->pHub)
        return STATUS_INVALID_DEVICE_REQUEST;
    {
        std::lock_guard<std::mutex> lock(m_pState->Lock);
        m_pState->fCycleHeld = false;      // a device taken away by a held cycle stays away
    }
    return detail::PortUnplug(*m_pState, fSurprise);
}

ntsim::PnpIdentity Device::Identity() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->Identity;
}

unsigned Device::Enumerations() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->cEnumerations;
}

unsigned Device::PortCycles() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->cCycles;
}

unsigned Device::PortResets() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->cResets;
}

void Device::HoldCycles(bool fHold)
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    m_pState->fHoldCycles = fHold;
}

NTSTATUS Device::ReleaseCycle()
{
    {
        std::lock_guard<std::mutex> lock(m_pState->Lock);
        if (!m_pState->fCycleHeld)
            return STATUS_INVALID_DEVICE_STATE;
        m_pState->fCycleHeld = false;
    }
    return detail::PortPlug(*m_pState);
}

void Device::Script(Reply reply)
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    m_pState->Script.push_back(reply);
}

void Device::SetEndpoint(UCHAR bEndpointAddress, Endpoint endpoint)
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    m_pState->Endpoints[bEndpointAddress] = std::move(endpoint);
}

size_t Device::AnswerHeld()
{
    std::list<PIRP> held;
    {
        std::lock_guard<std::mutex> lock(m_pState->Lock);
        for (auto it = m_pState->Pending.begin(); it != m_pState->Pending.end();)
            if (detail::UrbOf(*it))
                held.splice(held.end(), m_pState->Pending, it++);
            else
                ++it;
    }
    size_t cAnswered = 0;
    for (PIRP pIrp : held)
        if (IoSetCancelRoutine(pIrp, nullptr))   // else its cancel routine completes it
        {
            PURB pUrb = detail::UrbOf(pIrp);
            if (detail::IsTransfer(pUrb->UrbHeader.Function))
                detail::DeviceTransfer(*m_pState, pIrp, pUrb, true);
            else
                detail::AnswerUrb(*m_pState, pIrp, pUrb);
            cAnswered++;
        }
    return cAnswered;
}

void Device::Record(bool fRecord)
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    m_pState->fRecord = fRecord;
}

std::vector<PowerRequest> Device::PowerRequests() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->PowerRequests;
}

PVOID Device::PipeHandle(UCHAR bEndpointAddress) const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    for (const SimPipe &pipe : m_pState->Pipes)
        if (pipe.fOpen && pipe.bEndpointAddress == bEndpointAddress)
            return const_cast<SimPipe *>(&pipe);
    return nullptr;
}

UCHAR Device::AlternateSetting(UCHAR bInterfaceNumber) const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    auto it = m_pState->AltSettings.find(bInterfaceNumber);
    return it == m_pState->AltSettings.end() ? 0 : it->second;
}

std::vector<RecordedUrb> Device::Urbs() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->Urbs;
}

size_t Device::Pending() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->Pending.size();
}

void Device::AdvanceFrames(ULONG cFrames)
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    m_pState->uFrame += cFrames;
}

void Device::SetHighSpeed(bool fHighSpeed)
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    m_pState->fHighSpeed = fHighSpeed;
}

LONG Device::InterfaceReferences() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->cInterfaceRefs;
}

UCHAR Device::Configuration() const
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    return m_pState->bConfiguration;
}

void Device::SetConfiguration(UCHAR bConfigurationValue)
{
    std::lock_guard<std::mutex> lock(m_pState->Lock);
    m_pState->bConfiguration = bConfigurationValue;
}

} // namespace usbsim

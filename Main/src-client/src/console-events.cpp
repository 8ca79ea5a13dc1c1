// The console's event firing functions: one event of a fixed type each, fired without waiting.
#include <client/console-events.h>

#include <main/event-desc.h>

#include <QuilAPI.h>

namespace {

template <class... Args>
void quilcEmit(IEventSource *pSource, QuilEventType enmType, const Args &...aArgs)
{
    if (!pSource)
        return;
    EventDesc evDesc;
    if (SUCCEEDED(evDesc.init(pSource, enmType, aArgs...)) && evDesc.event())
        evDesc.fire(0);
}

} // namespace

void emitMousePointerShapeChanged(IEventSource *pSource, BOOL fVisible, BOOL fAlpha, ULONG xHot, ULONG yHot,
                                  ULONG uWidth, ULONG uHeight, SAFEARRAY *pShape)
{
    quilcEmit(pSource, QuilEventType_OnMousePointerShapeChanged, fVisible, fAlpha, xHot, yHot, uWidth, uHeight,
              pShape);
}

void emitMouseCapabilityChanged(IEventSource *pSource, BOOL fSupportsAbsolute, BOOL fSupportsRelative,
                                BOOL fNeedsHostCursor)
{
    quilcEmit(pSource, QuilEventType_OnMouseCapabilityChanged, fSupportsAbsolute, fSupportsRelative, fNeedsHostCursor);
}

void emitKeyboardLedsChanged(IEventSource *pSource, BOOL fNumLock, BOOL fCapsLock, BOOL fScrollLock)
{
    quilcEmit(pSource, QuilEventType_OnKeyboardLedsChanged, fNumLock, fCapsLock, fScrollLock);
}

void emitStateChanged(IEventSource *pSource, uint32_t enmState)
{
    quilcEmit(pSource, QuilEventType_OnStateChanged, static_cast<MachineState>(enmState));
}

void emitAdditionsStateChanged(IEventSource *pSource)
{
    quilcEmit(pSource, QuilEventType_OnAdditionsStateChanged);
}

void emitNetworkAdapterChanged(IEventSource *pSource, INetworkAdapter *pAdapter)
{
    quilcEmit(pSource, QuilEventType_OnNetworkAdapterChanged, pAdapter);
}

void emitSerialPortChanged(IEventSource *pSource, ISerialPort *pPort)
{
    quilcEmit(pSource, QuilEventType_OnSerialPortChanged, pPort);
}

void emitParallelPortChanged(IEventSource *pSource, IParallelPort *pPort)
{
    quilcEmit(pSource, QuilEventType_OnParallelPortChanged, pPort);
}

void emitStorageControllerChanged(IEventSource *pSource)
{
    quilcEmit(pSource, QuilEventType_OnStorageControllerChanged);
}

void emitMediumChanged(IEventSource *pSource, IMediumAttachment *pAttachment)
{
    quilcEmit(pSource, QuilEventType_OnMediumChanged, pAttachment);
}

void emitQRDEServerChanged(IEventSource *pSource)
{
    quilcEmit(pSource, QuilEventType_OnQRDEServerChanged);
}

void emitUSBControllerChanged(IEventSource *pSource)
{
    quilcEmit(pSource, QuilEventType_OnUSBControllerChanged);
}

void emitUSBDeviceStateChanged(IEventSource *pSource, IUSBDevice *pDevice, BOOL fAttached, IQuillstoneErrorInfo *pError)
{
    quilcEmit(pSource, QuilEventType_OnUSBDeviceStateChanged, pDevice, fAttached, pError);
}

void emitSharedFolderChanged(IEventSource *pSource, uint32_t enmScope)
{
    quilcEmit(pSource, QuilEventType_OnSharedFolderChanged, static_cast<Scope>(enmScope));
}

void emitRuntimeError(IEventSource *pSource, BOOL fFatal, const char16_t *pwszId, const char16_t *pwszMessage)
{
    quilcEmit(pSource, QuilEventType_OnRuntimeError, fFatal, pwszId, pwszMessage);
}

void emitCPUChanged(IEventSource *pSource, ULONG uCpu, BOOL fAdd)
{
    quilcEmit(pSource, QuilEventType_OnCPUChanged, uCpu, fAdd);
}

void emitQRDEServerInfoChanged(IEventSource *pSource)
{
    quilcEmit(pSource, QuilEventType_OnQRDEServerInfoChanged);
}

void emitCPUExecutionCapChanged(IEventSource *pSource, ULONG uExecutionCap)
{
    quilcEmit(pSource, QuilEventType_OnCPUExecutionCapChanged, uExecutionCap);
}

void emitBandwidthGroupChanged(IEventSource *pSource, IBandwidthGroup *pGroup)
{
    quilcEmit(pSource, QuilEventType_OnBandwidthGroupChanged, pGroup);
}

void emitStorageDeviceChanged(IEventSource *pSource, IMediumAttachment *pAttachment, BOOL fRemoved)
{
    quilcEmit(pSource, QuilEventType_OnStorageDeviceChanged, pAttachment, fRemoved);
}

void emitGuestMonitorChanged(IEventSource *pSource, uint32_t enmChangeType, ULONG uScreenId, ULONG xOrigin,
                             ULONG yOrigin, ULONG uWidth, ULONG uHeight)
{
    quilcEmit(pSource, QuilEventType_OnGuestMonitorChanged, static_cast<GuestMonitorChangedEventType>(enmChangeType),
              uScreenId, xOrigin, yOrigin, uWidth, uHeight);
}

// The console's event firing functions: each builds one event of its type on the given
// source with the attributes in the event's order and fires it without waiting for
// listeners. A null source (a console already torn down) fires nothing.
#pragma once

#include <com/types.h>

struct IEventSource;
struct IMediumAttachment;
struct INetworkAdapter;
struct IParallelPort;
struct ISerialPort;
struct IUSBDevice;
struct IQuillstoneErrorInfo;
struct IBandwidthGroup;
struct SAFEARRAY;

void emitMousePointerShapeChanged(IEventSource *pSource, BOOL fVisible, BOOL fAlpha, ULONG xHot, ULONG yHot,
                                  ULONG uWidth, ULONG uHeight, SAFEARRAY *pShape);
void emitMouseCapabilityChanged(IEventSource *pSource, BOOL fSupportsAbsolute, BOOL fSupportsRelative,
                                BOOL fNeedsHostCursor);
void emitKeyboardLedsChanged(IEventSource *pSource, BOOL fNumLock, BOOL fCapsLock, BOOL fScrollLock);
void emitStateChanged(IEventSource *pSource, uint32_t enmState);
void emitAdditionsStateChanged(IEventSource *pSource);
void emitNetworkAdapterChanged(IEventSource *pSource, INetworkAdapter *pAdapter);
void emitSerialPortChanged(IEventSource *pSource, ISerialPort *pPort);
void emitParallelPortChanged(IEventSource *pSource, IParallelPort *pPort);
void emitStorageControllerChanged(IEventSource *pSource);
void emitMediumChanged(IEventSource *pSource, IMediumAttachment *pAttachment);
void emitQRDEServerChanged(IEventSource *pSource);
void emitUSBControllerChanged(IEventSource *pSource);
void emitUSBDeviceStateChanged(IEventSource *pSource, IUSBDevice *pDevice, BOOL fAttached,
                               IQuillstoneErrorInfo *pError);
void emitSharedFolderChanged(IEventSource *pSource, uint32_t enmScope);
void emitRuntimeError(IEventSource *pSource, BOOL fFatal, const char16_t *pwszId, const char16_t *pwszMessage);
void emitCPUChanged(IEventSource *pSource, ULONG uCpu, BOOL fAdd);
void emitQRDEServerInfoChanged(IEventSource *pSource);
void emitCPUExecutionCapChanged(IEventSource *pSource, ULONG uExecutionCap);
void emitBandwidthGroupChanged(IEventSource *pSource, IBandwidthGroup *pGroup);
void emitGuestMonitorChanged(IEventSource *pSource, uint32_t enmChangeType, ULONG uScreenId, ULONG xOrigin,
                             ULONG yOrigin, ULONG uWidth, ULONG uHeight);
void emitStorageDeviceChanged(IEventSource *pSource, IMediumAttachment *pAttachment, BOOL fRemoved);

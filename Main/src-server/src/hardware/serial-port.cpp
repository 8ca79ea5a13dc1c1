// The serial and parallel ports' internal operations.
#include <server/hardware/serial-port.h>

#include <server/guest-os-type.h>

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() = default;

HRESULT SerialPort::init(Machine *aParent, ULONG aSlot)
{
    return initSlot(aParent, aSlot, "SerialPort::init");
}

HRESULT SerialPort::init(Machine *aParent, SerialPort *aThat)
{
    return initFrom(aParent, aThat, false, "aParent && aThat", "SerialPort::init", hardware::noFill);
}

HRESULT SerialPort::initCopy(Machine *aParent, SerialPort *aThat)
{
    return initFrom(aParent, aThat, true, "aParent && aThat", "SerialPort::initCopy", hardware::noFill);
}

void SerialPort::uninit()
{
    uninitData();
}

void SerialPort::applyDefaults(GuestOSType *aOsType)
{
    if (!aOsType)
        return;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    util::AutoWriteLock alock(this);
    // Slot 0 keeps the record's 0x3F8 / IRQ 4.
    switch (mData->ulSlot)
    {
        case 1:
            mData->ulIOBase = 0x2f8;
            mData->ulIRQ = 3;
            break;
        case 2:
            mData->ulIOBase = 0x3e8;
            mData->ulIRQ = 4;
            break;
        case 3:
            mData->ulIOBase = 0x2e8;
            mData->ulIRQ = 3;
            break;
        default:
            break;
    }
    if (mData->ulSlot < aOsType->record().serialPortsEnabled)
        mData->fEnabled = true;
}

ParallelPort::ParallelPort() = default;
ParallelPort::~ParallelPort() = default;

HRESULT ParallelPort::init(Machine *aParent, ULONG aSlot)
{
    return initSlot(aParent, aSlot, "ParallelPort::init");
}

HRESULT ParallelPort::init(Machine *aParent, ParallelPort *aThat)
{
    return initFrom(aParent, aThat, false, "aParent && aThat", "ParallelPort::init", hardware::noFill);
}

HRESULT ParallelPort::initCopy(Machine *aParent, ParallelPort *aThat)
{
    return initFrom(aParent, aThat, true, "aParent && aThat", "ParallelPort::initCopy", hardware::noFill);
}

void ParallelPort::uninit()
{
    uninitData();
}

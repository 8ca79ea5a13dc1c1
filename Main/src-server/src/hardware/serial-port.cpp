// The serial and parallel ports' internal operations.
#include <server/hardware/serial-port.h>

#include <server/guest-os-type.h>

#include <iterator>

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
    applyDefaultsWith(aOsType, [&](settings::SerialPort &r) {
        // Slot 0 keeps the record's 0x3F8 / IRQ 4.
        static const struct
        {
            uint32_t uIOBase, uIRQ;
        } s_aBySlot[] = {{0x3f8, 4}, {0x2f8, 3}, {0x3e8, 4}, {0x2e8, 3}};
        if (r.ulSlot >= 1 && r.ulSlot < std::size(s_aBySlot))
        {
            r.ulIOBase = s_aBySlot[r.ulSlot].uIOBase;
            r.ulIRQ = s_aBySlot[r.ulSlot].uIRQ;
        }
        if (r.ulSlot < aOsType->record().serialPortsEnabled)
            r.fEnabled = true;
    });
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

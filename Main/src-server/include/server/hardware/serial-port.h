// SerialPort and ParallelPort: the two serial and two parallel ports of a machine. Their
// records are the settings file's own; once a setter changed a port, isModified stays true
// for the port's life.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

class GuestOSType;

namespace hardware {

/** What the two port classes share: slot init, whole-record load and save, the modified flag. */
template <class TSelf, class TRecord>
class PortObject : public HardwareObject<TSelf, TRecord>
{
public:
    HRESULT loadSettings(const TRecord &data) { return this->loadRecord(data); }
    HRESULT saveSettings(TRecord &data) { return this->saveRecord(data); }
    bool isModified()
    {
        util::AutoReadLock alock(this);
        return m_fModified;
    }

protected:
    HRESULT initSlot(Machine *aParent, ULONG aSlot, const char *pszFunction)
    {
        return this->initNew(aParent, pszFunction, [&] {
            this->mData->ulSlot = aSlot;
            return S_OK;
        });
    }

    bool m_fModified = false;
};

} // namespace hardware

class SerialPort : public hardware::PortObject<SerialPort, settings::SerialPort>
{
public:
    QUIL_HARDWARE_OBJECT(SerialPort, ISerialPort)

    /** The slot is not range-checked. */
    HRESULT init(Machine *aParent, ULONG aSlot);
    HRESULT init(Machine *aParent, SerialPort *aThat);
    HRESULT initCopy(Machine *aParent, SerialPort *aThat);
    void uninit() override;
    /** I/O base and IRQ by slot; enabled when the slot is below the OS type's count. */
    void applyDefaults(GuestOSType *aOsType);

protected:
    SerialPort();
    ~SerialPort() override;
};

class ParallelPort : public hardware::PortObject<ParallelPort, settings::ParallelPort>
{
public:
    QUIL_HARDWARE_OBJECT(ParallelPort, IParallelPort)

    HRESULT init(Machine *aParent, ULONG aSlot);
    HRESULT init(Machine *aParent, ParallelPort *aThat);
    HRESULT initCopy(Machine *aParent, ParallelPort *aThat);
    void uninit() override;

protected:
    ParallelPort();
    ~ParallelPort() override;
};

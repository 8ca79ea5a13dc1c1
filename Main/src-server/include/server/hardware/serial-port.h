// SerialPort and ParallelPort: the two serial and two parallel ports of a machine. Their
// records are the settings file's own; once a setter changed a port, isModified stays true
// for the port's life.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

#include <com/dispatch-impl.h>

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
    /**
     * The setter protocol with the port's flag: a change also sets the port's modified mark,
     * and the change hook's result lands in *phrcHook (optional).
     */
    template <class FnCheck, class FnStore>
    HRESULT setPort(FnCheck &&fnCheck, FnStore &&fnStore, HRESULT *phrcHook = nullptr)
    {
        HRESULT hrcHook = S_OK;
        HRESULT const hrc = this->setField(
            this->mParent, StateDependency::Mutable, TSelf::s_fModified, fnCheck,
            [&](TRecord &d) {
                fnStore(d);
                m_fModified = true;
            },
            [&] { hrcHook = static_cast<TSelf *>(this)->notifyChange(); });
        if (phrcHook)
            *phrcHook = hrcHook;
        return hrc;
    }

    /**
     * The I/O base or IRQ range check, which comes before the state and the value's comparison;
     * pszWhat is "IRQ number" or "I/O port base address".
     */
    HRESULT rangeCheck(ULONG aValue, ULONG aMax, bool fHexMax, const char *pszWhat)
    {
        if (aValue <= aMax)
            return S_OK;
        ULONG ulSlot;
        {
            util::AutoReadLock alock(this);
            ulSlot = this->mData->ulSlot;
        }
        if (fHexMax)
            return this->setError(E_INVALIDARG, "Invalid %s of the %s port %d: %lu (must be in range [0, 0x%X])",
                                  pszWhat, TSelf::s_pszKind, static_cast<int>(ulSlot),
                                  static_cast<unsigned long>(aValue), static_cast<unsigned>(aMax));
        return this->setError(E_INVALIDARG, "Invalid %s of the %s port %d: %lu (must be in range [0, %lu])", pszWhat,
                              TSelf::s_pszKind, static_cast<int>(ulSlot), static_cast<unsigned long>(aValue),
                              static_cast<unsigned long>(aMax));
    }

    // The members both interfaces share; each class forwards its interface's member here.
    HRESULT portSlot(ULONG *aSlot)
    {
        return this->getField(aSlot, "aSlot", [](const TRecord &d) { return ULONG(d.ulSlot); });
    }
    HRESULT portEnabled(BOOL *aEnabled)
    {
        return this->getField(aEnabled, "aEnabled", [](const TRecord &d) { return d.fEnabled ? TRUE : FALSE; });
    }
    HRESULT portIOBase(ULONG *aIOBase)
    {
        return this->getField(aIOBase, "aIOBase", [](const TRecord &d) { return ULONG(d.ulIOBase); });
    }
    HRESULT portIRQ(ULONG *aIRQ)
    {
        return this->getField(aIRQ, "aIRQ", [](const TRecord &d) { return ULONG(d.ulIRQ); });
    }
    HRESULT portPath(BSTR *aPath)
    {
        return this->getField(aPath, "aPath", [](const TRecord &d) { return d.strPath; });
    }
    /** The field with its range: uint32_t TRecord::*. */
    HRESULT portPutNumber(uint32_t TRecord::*pField, ULONG aValue, ULONG aMax, bool fHexMax, const char *pszWhat)
    {
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return autoCaller.rc();
        HRESULT const hrc = rangeCheck(aValue, aMax, fHexMax, pszWhat);
        if (FAILED(hrc))
            return hrc;
        return setPort([&](const TRecord &d) { return d.*pField == aValue ? S_UNCHANGED : S_OK; },
                       [&](TRecord &d) { d.*pField = aValue; });
    }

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

class SerialPort : public hardware::PortObject<SerialPort, settings::SerialPort>, public com::DispatchImpl<ISerialPort>
{
public:
    QUIL_API_OBJECT(SerialPort, ISerialPort)

    static constexpr const char *s_pszKind = "serial";
    static constexpr uint32_t s_fModified = hardware::Modified_SerialPorts;

    /** The slot is not range-checked. */
    HRESULT init(Machine *aParent, ULONG aSlot);
    HRESULT init(Machine *aParent, SerialPort *aThat);
    HRESULT initCopy(Machine *aParent, SerialPort *aThat);
    void uninit() override;
    /** I/O base and IRQ by slot; enabled when the slot is below the OS type's count. */
    void applyDefaults(GuestOSType *aOsType);
    /** The change hook with this port. */
    HRESULT notifyChange();

    // ISerialPort. I/O base and IRQ ranges are checked before the machine's state.
    HRESULT get_Slot(ULONG *aSlot) override { return portSlot(aSlot); }
    HRESULT get_Enabled(BOOL *aEnabled) override { return portEnabled(aEnabled); }
    HRESULT put_Enabled(BOOL aEnabled) override;
    HRESULT get_IOBase(ULONG *aIOBase) override { return portIOBase(aIOBase); }
    HRESULT put_IOBase(ULONG aIOBase) override;
    HRESULT get_IRQ(ULONG *aIRQ) override { return portIRQ(aIRQ); }
    HRESULT put_IRQ(ULONG aIRQ) override;
    HRESULT get_HostMode(PortMode *aHostMode) override;
    /**
     * A mode outside the enumeration is refused (the settings file has no text for it); the
     * pipe, device and file modes need a path.
     */
    HRESULT put_HostMode(PortMode aHostMode) override;
    HRESULT get_Server(BOOL *aServer) override;
    HRESULT put_Server(BOOL aServer) override;
    HRESULT get_Path(BSTR *aPath) override { return portPath(aPath); }
    HRESULT put_Path(BSTR aPath) override;

protected:
    SerialPort();
    ~SerialPort() override;
};

class ParallelPort : public hardware::PortObject<ParallelPort, settings::ParallelPort>,
                     public com::DispatchImpl<IParallelPort>
{
public:
    QUIL_API_OBJECT(ParallelPort, IParallelPort)

    static constexpr const char *s_pszKind = "parallel";
    static constexpr uint32_t s_fModified = hardware::Modified_ParallelPorts;

    HRESULT init(Machine *aParent, ULONG aSlot);
    HRESULT init(Machine *aParent, ParallelPort *aThat);
    HRESULT initCopy(Machine *aParent, ParallelPort *aThat);
    void uninit() override;
    HRESULT notifyChange();

    // IParallelPort
    HRESULT get_Slot(ULONG *aSlot) override { return portSlot(aSlot); }
    HRESULT get_Enabled(BOOL *aEnabled) override { return portEnabled(aEnabled); }
    /** Enabling needs a path. */
    HRESULT put_Enabled(BOOL aEnabled) override;
    HRESULT get_IOBase(ULONG *aIOBase) override { return portIOBase(aIOBase); }
    HRESULT put_IOBase(ULONG aIOBase) override;
    HRESULT get_IRQ(ULONG *aIRQ) override { return portIRQ(aIRQ); }
    HRESULT put_IRQ(ULONG aIRQ) override;
    HRESULT get_Path(BSTR *aPath) override { return portPath(aPath); }
    /** An enabled port needs a path; returns the change hook's result. */
    HRESULT put_Path(BSTR aPath) override;

protected:
    ParallelPort();
    ~ParallelPort() override;
};

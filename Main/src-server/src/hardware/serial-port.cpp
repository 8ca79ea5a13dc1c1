// The serial and parallel ports' internal operations.
#include <server/hardware/serial-port.h>

#include <server/root/guest-os-type.h>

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

namespace {

/** The modes that reach the host through the path. */
bool usesPath(PortMode enmMode) noexcept
{
    return enmMode == PortMode_HostPipe || enmMode == PortMode_HostDevice || enmMode == PortMode_RawFile;
}

} // namespace

HRESULT SerialPort::notifyChange()
{
    return hardware::onSerialPortChange(mParent, this);
}

HRESULT SerialPort::put_Enabled(BOOL aEnabled)
{
    bool const fEnabled = aEnabled != FALSE;
    return setPort([&](const settings::SerialPort &d) { return d.fEnabled == fEnabled ? hardware::S_UNCHANGED : S_OK; },
                   [&](settings::SerialPort &d) { d.fEnabled = fEnabled; });
}

HRESULT SerialPort::put_IOBase(ULONG aIOBase)
{
    return portPutNumber(&settings::SerialPort::ulIOBase, aIOBase, 0xFFFF, true, "I/O port base address");
}

HRESULT SerialPort::put_IRQ(ULONG aIRQ)
{
    return portPutNumber(&settings::SerialPort::ulIRQ, aIRQ, 255, false, "IRQ number");
}

HRESULT SerialPort::get_HostMode(PortMode *aHostMode)
{
    return getField(aHostMode, "aHostMode", [](const settings::SerialPort &d) { return d.portMode; });
}

HRESULT SerialPort::put_HostMode(PortMode aHostMode)
{
    // The settings file has no text for another mode: saved, the machine would not load.
    HRESULT const hrc = argumentConditionCheck(aHostMode >= PortMode_Disconnected && aHostMode <= PortMode_RawFile,
                                               "aHostMode", "a PortMode value");
    if (FAILED(hrc))
        return hrc;
    return setPort(
        [&](const settings::SerialPort &d) -> HRESULT {
            if (d.portMode == aHostMode)
                return hardware::S_UNCHANGED;
            if (usesPath(aHostMode) && d.strPath.isEmpty())
            {
                const char *pszText = aHostMode == PortMode_HostPipe
                                          ? "Cannot set the host pipe mode of the serial port %d because the pipe "
                                            "path is empty or null"
                                      : aHostMode == PortMode_HostDevice
                                          ? "Cannot set the host device mode of the serial port %d because the "
                                            "device path is empty or null"
                                          : "Cannot set the raw file mode of the serial port %d because the file "
                                            "path is empty or null";
                return setError(E_INVALIDARG, pszText, static_cast<int>(d.ulSlot));
            }
            return S_OK;
        },
        [&](settings::SerialPort &d) { d.portMode = aHostMode; });
}

HRESULT SerialPort::get_Server(BOOL *aServer)
{
    return getField(aServer, "aServer", [](const settings::SerialPort &d) { return d.fServer ? TRUE : FALSE; });
}

HRESULT SerialPort::put_Server(BOOL aServer)
{
    bool const fServer = aServer != FALSE;
    return setPort([&](const settings::SerialPort &d) { return d.fServer == fServer ? hardware::S_UNCHANGED : S_OK; },
                   [&](settings::SerialPort &d) { d.fServer = fServer; });
}

HRESULT SerialPort::put_Path(BSTR aPath)
{
    com::Utf8Str const strPath(aPath);
    HRESULT const hrc = hardware::settingsTextCheck(this, strPath, "aPath");
    if (FAILED(hrc))
        return hrc;
    return setPort(
        [&](const settings::SerialPort &d) -> HRESULT {
            if (d.strPath == strPath)
                return hardware::S_UNCHANGED;
            if (usesPath(d.portMode) && strPath.isEmpty())
                return setError(E_INVALIDARG,
                                "Path of the serial port %d may not be empty or null in host pipe or host device mode",
                                static_cast<int>(d.ulSlot));
            return S_OK;
        },
        [&](settings::SerialPort &d) { d.strPath = strPath; });
}

HRESULT ParallelPort::notifyChange()
{
    return hardware::onParallelPortChange(mParent, this);
}

HRESULT ParallelPort::put_Enabled(BOOL aEnabled)
{
    bool const fEnabled = aEnabled != FALSE;
    return setPort(
        [&](const settings::ParallelPort &d) -> HRESULT {
            if (d.fEnabled == fEnabled)
                return hardware::S_UNCHANGED;
            if (fEnabled && d.strPath.isEmpty())
                return setError(E_INVALIDARG, "Cannot enable the parallel port %d because the port path is empty or null",
                                static_cast<int>(d.ulSlot));
            return S_OK;
        },
        [&](settings::ParallelPort &d) { d.fEnabled = fEnabled; });
}

HRESULT ParallelPort::put_IOBase(ULONG aIOBase)
{
    return portPutNumber(&settings::ParallelPort::ulIOBase, aIOBase, 0xFFFF, true, "I/O port base address");
}

HRESULT ParallelPort::put_IRQ(ULONG aIRQ)
{
    return portPutNumber(&settings::ParallelPort::ulIRQ, aIRQ, 255, false, "IRQ number");
}

HRESULT ParallelPort::put_Path(BSTR aPath)
{
    com::Utf8Str const strPath(aPath);
    HRESULT hrc = hardware::settingsTextCheck(this, strPath, "aPath");
    if (FAILED(hrc))
        return hrc;
    HRESULT hrcHook = S_OK;
    hrc = setPort(
        [&](const settings::ParallelPort &d) -> HRESULT {
            if (d.strPath == strPath)
                return hardware::S_UNCHANGED;
            if (d.fEnabled && strPath.isEmpty())
                return setError(E_INVALIDARG,
                                "Path of the parallel port %d may not be empty or null when the port is enabled",
                                static_cast<int>(d.ulSlot));
            return S_OK;
        },
        [&](settings::ParallelPort &d) { d.strPath = strPath; }, &hrcHook);
    return FAILED(hrc) ? hrc : hrcHook;
}

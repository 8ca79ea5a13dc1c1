// The API members of the BIOS settings, the audio adapter and the serial and parallel ports:
// value rules and texts, comparison or not, the modification flags and the change hooks.
#include <server/hardware/audio-adapter.h>
#include <server/hardware/bios-settings.h>
#include <server/hardware/serial-port.h>

#include "hardware-test-support.h"

#include <glue/bstr.h>

#include <functional>

using namespace hwtest;
using hardware::StateDependency;

namespace {

template <class T>
ComObjPtr<T> initialised(ULONG uSlot = 0)
{
    ComObjPtr<T> p = create<T>();
    if constexpr (std::is_same_v<T, SerialPort> || std::is_same_v<T, ParallelPort>)
        EXPECT_EQ(p->init(g_pMachine, uSlot), S_OK);
    else
        EXPECT_EQ(p->init(g_pMachine), S_OK);
    return p;
}

} // namespace

TEST_F(HardwareTest, BiosSettersStoreEveryCallAsAChange)
{
    auto p = initialised<BIOSSettings>();
    IBIOSSettings *const pI = p;

    EXPECT_EQ(pI->put_ACPIEnabled(5), S_OK);
    EXPECT_EQ(pI->put_BootMenuMode(static_cast<BIOSBootMenuMode>(7)), S_OK);
    EXPECT_EQ(pI->put_TimeOffset(-(LONG64(1) << 40)), S_OK);
    EXPECT_EQ(pI->put_LogoImagePath(com::Bstr("").raw()), S_OK);
    BOOL fAcpi = FALSE;
    BIOSBootMenuMode enmMode = BIOSBootMenuMode_Disabled;
    LONG64 llOffset = 0;
    com::Bstr bstrPath("x");
    EXPECT_EQ(pI->get_ACPIEnabled(&fAcpi), S_OK);
    EXPECT_EQ(pI->get_BootMenuMode(&enmMode), S_OK);
    EXPECT_EQ(pI->get_TimeOffset(&llOffset), S_OK);
    EXPECT_EQ(pI->get_LogoImagePath(bstrPath.asOutParam()), S_OK);
    EXPECT_EQ(fAcpi, TRUE);
    EXPECT_EQ(enmMode, 7);
    EXPECT_EQ(llOffset, -(LONG64(1) << 40));
    EXPECT_EQ(str(bstrPath), "");
    EXPECT_EQ(g_enmLastDependency, StateDependency::Mutable);

    // The current value again is still a change: flag and backup.
    p->commit();
    g_fModified = 0;
    EXPECT_EQ(pI->put_ACPIEnabled(TRUE), S_OK);
    EXPECT_EQ(g_fModified, uint32_t(hardware::Modified_BIOS));
    EXPECT_TRUE(p->isBackedUp());
    EXPECT_TRUE(takeHooks().empty());

    // Null pointers: E_POINTER without error information; a null path, E_INVALIDARG likewise.
    EXPECT_EQ(pI->get_PXEDebugEnabled(nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText(), "");
    EXPECT_EQ(pI->put_LogoImagePath(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "");
    EXPECT_EQ(pI->put_LogoImagePath(com::Bstr("/logo\x07.bmp").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(),
              "Argument aLogoImagePath is invalid (must be text without control characters in valid UTF-8)");

    g_hrcDependency = QUIL_E_INVALID_VM_STATE;
    EXPECT_EQ(pI->put_LogoDisplayTime(400), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(p->data().ulLogoDisplayTime, 0u);
}

TEST_F(HardwareTest, AudioSettersCompareBeforeTheirCheck)
{
    auto p = initialised<AudioAdapter>();
    IAudioAdapter *const pI = p;
    struct
    {
        HRESULT (*pfnPut)(IAudioAdapter *, LONG);
        LONG lValue;
        HRESULT hrc;
    } const aCases[] = {
        {[](IAudioAdapter *a, LONG l) { return a->put_Enabled(l); }, 2, S_OK},
        {[](IAudioAdapter *a, LONG l) { return a->put_AudioController(AudioControllerType(l)); }, 2, S_OK},
        {[](IAudioAdapter *a, LONG l) { return a->put_AudioController(AudioControllerType(l)); }, 3, E_FAIL},
        {[](IAudioAdapter *a, LONG l) { return a->put_AudioController(AudioControllerType(l)); }, -1, E_FAIL},
        {[](IAudioAdapter *a, LONG l) { return a->put_AudioDriver(AudioDriverType(l)); }, 1, E_FAIL},
        {[](IAudioAdapter *a, LONG l) { return a->put_AudioDriver(AudioDriverType(l)); }, 7, E_FAIL},
        {[](IAudioAdapter *a, LONG l) { return a->put_AudioDriver(AudioDriverType(l)); }, 0, S_OK},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(c.pfnPut(pI, c.lValue), c.hrc) << c.lValue;
        EXPECT_EQ(lastErrorText(), "") << "no error information";
    }
    BOOL fEnabled = FALSE;
    AudioControllerType enmController = AudioControllerType_AC97;
    AudioDriverType enmDriver = AudioDriverType_DirectSound;
    EXPECT_EQ(pI->get_Enabled(&fEnabled), S_OK);
    EXPECT_EQ(pI->get_AudioController(&enmController), S_OK);
    EXPECT_EQ(pI->get_AudioDriver(&enmDriver), S_OK);
    EXPECT_EQ(fEnabled, 2) << "kept as given";
    EXPECT_EQ(enmController, AudioControllerType_HDA);
    EXPECT_EQ(enmDriver, AudioDriverType_Null);
    settings::AudioAdapter rec;
    ASSERT_EQ(p->saveSettings(rec), S_OK);
    EXPECT_TRUE(rec.fEnabled);
    EXPECT_EQ(g_fModified, uint32_t(hardware::Modified_AudioAdapter));

    // The current value is no change, even a driver this host refuses, as a settings record can hold.
    p->commit();
    g_fModified = 0;
    EXPECT_EQ(pI->put_Enabled(2), S_OK);
    rec.driverType = AudioDriverType_ALSA;
    ASSERT_EQ(p->loadSettings(rec), S_OK);
    EXPECT_EQ(pI->put_AudioDriver(AudioDriverType_ALSA), S_OK);
    EXPECT_EQ(g_fModified, 0u);
    EXPECT_FALSE(p->isBackedUp());

    EXPECT_EQ(pI->get_AudioController(nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText().rfind("Output argument aAudioController points to invalid memory location", 0), 0u);
}

TEST_F(HardwareTest, SerialPortRules)
{
    auto p = initialised<SerialPort>();
    ISerialPort *const pI = p;
    struct
    {
        const char *pszWhat;
        std::function<HRESULT()> fnCall;
        HRESULT hrc;
        const char *pszText;
        bool fHook;
    } const aCases[] = {
        {"IRQ 255", [&] { return pI->put_IRQ(255); }, S_OK, "", true},
        {"IRQ 255 again", [&] { return pI->put_IRQ(255); }, S_OK, "", false},
        {"IRQ 256", [&] { return pI->put_IRQ(256); }, E_INVALIDARG,
         "Invalid IRQ number of the serial port 0: 256 (must be in range [0, 255])", false},
        {"IOBase", [&] { return pI->put_IOBase(0x10000); }, E_INVALIDARG,
         "Invalid I/O port base address of the serial port 0: 65536 (must be in range [0, 0xFFFF])", false},
        {"pipe without path", [&] { return pI->put_HostMode(PortMode_HostPipe); }, E_INVALIDARG,
         "Cannot set the host pipe mode of the serial port 0 because the pipe path is empty or null", false},
        {"file without path", [&] { return pI->put_HostMode(PortMode_RawFile); }, E_INVALIDARG,
         "Cannot set the raw file mode of the serial port 0 because the file path is empty or null", false},
        {"mode 7", [&] { return pI->put_HostMode(PortMode(7)); }, E_INVALIDARG,
         "Argument aHostMode is invalid (must be a PortMode value)", false},
        {"path", [&] { return pI->put_Path(com::Bstr("/tmp/pipe").raw()); }, S_OK, "", true},
        {"pipe", [&] { return pI->put_HostMode(PortMode_HostPipe); }, S_OK, "", true},
        {"empty path", [&] { return pI->put_Path(com::Bstr("").raw()); }, E_INVALIDARG,
         "Path of the serial port 0 may not be empty or null in host pipe or host device mode", false},
        {"null path", [&] { return pI->put_Path(nullptr); }, E_INVALIDARG,
         "Path of the serial port 0 may not be empty or null in host pipe or host device mode", false},
        {"server 5", [&] { return pI->put_Server(5); }, S_OK, "", true},
        {"server 1", [&] { return pI->put_Server(1); }, S_OK, "", false},
    };
    for (const auto &c : aCases)
    {
        g_fModified = 0;
        EXPECT_EQ(c.fnCall(), c.hrc) << c.pszWhat;
        EXPECT_EQ(lastErrorText(), c.pszText) << c.pszWhat;
        EXPECT_EQ(takeHooks(), c.fHook ? std::vector<std::string>{"serial"} : std::vector<std::string>{})
            << c.pszWhat;
        EXPECT_EQ(g_fModified, c.fHook ? uint32_t(hardware::Modified_SerialPorts) : 0u) << c.pszWhat;
    }
    EXPECT_TRUE(p->isModified());
    EXPECT_EQ(p->data().portMode, PortMode_HostPipe);
    EXPECT_EQ(p->data().strPath, "/tmp/pipe");

    // Ranges come before the state; a refused state changes nothing; a refusing hook is ignored.
    g_hrcDependency = QUIL_E_INVALID_VM_STATE;
    EXPECT_EQ(pI->put_IRQ(256), E_INVALIDARG);
    EXPECT_EQ(pI->put_IRQ(3), QUIL_E_INVALID_VM_STATE);
    g_hrcDependency = S_OK;
    g_hrcHook = E_FAIL;
    EXPECT_EQ(pI->put_Path(com::Bstr("/tmp/other").raw()), S_OK);
    EXPECT_EQ(p->data().strPath, "/tmp/other");
    ULONG ulSlot = 9;
    EXPECT_EQ(pI->get_Slot(&ulSlot), S_OK);
    EXPECT_EQ(ulSlot, 0u);
    EXPECT_EQ(pI->get_IRQ(nullptr), E_POINTER);
}

TEST_F(HardwareTest, ParallelPortRules)
{
    auto p = initialised<ParallelPort>(1);
    IParallelPort *const pI = p;
    EXPECT_EQ(pI->put_Enabled(TRUE), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Cannot enable the parallel port 1 because the port path is empty or null");
    EXPECT_EQ(pI->put_IRQ(256), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Invalid IRQ number of the parallel port 1: 256 (must be in range [0, 255])");
    EXPECT_EQ(pI->put_Path(com::Bstr("/dev/parport0").raw()), S_OK);
    EXPECT_EQ(pI->put_Enabled(TRUE), S_OK);
    EXPECT_EQ(pI->put_Path(com::Bstr("").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Path of the parallel port 1 may not be empty or null when the port is enabled");
    EXPECT_EQ(takeHooks(), (std::vector<std::string>{"parallel", "parallel"}));
    EXPECT_EQ(g_fModified, uint32_t(hardware::Modified_ParallelPorts));

    // The path setter alone returns the hook's answer; the new path stays.
    g_hrcHook = QUIL_E_INVALID_VM_STATE;
    EXPECT_EQ(pI->put_Path(com::Bstr("/dev/parport1").raw()), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(p->data().strPath, "/dev/parport1");
    EXPECT_EQ(pI->put_IOBase(0x278), S_OK);
    EXPECT_TRUE(p->isModified());
}

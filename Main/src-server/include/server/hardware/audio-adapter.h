// AudioAdapter: whether a machine has a sound card, which card is emulated and which host
// back end it plays through.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

struct AudioAdapterData
{
    BOOL enabled = FALSE;
    AudioDriverType audioDriver = AudioDriverType_Null;
    AudioControllerType audioController = AudioControllerType_AC97;

    bool operator==(const AudioAdapterData &) const = default;
};

class AudioAdapter : public hardware::HardwareObject<AudioAdapter, AudioAdapterData>
{
public:
    QUIL_HARDWARE_OBJECT(AudioAdapter, IAudioAdapter)

    /** The driver comes from the system properties; their failure fails init. */
    HRESULT init(Machine *aParent);
    HRESULT init(Machine *aParent, AudioAdapter *aThat);
    HRESULT initCopy(Machine *aParent, AudioAdapter *aThat);
    void uninit() override;

    HRESULT loadSettings(const settings::AudioAdapter &data);
    HRESULT saveSettings(settings::AudioAdapter &data);

protected:
    AudioAdapter();
    ~AudioAdapter() override;
};

// AudioAdapter: whether a machine has a sound card, which card is emulated and which host
// back end it plays through.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

#include <com/dispatch-impl.h>

struct AudioAdapterData
{
    BOOL enabled = FALSE;
    AudioDriverType audioDriver = AudioDriverType_Null;
    AudioControllerType audioController = AudioControllerType_AC97;

    bool operator==(const AudioAdapterData &) const = default;
};

class AudioAdapter : public hardware::HardwareObject<AudioAdapter, AudioAdapterData>,
                     public com::DispatchImpl<IAudioAdapter>
{
public:
    QUIL_API_OBJECT(AudioAdapter, IAudioAdapter)

    /** The driver comes from the system properties; their failure fails init. */
    HRESULT init(Machine *aParent);
    HRESULT init(Machine *aParent, AudioAdapter *aThat);
    HRESULT initCopy(Machine *aParent, AudioAdapter *aThat);
    void uninit() override;

    HRESULT loadSettings(const settings::AudioAdapter &data);
    HRESULT saveSettings(settings::AudioAdapter &data);

    // IAudioAdapter: the setters compare first; a refused value gives E_FAIL without error
    // information.
    HRESULT get_Enabled(BOOL *aEnabled) override;
    /** Kept as given (2 reads 2); saved as true. */
    HRESULT put_Enabled(BOOL aEnabled) override;
    HRESULT get_AudioController(AudioControllerType *aAudioController) override;
    HRESULT put_AudioController(AudioControllerType aAudioController) override;
    HRESULT get_AudioDriver(AudioDriverType *aAudioDriver) override;
    /** Null and the host's default driver only. */
    HRESULT put_AudioDriver(AudioDriverType aAudioDriver) override;

protected:
    AudioAdapter();
    ~AudioAdapter() override;

private:
    /** The setter protocol; fValid says whether a new value may be stored. Flag 128, no hook. */
    template <class T>
    HRESULT set(T AudioAdapterData::*pField, T value, bool fValid);
};

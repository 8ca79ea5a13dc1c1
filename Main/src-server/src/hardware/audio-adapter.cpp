// The audio adapter's internal operations. Its own record keeps the enabled value as the API
// gave it; the settings record holds a bool.
#include <server/hardware/audio-adapter.h>

#include <settings/config-file-base.h>

AudioAdapter::AudioAdapter() = default;
AudioAdapter::~AudioAdapter() = default;

HRESULT AudioAdapter::init(Machine *aParent)
{
    if (!aParent)
    {
        reportAssertion("aParent", __FILE__, __LINE__, "AudioAdapter::init");
        return E_INVALIDARG;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    AudioDriverType enmDriver = AudioDriverType_Null;
    HRESULT const hrc = hardware::machineDefaultAudioDriver(aParent, &enmDriver);
    if (FAILED(hrc))
        return hrc;
    mParent = aParent;
    mData.allocate();
    mData->audioDriver = enmDriver;
    autoInitScope.markSucceeded();
    return S_OK;
}

HRESULT AudioAdapter::init(Machine *aParent, AudioAdapter *aThat)
{
    return initFrom(aParent, aThat, false, "aParent && aThat", "AudioAdapter::init",
                    hardware::noFill);
}

HRESULT AudioAdapter::initCopy(Machine *aParent, AudioAdapter *aThat)
{
    return initFrom(aParent, aThat, true, "aParent && aThat", "AudioAdapter::initCopy",
                    hardware::noFill);
}

void AudioAdapter::uninit()
{
    uninitData();
}

HRESULT AudioAdapter::loadSettings(const settings::AudioAdapter &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    mData->enabled = data.fEnabled ? TRUE : FALSE;
    mData->audioController = data.controllerType;
    mData->audioDriver = data.driverType;
    return S_OK;
}

HRESULT AudioAdapter::saveSettings(settings::AudioAdapter &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    data.fEnabled = mData->enabled != 0;
    data.controllerType = mData->audioController;
    data.driverType = mData->audioDriver;
    return S_OK;
}

template <class T>
HRESULT AudioAdapter::set(T AudioAdapterData::*pField, T value, bool fValid)
{
    return setField(
        mParent, hardware::StateDependency::Mutable, hardware::Modified_AudioAdapter,
        [&](const AudioAdapterData &d) -> HRESULT {
            if (d.*pField == value)
                return hardware::S_UNCHANGED;
            return fValid ? S_OK : E_FAIL;
        },
        [&](AudioAdapterData &d) { d.*pField = value; }, hardware::noHook);
}

HRESULT AudioAdapter::get_Enabled(BOOL *aEnabled)
{
    return getField(aEnabled, "aEnabled", [](const AudioAdapterData &d) { return d.enabled; });
}

HRESULT AudioAdapter::put_Enabled(BOOL aEnabled)
{
    return set(&AudioAdapterData::enabled, aEnabled, true);
}

HRESULT AudioAdapter::get_AudioController(AudioControllerType *aAudioController)
{
    return getField(aAudioController, "aAudioController", [](const AudioAdapterData &d) { return d.audioController; });
}

HRESULT AudioAdapter::put_AudioController(AudioControllerType aAudioController)
{
    bool const fValid = aAudioController == AudioControllerType_AC97 || aAudioController == AudioControllerType_SB16
                        || aAudioController == AudioControllerType_HDA;
    return set(&AudioAdapterData::audioController, aAudioController, fValid);
}

HRESULT AudioAdapter::get_AudioDriver(AudioDriverType *aAudioDriver)
{
    return getField(aAudioDriver, "aAudioDriver", [](const AudioAdapterData &d) { return d.audioDriver; });
}

HRESULT AudioAdapter::put_AudioDriver(AudioDriverType aAudioDriver)
{
    return set(&AudioAdapterData::audioDriver, aAudioDriver,
               settings::ConfigFileBase::audioDriverSupportedOnHost(aAudioDriver));
}

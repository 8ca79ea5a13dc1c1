// Interfaces that devices and drivers hand each other, and their identifiers (fixed GUID
// strings a base interface is asked for).
#pragma once

#include <rt/types.h>

#define PDMIBASE_IID            "a2299c0d-b709-4551-aa5a-73f59ffbed74"
#define PDMIMEDIA_IID           "ec385d21-7aa9-42ca-8cfb-e1388297fa52"
#define PDMIMOUNT_IID           "34fc7a4c-623a-4806-a6bf-5be1be33c99f"
#define PDMIMOUNTNOTIFY_IID     "fa143ac9-9fc6-498e-997f-945380a558f9"
#define PDMIBLOCKPORT_IID       "e87fa285-d0d5-4fb4-b5de-17e6ac1c7ab1"
#define PDMINETWORKCONFIG_IID   "d6d909e8-716d-415d-b109-534e4478ff4e"
#define PDMINATCONFIG_IID       "dc961028-3523-4b52-a93b-e38168a4a9fa"
#define PDMILEDPORTS_IID        "435e0cec-8549-4ca0-8c0d-98e52f1dc038"
#define PDMILEDCONNECTORS_IID   "8ed63568-82a7-4193-b57b-db8085ac4495"
#define PDMIMEDIANOTIFY_IID     "fc22d53e-feb1-4a9c-b9fb-0a990a6ab288"
#define PDMIACPIPORT_IID        "30d3dc4c-6a73-40c8-80e9-34309deacbb3"
#define PDMIMOUSEPORT_IID       "359364f0-9fa3-4490-a6b4-7ed771901c93"
#define PDMIMOUSECONNECTOR_IID  "ce64d7bd-fa8f-41d1-a6fb-d102a2d6bffe"
#define PDMIKEYBOARDPORT_IID    "2a0844f0-410b-40ab-a6ed-6575f3aa3e29"
#define PDMIKEYBOARDCONNECTOR_IID "db3f7bd5-953e-436f-9f8e-077905a92d82"
#define PDMIDISPLAYPORT_IID     "22d3d93d-3407-487a-8308-85367eae00bb"
#define PDMIDISPLAYCONNECTOR_IID "c7a1b36d-8dfc-421d-b71f-3a0eeaf733e6"
#define PDMIDISPLAYQLVACALLBACKS_IID "ddac0bd0-bc98-4c8f-a1dc-5b5c2e7a2a41"
#define PDMIVMMDEVPORT_IID      "d7e52035-3b6c-422e-9215-2a75646a945d"
#define PDMIVMMDEVCONNECTOR_IID "aff90240-a443-434e-9132-80c186ab97d4"
#define PDMIHGCMPORT_IID        "e00a0cbf-b75a-45c3-87f4-41cddbc5ae0b"
#define PDMIHGCMCONNECTOR_IID   "a1104758-c888-4437-8f2a-7bac17865b5c"
#define PDMIAUDIOSNIFFERPORT_IID "8ad25d78-46e9-479b-a363-bb0bc0fe022f"
#define PDMIAUDIOSNIFFERCONNECTOR_IID "9d37f543-27af-45f8-8002-8ef7abac71e4"
#define PDMIPCIRAWCONNECTOR_IID "14aa9c6c-8869-4782-9dfc-910071a6aebf"

struct PDMIBASE;
using PPDMIBASE = PDMIBASE *;

/** The interface every device LUN and driver has: hands out its other interfaces by id. */
struct PDMIBASE
{
    void *(*pfnQueryInterface)(PPDMIBASE pInterface, const char *pszIID);
};

/** Asks a base interface for an interface by id; null when absent. */
template <typename T>
inline T *PDMIBASE_QUERY_INTERFACE(PPDMIBASE pBase, const char *pszIID)
{
    return pBase ? static_cast<T *>(pBase->pfnQueryInterface(pBase, pszIID)) : nullptr;
}

/** A status light: activity bits (bit 0 reading, bit 1 writing) and the bits set since last read. */
struct PDMLED
{
    uint32_t u32Magic;          ///< PDMLED_MAGIC
    uint32_t u32Reserved;
    struct { uint32_t u32; } Actual;
    struct { uint32_t u32; } Asserted;
};
static_assert(sizeof(PDMLED) == 16);
inline constexpr uint32_t PDMLED_MAGIC = UINT32_C(0x11335577);
inline constexpr uint32_t PDMLED_READING = 0x1;
inline constexpr uint32_t PDMLED_WRITING = 0x2;

/** A device's status lights, one per unit (LUN). */
struct PDMILEDPORTS
{
    int (*pfnQueryStatusLed)(PDMILEDPORTS *pInterface, unsigned iLUN, PDMLED **ppLed);
};

/** The ACPI device's buttons and what the guest made of them. */
struct PDMIACPIPORT
{
    int (*pfnPowerButtonPress)(PDMIACPIPORT *pInterface);
    int (*pfnSleepButtonPress)(PDMIACPIPORT *pInterface);
    int (*pfnGetPowerButtonHandled)(PDMIACPIPORT *pInterface, bool *pfHandled);
    int (*pfnGetGuestEnteredACPIMode)(PDMIACPIPORT *pInterface, bool *pfEntered);
    int (*pfnGetCpuStatus)(PDMIACPIPORT *pInterface, unsigned uCpu, bool *pfLocked);
};

/** Link states of a network card. */
enum PDMNETWORKLINKSTATE : uint32_t
{
    PDMNETWORKLINKSTATE_INVALID = 0,
    PDMNETWORKLINKSTATE_UP = 1,
    PDMNETWORKLINKSTATE_DOWN = 2,
    PDMNETWORKLINKSTATE_DOWN_RESUME = 3,
};

/** A network card's configuration. */
struct PDMINETWORKCONFIG
{
    int (*pfnGetMac)(PDMINETWORKCONFIG *pInterface, uint8_t *pabMac);
    PDMNETWORKLINKSTATE (*pfnGetLinkState)(PDMINETWORKCONFIG *pInterface);
    int (*pfnSetLinkState)(PDMINETWORKCONFIG *pInterface, PDMNETWORKLINKSTATE enmState);
};

/** Progress of a long media operation: percent done; a failure status stops it. */
using PFNPDMMEDIAPROGRESS = int (*)(void *pvUser, unsigned uPercent);

/** A disk's data, offered by the "VD" driver to the driver above. */
struct PDMIMEDIA
{
    int (*pfnRead)(PDMIMEDIA *pInterface, uint64_t off, void *pvBuf, size_t cbRead);
    int (*pfnWrite)(PDMIMEDIA *pInterface, uint64_t off, const void *pvBuf, size_t cbWrite);
    int (*pfnFlush)(PDMIMEDIA *pInterface);
    uint64_t (*pfnGetSize)(PDMIMEDIA *pInterface);
    bool (*pfnIsReadOnly)(PDMIMEDIA *pInterface);
    /** Merges the images marked "MergeSource" and "MergeTarget" in the configuration. */
    int (*pfnMerge)(PDMIMEDIA *pInterface, PFNPDMMEDIAPROGRESS pfnProgress, void *pvUser);
};

/** Removable media of the "Block" driver. */
struct PDMIMOUNT
{
    /** Attaches the configured driver chain below ("AttachedDriver") as the medium. */
    int (*pfnMount)(PDMIMOUNT *pInterface);
    /** VERR_PDM_MEDIA_NOT_MOUNTED when empty; VERR_PDM_MEDIA_LOCKED when the guest locked it and not forced. */
    int (*pfnUnmount)(PDMIMOUNT *pInterface, bool fForce, bool fEject);
    bool (*pfnIsMounted)(PDMIMOUNT *pInterface);
    int (*pfnLock)(PDMIMOUNT *pInterface);
    int (*pfnUnlock)(PDMIMOUNT *pInterface);
    bool (*pfnIsLocked)(PDMIMOUNT *pInterface);
};

/** Offered by a storage device's LUN: the driver below tells it a medium came or went. */
struct PDMIMOUNTNOTIFY
{
    void (*pfnMountNotify)(PDMIMOUNTNOTIFY *pInterface);
    void (*pfnUnmountNotify)(PDMIMOUNTNOTIFY *pInterface);
};

/** Offered by the status driver: the device tells it the guest ejected the medium of a unit. */
struct PDMIMEDIANOTIFY
{
    int (*pfnEjected)(PDMIMEDIANOTIFY *pInterface, unsigned iLUN);
};

/** Offered by the status driver: the device tells it a unit's light changed (unit added or removed). */
struct PDMILEDCONNECTORS
{
    void (*pfnUnitChanged)(PDMILEDCONNECTORS *pInterface, unsigned iLUN);
};

/** The NAT driver's port-forwarding rules. */
struct PDMINATCONFIG
{
    /** Adds or removes a rule; removing one that does not exist gives VERR_NOT_FOUND. */
    int (*pfnRedirectRuleCommand)(PDMINATCONFIG *pInterface, bool fRemove, bool fUdp, const char *pszHostIp,
                                  uint16_t uHostPort, const char *pszGuestIp, uint16_t uGuestPort);
};

/** The audio sniffer device's port: what the console steers (sniffing, remote audio input). */
struct PDMIAUDIOSNIFFERPORT
{
    /** Sniffing on or off; with fKeepHostAudio the host still plays what the guest plays. */
    int (*pfnSetup)(PDMIAUDIOSNIFFERPORT *pInterface, bool fEnable, bool fKeepHostAudio);
    /** Whether the guest's audio input comes from the remote client instead of the host. */
    int (*pfnAudioInputIntercept)(PDMIAUDIOSNIFFERPORT *pInterface, bool fIntercept);
    /** Remote audio input for the context the device handed out in pfnAudioInputBegin. */
    int (*pfnAudioInputEventBegin)(PDMIAUDIOSNIFFERPORT *pInterface, void *pvContext, int iSampleHz, int cChannels,
                                   int cBits, bool fUnsigned);
    int (*pfnAudioInputEventData)(PDMIAUDIOSNIFFERPORT *pInterface, void *pvContext, const void *pvData,
                                  uint32_t cbData);
    void (*pfnAudioInputEventEnd)(PDMIAUDIOSNIFFERPORT *pInterface, void *pvContext);
};

/** What the audio sniffer device reports to the driver below it. */
struct PDMIAUDIOSNIFFERCONNECTOR
{
    void (*pfnAudioSamplesOut)(PDMIAUDIOSNIFFERCONNECTOR *pInterface, void *pvSamples, uint32_t cSamples,
                               int iSampleHz, int cChannels, int cBits, bool fUnsigned);
    void (*pfnAudioVolumeOut)(PDMIAUDIOSNIFFERCONNECTOR *pInterface, uint16_t u16LeftVolume, uint16_t u16RightVolume);
    int (*pfnAudioInputBegin)(PDMIAUDIOSNIFFERCONNECTOR *pInterface, void **ppvUserCtx, void *pvContext,
                              uint32_t cSamples, uint32_t iSampleHz, uint32_t cChannels, uint32_t cBits);
    void (*pfnAudioInputEnd)(PDMIAUDIOSNIFFERCONNECTOR *pInterface, void *pvUserCtx);
};

/** What the raw PCI device reports to the driver below it once it tried to take the host device. */
struct PDMIPCIRAWCONNECTOR
{
    /** Addresses in the long form (bus << 8 | device << 3 | function); rc is the outcome. */
    int (*pfnDeviceConstructComplete)(PDMIPCIRAWCONNECTOR *pInterface, const char *pcszName,
                                      uint32_t uHostPciAddress, uint32_t uGuestPciAddress, int rc);
};

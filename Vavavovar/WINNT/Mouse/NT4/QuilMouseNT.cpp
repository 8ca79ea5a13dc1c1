// Loading the PS/2 port driver: finding the keyboard and the PS/2 mouse in the firmware's
// configuration, the registry parameters, the resource claim and port mapping, the device and
// its names, the interrupts, and the request through which the mouse interrupt learns the
// host's pointer position. There is no unload: once loaded the driver stays.
#include "QuilMouseNTPoll.h"

#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>
#include <qugl/QuglIdc.h>
#include <qugl/QuglReq.h>

#include <rt/err.h>
#include <rt/r0/initterm.h>

#include <nt/ex.h>
#include <nt/mm.h>
#include <nt/reg.h>
#include <nt/rtl.h>
#include <nt/status.h>

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr ULONG g_uQmntTag = 0x544E4D51;   // 'QMNT'
constexpr DEVICE_TYPE g_uQmntDeviceType = 0x27;
// Counted in characters. The longest name is the 8 of "\Device\", up to 255 of base name and one
// digit, 264 in all, so the 299 usable places before the terminator are enough.
constexpr ULONG g_cwcQmntName = 300;

/** The registry parameters as read (defaults where a value is missing). */
struct QmntParams
{
    ULONG cResendIterations = 3;
    ULONG cPollingIterations = 12000;
    ULONG cPollingIterationsMaximum = 12000;
    ULONG cKbdQueue = 100;
    ULONG cMouseQueue = 100;
    ULONG cButtons = 2;
    ULONG uSampleRate = 60;
    ULONG uResolution = 3;
    // Zero means no override; qmntDetect applies the values 1 to 4 and ignores larger ones.
    ULONG uOverrideType = 0;
    // All bits set means no override, because 0 is itself a usable subtype.
    ULONG uOverrideSubtype = ULONG(-1);
    // One second in units of 100 ns; qmntReadParams turns it into clock ticks.
    ULONG uSynch100ns = 10000000;
    ULONG cPollStatusIterations = 12000;
    ULONG fWheelDetection = 1;
    WCHAR wszKbdBase[256] = u"KeyboardPort";
    WCHAR wszPointerBase[256] = u"PointerPort";
};

/** What loading builds up and the clean-up takes down. */
struct QmntLoad
{
    PDRIVER_OBJECT pDriver;
    QuilMouseNTExt Tmp;   ///< the extension before the device exists
    QmntParams Params;
    // Lets qmntDetect read the registry once when both devices are found: the keyboard branch
    // reads it, and the mouse branch then sees this flag.
    bool fParamsRead;
    // Must be 1 to 4 by the time qmntDetect uses it, since the type minus one indexes
    // g_aQmntKbdTypes.
    UCHAR bKbdType;
    bool fKbdFound;
    // Holds up to 511 characters and a terminator; DriverEntry refuses a longer path.
    WCHAR wszRegPath[512];
};

/** Every key type has these counts: function keys, indicators, keys in all. */
constexpr USHORT g_aQmntKbdTypes[4][3] = {{10, 3, 84}, {12, 3, 102}, {10, 3, 84}, {12, 3, 101}};

// Fills Params from the driver's Parameters key in one registry query, then copies the results
// into the temporary extension. If the query fails, the built-in defaults replace everything,
// including values the query had already stored. Needs wszRegPath to be set and Params to be
// constructed beforehand.
void qmntReadParams(QmntLoad *pLoad) noexcept
{
    QmntParams &p = pLoad->Params;
    QmntParams const defaults;
    // The maximum length leaves out one character, so 255 can be stored and index 255 remains for
    // the terminator written after the query.
    UNICODE_STRING kbdBase{0, sizeof(p.wszKbdBase) - sizeof(WCHAR), p.wszKbdBase};
    UNICODE_STRING pointerBase{0, sizeof(p.wszPointerBase) - sizeof(WCHAR), p.wszPointerBase};
    struct Number
    {
        const char16_t *pwszName;
        ULONG *pu;
    };
    const Number aNumbers[] = {
        {u"ResendIterations", &p.cResendIterations},
        {u"PollingIterations", &p.cPollingIterations},
        {u"PollingIterationsMaximum", &p.cPollingIterationsMaximum},
        {u"KeyboardDataQueueSize", &p.cKbdQueue},
        {u"MouseDataQueueSize", &p.cMouseQueue},
        {u"NumberOfButtons", &p.cButtons},
        {u"SampleRate", &p.uSampleRate},
        {u"MouseResolution", &p.uResolution},
        {u"OverrideKeyboardType", &p.uOverrideType},
        {u"OverrideKeyboardSubtype", &p.uOverrideSubtype},
        {u"MouseSynchIn100ns", &p.uSynch100ns},
        {u"PollStatusIterations", &p.cPollStatusIterations},
        {u"EnableWheelDetection", &p.fWheelDetection},
    };
    constexpr ULONG cNumbers = sizeof(aNumbers) / sizeof(aNumbers[0]);
    // One entry for each number, two for the base names, and a last one left all zero, which is
    // how RtlQueryRegistryValues recognises the end of the table.
    RTL_QUERY_REGISTRY_TABLE aTable[cNumbers + 3] = {};
    for (ULONG i = 0; i < cNumbers; i++)
        // the default is the value the field already holds
        aTable[i] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(aNumbers[i].pwszName), aNumbers[i].pu,
                     REG_NONE, nullptr, 0};
    aTable[cNumbers] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"KeyboardDeviceBaseName"), &kbdBase,
                        REG_NONE, nullptr, 0};
    aTable[cNumbers + 1] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"PointerDeviceBaseName"),
                            &pointerBase, REG_NONE, nullptr, 0};

    // Sixteen characters beyond the stored path leave room for the 11 of "\Parameters": 511 + 11 =
    // 522, below the 528 of the array.
    WCHAR wszPath[sizeof(pLoad->wszRegPath) / sizeof(WCHAR) + 16];
    UNICODE_STRING path{0, sizeof(wszPath) - sizeof(WCHAR), wszPath};
    wszPath[0] = 0;
    RtlAppendUnicodeToString(&path, pLoad->wszRegPath);
    RtlAppendUnicodeToString(&path, u"\\Parameters");
    if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, wszPath, aTable, nullptr, nullptr)))
        p = defaults;
    else
    {
        // A name missing from the registry leaves Length at 0, so this line cuts the preset name
        // to an empty string. The checks that follow then restore the default, which makes a
        // missing and an empty value come out alike.
        p.wszKbdBase[kbdBase.Length / sizeof(WCHAR)] = 0;
        p.wszPointerBase[pointerBase.Length / sizeof(WCHAR)] = 0;
        if (!p.wszKbdBase[0])
            memcpy(p.wszKbdBase, defaults.wszKbdBase, sizeof(p.wszKbdBase));
        if (!p.wszPointerBase[0])
            memcpy(p.wszPointerBase, defaults.wszPointerBase, sizeof(p.wszPointerBase));
    }
    // A queue without records cannot hold any input, so zero counts as missing here and for the
    // mouse queue below.
    if (p.cKbdQueue == 0)
        p.cKbdQueue = defaults.cKbdQueue;
    if (p.cMouseQueue == 0)
        p.cMouseQueue = defaults.cMouseQueue;
    if (p.uSynch100ns == 0)
        p.uSynch100ns = defaults.uSynch100ns;

    QuilMouseNTExt &e = pLoad->Tmp;
    e.cResendIterations = p.cResendIterations;
    e.cPollingIterations = p.cPollingIterations;
    e.cPollingIterationsMaximum = p.cPollingIterationsMaximum;
    e.cPollStatusIterations = p.cPollStatusIterations;
    e.usStall = 50;
    // KeQueryTimeIncrement gives the length of a clock tick in 100 ns units. With a tick of 100000
    // (10 ms) the default of 10000000 becomes 100 ticks.
    e.cMouseSynchTicks = p.uSynch100ns / KeQueryTimeIncrement();
    e.fWheelDetection = p.fWheelDetection != 0;
    // A number of records despite the prefix: qmntAllocQueue multiplies it by the record size. The
    // InputDataQueueLength fields below are the ones in bytes.
    e.cbKbdQueueRecords = p.cKbdQueue;
    e.cMouseQueueRecords = p.cMouseQueue;
    e.uResolution = USHORT(p.uResolution);
    e.MouseAttr.NumberOfButtons = USHORT(p.cButtons);
    e.MouseAttr.SampleRate = USHORT(p.uSampleRate);
    e.MouseAttr.InputDataQueueLength = p.cMouseQueue * sizeof(MOUSE_INPUT_DATA);
    e.KbdAttr.InputDataQueueLength = p.cKbdQueue * sizeof(KEYBOARD_INPUT_DATA);
    pLoad->fParamsRead = true;
}

// The data lies DataOffset bytes from the start of the structure. The result is null for an absent
// value and for an empty one, so callers test a single pointer.
const uint8_t *qmntInfoData(KEY_VALUE_FULL_INFORMATION *p) noexcept
{
    return p && p->DataLength ? reinterpret_cast<const uint8_t *>(p) + p->DataOffset : nullptr;
}

/** Takes the controller's ports and interrupt into the temporary extension. */
void qmntTakeController(QmntLoad *pLoad, KEY_VALUE_FULL_INFORMATION **apCtl, INTERFACE_TYPE enmBus, bool fMouse) noexcept
{
    QuilMouseNTExt &e = pLoad->Tmp;
    auto *pFull = reinterpret_cast<const CM_FULL_RESOURCE_DESCRIPTOR *>(qmntInfoData(apCtl[IoQueryDeviceConfigurationData]));
    CM_PARTIAL_RESOURCE_DESCRIPTOR &rInt = fMouse ? e.MouseInt : e.KbdInt;
    bool fInterrupt = false;
    // Keyboard and mouse share one pair of ports. When the keyboard has already supplied them, the
    // mouse pass takes just its interrupt from the firmware data.
    bool const fTakePorts = !fMouse || e.cPorts == 0;
    if (pFull)
        for (ULONG i = 0; i < pFull->PartialResourceList.Count; i++)
        {
            // A copy, because the share disposition is changed below and the firmware's data
            // should stay as it was delivered.
            CM_PARTIAL_RESOURCE_DESCRIPTOR d = pFull->PartialResourceList.PartialDescriptors[i];
            if (d.Type == CmResourceTypePort && fTakePorts)
            {
                // The array has two places; further port ranges are ignored.
                if (e.cPorts < 2)
                {
                    d.ShareDisposition = CmResourceShareDriverExclusive;
                    e.aPorts[e.cPorts++] = d;
                }
            }
            else if (d.Type == CmResourceTypeInterrupt)
            {
                d.ShareDisposition = enmBus == MicroChannel ? CmResourceShareShared : CmResourceShareDeviceExclusive;
                rInt = d;
                fInterrupt = true;
            }
        }
    // Without an interrupt in the firmware data the usual PC lines are assumed, 1 for the keyboard
    // and 12 for the mouse, latched except on a Micro Channel bus, where the line is shared and
    // level-triggered.
    if (!fInterrupt)
    {
        rInt = {};
        rInt.Type = CmResourceTypeInterrupt;
        rInt.ShareDisposition = enmBus == MicroChannel ? CmResourceShareShared : CmResourceShareDeviceExclusive;
        rInt.Flags = enmBus == MicroChannel ? 0 : CM_RESOURCE_INTERRUPT_LATCHED;
        rInt.u.Interrupt.Level = rInt.u.Interrupt.Vector = fMouse ? 12 : 1;
        rInt.u.Interrupt.Affinity = KAFFINITY(-1);
    }
    // No ports reported: the standard controller addresses 0x60 and 0x64 are used, one byte each.
    if (e.cPorts == 0)
        for (ULONG i = 0; i < 2; i++)
        {
            CM_PARTIAL_RESOURCE_DESCRIPTOR &d = e.aPorts[i];
            d = {};
            d.Type = CmResourceTypePort;
            d.ShareDisposition = CmResourceShareDriverExclusive;
            d.Flags = CM_RESOURCE_PORT_IO;
            d.u.Port.Start.QuadPart = i ? 0x64 : 0x60;
            d.u.Port.Length = 1;
        }
    else if (e.cPorts == 1)
    {
        // With a single range reported, the second port is taken to lie 4 above the first, so 0x60
        // gives 0x64.
        e.aPorts[1] = e.aPorts[0];
        e.aPorts[1].u.Port.Start.QuadPart = e.aPorts[0].u.Port.Start.QuadPart + 4;
        if (!fMouse)
            e.aPorts[0].u.Port.Length = e.aPorts[1].u.Port.Length = 1;
    }
    else if (e.aPorts[1].u.Port.Start.QuadPart < e.aPorts[0].u.Port.Start.QuadPart)
    {
        // The rest of the driver gets the ports by index, so the lower address has to come first
        // whatever order the firmware listed them in.
        CM_PARTIAL_RESOURCE_DESCRIPTOR const t = e.aPorts[0];
        e.aPorts[0] = e.aPorts[1];
        e.aPorts[1] = t;
    }
    // Every path above leaves two filled entries. The count also tells a later mouse pass that the
    // ports are settled.
    e.cPorts = 2;
}

// Called by IoQueryDeviceDescription for each keyboard peripheral it finds; the first one with a
// non-empty identifier wins. Skipped devices also return success, so a device that does not fit is
// not reported as an error of the query.
NTSTATUS qmntFoundKeyboard(PVOID pv, PUNICODE_STRING, INTERFACE_TYPE enmBus, ULONG uBus, KEY_VALUE_FULL_INFORMATION **,
                           CONFIGURATION_TYPE, ULONG, KEY_VALUE_FULL_INFORMATION **apCtl, CONFIGURATION_TYPE, ULONG,
                           KEY_VALUE_FULL_INFORMATION **apPer) noexcept
{
    auto *pLoad = static_cast<QmntLoad *>(pv);
    if (pLoad->fKbdFound)
        return STATUS_SUCCESS;
    KEY_VALUE_FULL_INFORMATION *pId = apPer[IoQueryDeviceIdentifier];
    // An identifier no longer than its terminator is empty and does not count as a keyboard.
    if (!pId || pId->DataLength <= sizeof(WCHAR))
        return STATUS_SUCCESS;
    pLoad->fKbdFound = true;
    QuilMouseNTExt &e = pLoad->Tmp;
    e.fPresent |= QMNT_KEYBOARD;
    e.enmBus = enmBus;
    e.uBusNumber = uBus;
    // Type 4 stands unless the firmware's keyboard data names another type from 1 to 3.
    pLoad->bKbdType = 4;
    e.Indicators.LedFlags = 0;
    auto *pFull = reinterpret_cast<const CM_FULL_RESOURCE_DESCRIPTOR *>(qmntInfoData(apPer[IoQueryDeviceConfigurationData]));
    if (pFull)
        for (ULONG i = 0; i < pFull->PartialResourceList.Count; i++)
        {
            const CM_PARTIAL_RESOURCE_DESCRIPTOR &d = pFull->PartialResourceList.PartialDescriptors[i];
            // The first byte of the device-specific data is compared with the structure size, so a
            // shorter record is passed over. The data itself follows directly after the
            // descriptor, hence the copy from &d + 1.
            if (d.Type == CmResourceTypeDeviceSpecific && d.u.DeviceSpecificData.Data[0] >= sizeof(CM_KEYBOARD_DEVICE_DATA))
            {
                CM_KEYBOARD_DEVICE_DATA data;
                memcpy(&data, &d + 1, sizeof(data));
                if (data.Type <= 4)
                    pLoad->bKbdType = data.Type;
                e.KbdAttr.KeyboardIdentifier.Subtype = data.Subtype;
                // Bits 4 to 6 of the firmware's keyboard flags become bits 0 to 2 of the indicator
                // flags: 0x20 gives 2, for example.
                e.Indicators.LedFlags = USHORT((data.KeyboardFlags >> 4) & 0x7);
                break;
            }
        }
    // The firmware may report type 0, which passes the check above but would index before the
    // start of the type table.
    if (pLoad->bKbdType == 0)
        pLoad->bKbdType = 4;
    qmntTakeController(pLoad, apCtl, enmBus, false);
    return STATUS_SUCCESS;
}

// Counterpart of qmntFoundKeyboard for pointer peripherals: the first one whose identifier
// contains "PS2" is taken, others are skipped with success. A failed string conversion is returned
// to the query as an error.
NTSTATUS qmntFoundPointer(PVOID pv, PUNICODE_STRING, INTERFACE_TYPE enmBus, ULONG uBus, KEY_VALUE_FULL_INFORMATION **,
                          CONFIGURATION_TYPE, ULONG, KEY_VALUE_FULL_INFORMATION **apCtl, CONFIGURATION_TYPE, ULONG,
                          KEY_VALUE_FULL_INFORMATION **apPer) noexcept
{
    auto *pLoad = static_cast<QmntLoad *>(pv);
    QuilMouseNTExt &e = pLoad->Tmp;
    if (e.fPresent & QMNT_MOUSE)
        return STATUS_SUCCESS;
    KEY_VALUE_FULL_INFORMATION *pId = apPer[IoQueryDeviceIdentifier];
    if (!pId || pId->DataLength < sizeof(WCHAR))
        return STATUS_SUCCESS;
    UNICODE_STRING id;
    id.Buffer = reinterpret_cast<PWSTR>(const_cast<uint8_t *>(qmntInfoData(pId)));
    // The check above guarantees at least one character of data, so taking off the terminator
    // cannot go below zero.
    id.Length = USHORT(pId->DataLength - sizeof(WCHAR));
    id.MaximumLength = USHORT(pId->DataLength);
    ANSI_STRING ansi{};
    NTSTATUS rc = RtlUnicodeStringToAnsiString(&ansi, &id, TRUE);
    if (!NT_SUCCESS(rc))
        return rc;
    bool fPs2 = false;
    // Searches for the text at any position. The bound i + 3 <= Length keeps the comparison inside
    // the string, and a string of fewer than three characters never enters the loop.
    for (USHORT i = 0; i + 3 <= ansi.Length && !fPs2; i++)
        fPs2 = memcmp(ansi.Buffer + i, "PS2", 3) == 0;
    // The conversion allocated this buffer, so it is freed before either outcome returns.
    RtlFreeAnsiString(&ansi);
    if (!fPs2)
        return STATUS_SUCCESS;
    e.fPresent |= QMNT_MOUSE;
    // Both devices sit on one controller, so the keyboard's bus stays in force when there is one,
    // and the mouse supplies it otherwise.
    if (!pLoad->fKbdFound)
    {
        e.enmBus = enmBus;
        e.uBusNumber = uBus;
    }
    qmntTakeController(pLoad, apCtl, enmBus, true);
    return STATUS_SUCCESS;
}

// Looks for the keyboard first and the mouse second, because the mouse callback depends on what
// the keyboard left behind: the bus, the ports and fKbdFound. Results are judged by the flags the
// callbacks set, not by the status of the queries.
void qmntDetect(QmntLoad *pLoad) noexcept
{
    QuilMouseNTExt &e = pLoad->Tmp;
    // Tries the interface types 0 to 15 in turn and stops at the first with a keyboard. The query
    // takes the type by address, so each round hands it a fresh local copy.
    for (int iBus = 0; iBus < 16 && !pLoad->fKbdFound; iBus++)
    {
        INTERFACE_TYPE enmBus = INTERFACE_TYPE(iBus);
        CONFIGURATION_TYPE ctl = KeyboardController, per = KeyboardPeripheral;
        IoQueryDeviceDescription(&enmBus, nullptr, &ctl, nullptr, &per, nullptr, qmntFoundKeyboard, pLoad);
    }
    if (pLoad->fKbdFound)
    {
        // Has to come before the overrides below, which are part of what it reads, and after
        // detection, whose type and subtype they replace.
        qmntReadParams(pLoad);
        if (pLoad->Params.uOverrideType != 0 && pLoad->Params.uOverrideType <= 4)
            pLoad->bKbdType = UCHAR(pLoad->Params.uOverrideType);
        if (pLoad->Params.uOverrideSubtype != ULONG(-1))
            e.KbdAttr.KeyboardIdentifier.Subtype = UCHAR(pLoad->Params.uOverrideSubtype);
        UCHAR const bType = pLoad->bKbdType;
        e.KbdAttr.KeyboardIdentifier.Type = bType;
        // These two types poll with the larger limit from the registry in place of the normal one.
        if (bType == 1 || bType == 3)
            e.cPollingIterations = e.cPollingIterationsMaximum;
        e.KbdAttr.NumberOfFunctionKeys = g_aQmntKbdTypes[bType - 1][0];
        e.KbdAttr.NumberOfIndicators = g_aQmntKbdTypes[bType - 1][1];
        e.KbdAttr.NumberOfKeysTotal = g_aQmntKbdTypes[bType - 1][2];
        e.KbdAttr.KeyboardMode = 1;
        // The members are unit, rate and delay: 2 to 30 repeats a second and a delay of 250 to
        // 1000 ms, with the fastest rate and the shortest delay as the initial setting below.
        e.KbdAttr.KeyRepeatMinimum = {0, 2, 250};
        e.KbdAttr.KeyRepeatMaximum = {0, 30, 1000};
        e.Typematic = {0, 30, 250};
    }
    for (int iBus = 0; iBus < 16 && !(e.fPresent & QMNT_MOUSE); iBus++)
    {
        INTERFACE_TYPE enmBus = INTERFACE_TYPE(iBus);
        CONFIGURATION_TYPE ctl = PointerController, per = PointerPeripheral;
        IoQueryDeviceDescription(&enmBus, nullptr, &ctl, nullptr, &per, nullptr, qmntFoundPointer, pLoad);
    }
    if (e.fPresent & QMNT_MOUSE)
    {
        if (!pLoad->fParamsRead)
            qmntReadParams(pLoad);
        e.MouseAttr.MouseIdentifier = MOUSE_I8042_HARDWARE;
    }
}

/** "\Device\<base>N" for the first N of 0 to 7 the create function accepts. */
template <typename Create>
NTSTATUS qmntNumberedName(const WCHAR *pwszBase, WCHAR *pwszOut, ULONG *puN, Create create) noexcept
{
    NTSTATUS rc = STATUS_UNSUCCESSFUL;
    // Any failure moves on to the next number, not just a name already in use. After the eighth
    // attempt the last status is returned, *puN is untouched and pwszOut still holds the last name
    // tried.
    for (ULONG n = 0; n < 8; n++)
    {
        UNICODE_STRING name{0, USHORT((g_cwcQmntName - 1) * sizeof(WCHAR)), pwszOut};
        pwszOut[0] = 0;
        RtlAppendUnicodeToString(&name, u"\\Device\\");
        RtlAppendUnicodeToString(&name, pwszBase);
        WCHAR wszNum[12];
        // The number needs a buffer of its own because RtlIntegerToUnicodeString writes from the
        // start of its target and does not append.
        UNICODE_STRING num{0, sizeof(wszNum), wszNum};
        RtlIntegerToUnicodeString(n, 10, &num);
        RtlAppendUnicodeStringToString(&name, &num);
        pwszOut[name.Length / sizeof(WCHAR)] = 0;
        rc = create(&name);
        if (NT_SUCCESS(rc))
        {
            *puN = n;
            return rc;
        }
    }
    return rc;
}

/** The IRQL of an interrupt level on the PC bus: device levels lie above DISPATCH_LEVEL, and
 *  the vector is the level itself. */
KIRQL qmntIrql(const CM_PARTIAL_RESOURCE_DESCRIPTOR &d) noexcept
{
    // Yields 3 to 12. The usual keyboard level 1 gives 4, the mouse level 12 gives 3 + 2 = 5, and
    // level 9 gives the top value 12.
    return KIRQL(3 + d.u.Interrupt.Level % 10);
}

// Connects one device's interrupt. Both devices pass the same spin lock and the same
// synchronisation level, which keeps their service routines from running at the same time and lets
// quilMouseNTSync use either interrupt object.
NTSTATUS qmntConnectOne(QuilMouseNTExt *pExt, bool fMouse, KIRQL irqlSync) noexcept
{
    const CM_PARTIAL_RESOURCE_DESCRIPTOR &d = fMouse ? pExt->MouseInt : pExt->KbdInt;
    PKINTERRUPT *ppInt = fMouse ? &pExt->pMouseInterrupt : &pExt->pKbdInterrupt;
    NTSTATUS rc = IoConnectInterrupt(ppInt, fMouse ? quilMouseNTMouseIsr : quilMouseNTKbdIsr, pExt->pDevice,
                                     &pExt->InterruptLock, d.u.Interrupt.Vector, qmntIrql(d), irqlSync,
                                     d.Flags == CM_RESOURCE_INTERRUPT_LATCHED ? Latched : LevelSensitive,
                                     d.ShareDisposition != CmResourceShareUndetermined, d.u.Interrupt.Affinity, FALSE);
    if (!NT_SUCCESS(rc))
    {
        ULONG const uIrql = qmntIrql(d);
        // The pointer is cleared after the log entry so that the clean-up in qmntLoad, which
        // disconnects whatever is not null, leaves this interrupt alone.
        quilMouseNTLog(pExt->pDevice, QMNT_LOG_NO_INTERRUPT, fMouse ? 1070 : 1080, rc, &uIrql, 1);
        *ppInt = nullptr;
    }
    return rc;
}

/** Announces absolute positioning to the host and keeps the request the mouse interrupt asks
 *  the host's position with; any failure leaves a relative mouse. */
void qmntSetupAbsolute(QuilMouseNTExt *pExt) noexcept
{
    // Each later failure undoes the earlier steps in reverse order. Nothing is returned, since a
    // host without this support must not keep the driver from loading.
    if (RT_FAILURE(RTR0Init(0)))
        return;
    if (RT_FAILURE(QuglInit()))
    {
        RTR0Term();
        return;
    }
    VMMDevReqHeader *pHdr = nullptr;
    if (RT_FAILURE(QuglGRAlloc(&pHdr, sizeof(VMMDevReqMouseStatus), VMMREQ_MOUSE_STATUS_SET)))
    {
        QuglTerminate();
        RTR0Term();
        return;
    }
    auto *pReq = reinterpret_cast<VMMDevReqMouseStatus *>(pHdr);
    pReq->fMouseFeatures = VMMDEV_MOUSE_F_GUEST_ABSOLUTE;
    pReq->xPointer = 0;
    pReq->yPointer = 0;
    if (RT_SUCCESS(QuglGRPerform(pHdr)))
    {
        // The block announced the features once and is now reused as a query, which has the same
        // layout. The type changes before the pointer is stored, so whoever finds pMouseStatusReq
        // set finds a query; null means there is no absolute positioning.
        pHdr->requestType = VMMREQ_MOUSE_STATUS_QUERY;
        pExt->pMouseStatusReq = pReq;
    }
    else
        QuglGRFree(pHdr);   // the library stays for nothing else; freed so no request dangles
}

template <typename Record>
bool qmntAllocQueue(QuilMouseNTQueue<Record> &q, ULONG cRecords) noexcept
{
    q = {};
    // Nonpaged, since the queue is used by interrupt and DPC code, which must not take a page
    // fault. On failure the queue stays in its reset state, which qmntFreeQueue accepts.
    q.pStart = static_cast<Record *>(ExAllocatePoolWithTag(NonPagedPool, cRecords * sizeof(Record), g_uQmntTag));
    if (!q.pStart)
        return false;
    q.cMax = cRecords;
    return true;
}

// May be called for a queue that was never allocated, and a second time for the same one, because
// the pointer is reset after the release.
template <typename Record>
void qmntFreeQueue(QuilMouseNTQueue<Record> &q) noexcept
{
    if (q.pStart)
        ExFreePoolWithTag(q.pStart, g_uQmntTag);
    q = {};
}

// Carries out the load in stages: detection into the temporary extension, the named device, the
// resource claim, the ports, the hardware, the queues, the interrupts and the device map. Before
// the device exists a failure simply returns; afterwards it goes to cleanup with rc set. The
// clean-up decides by non-null pointers and flags what to undo, which relies on DriverEntry having
// zeroed the extension.
NTSTATUS qmntLoad(QmntLoad *pLoad) noexcept
{
    PDRIVER_OBJECT pDriver = pLoad->pDriver;
    QuilMouseNTExt &t = pLoad->Tmp;
    NTSTATUS rcNoted = STATUS_SUCCESS;   // the warning written at the end of a good load

    qmntDetect(pLoad);
    if (!(t.fPresent & (QMNT_KEYBOARD | QMNT_MOUSE)))
    {
        quilMouseNTLog(pDriver, QMNT_LOG_NOTHING, 1004, STATUS_NO_SUCH_DEVICE, nullptr, 0);
        return STATUS_NO_SUCH_DEVICE;
    }
    if (!(t.fPresent & QMNT_KEYBOARD))
        rcNoted = QMNT_LOG_MOUSE_ONLY;

    // The device.
    WCHAR wszDevice[g_cwcQmntName];
    PDEVICE_OBJECT pDevice = nullptr;
    ULONG uUnit = 0;
    // The device takes the keyboard's base name even when just a mouse was found; the pointer name
    // is a symbolic link to it.
    NTSTATUS rc = qmntNumberedName(pLoad->Params.wszKbdBase, wszDevice, &uUnit, [&](PUNICODE_STRING pName) {
        return IoCreateDevice(pDriver, sizeof(QuilMouseNTExt), pName, g_uQmntDeviceType, 0, FALSE, &pDevice);
    });
    if (!NT_SUCCESS(rc))
    {
        ULONG const uEight = 8;
        quilMouseNTLog(pDriver, QMNT_LOG_NO_MEMORY, 1012, rc, &uEight, 1);
        return rc;
    }
    auto *pExt = static_cast<QuilMouseNTExt *>(pDevice->DeviceExtension);
    *pExt = t;
    // Set after the copy of the temporary extension, which would otherwise overwrite both fields
    // with zero.
    pExt->pDevice = pDevice;
    pExt->uUnit = uUnit;
    WCHAR wszLink[g_cwcQmntName];
    wszLink[0] = 0;
    // Declared outside the claim's block because the clean-up must pass the same class name again
    // to withdraw the claim.
    UNICODE_STRING className{0, 0, nullptr};
    WCHAR wszClass[2 * 256 + 2];
    bool fClaimed = false;

    // The resource claim: the interrupts of the present devices, then the ports.
    {
        // Two ports and one or two interrupts, so c ends as 3 or 4.
        CM_PARTIAL_RESOURCE_DESCRIPTOR aParts[4];
        ULONG c = 0;
        if (pExt->fPresent & QMNT_KEYBOARD)
            aParts[c++] = pExt->KbdInt;
        if (pExt->fPresent & QMNT_MOUSE)
            aParts[c++] = pExt->MouseInt;
        aParts[c++] = pExt->aPorts[0];
        aParts[c++] = pExt->aPorts[1];
        ULONG const cbList = 20 + sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) * c;
        auto *pList = static_cast<PCM_RESOURCE_LIST>(ExAllocatePoolWithTag(PagedPool, cbList, g_uQmntTag));
        className = {0, sizeof(wszClass) - sizeof(WCHAR), wszClass};
        wszClass[0] = 0;
        RtlAppendUnicodeToString(&className, pLoad->Params.wszKbdBase);
        RtlAppendUnicodeToString(&className, u"/");
        RtlAppendUnicodeToString(&className, pLoad->Params.wszPointerBase);
        // A failed allocation is logged and loading goes on without a claim. fClaimed stays false,
        // so the clean-up has nothing to withdraw.
        if (!pList)
            quilMouseNTLog(pDevice, QMNT_LOG_NO_MEMORY, 1110, STATUS_SUCCESS, &cbList, 1);
        else
        {
            memset(pList, 0, cbList);
            pList->Count = 1;
            pList->List[0].InterfaceType = pExt->enmBus;
            pList->List[0].BusNumber = pExt->uBusNumber;
            pList->List[0].PartialResourceList.Count = c;
            memcpy(pList->List[0].PartialResourceList.PartialDescriptors, aParts, sizeof(aParts[0]) * c);
            BOOLEAN fConflict = FALSE;
            rc = IoReportResourceUsage(&className, pDriver, nullptr, 0, pDevice, pList, cbList, FALSE, &fConflict);
            // A conflict is reported through the flag while the call itself succeeds, so it is
            // turned into an error status here. The log entry carries the first four bytes of each
            // claimed descriptor.
            if (NT_SUCCESS(rc) && fConflict)
            {
                ULONG aDump[4];
                for (ULONG i = 0; i < 4 && i < c; i++)
                    memcpy(&aDump[i], &aParts[i], sizeof(ULONG));
                rc = STATUS_INSUFFICIENT_RESOURCES;
                quilMouseNTLog(pDevice, QMNT_LOG_CONFLICT, 1020, rc, aDump, c < 4 ? c : 4);
            }
            ExFreePoolWithTag(pList, g_uQmntTag);
            // Set even when the call failed or found a conflict, so the clean-up withdraws
            // whatever was recorded.
            fClaimed = true;
            if (!NT_SUCCESS(rc))
                goto cleanup;
        }
    }

    // The ports.
    for (ULONG i = 0; i < 2; i++)
    {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR &d = pExt->aPorts[i];
        // Goes in as the space the firmware named, 1 for I/O ports and 0 for memory, and comes
        // back as the space after translation. That second value decides below whether the address
        // must be mapped.
        ULONG uSpace = (d.Flags & CM_RESOURCE_PORT_IO) ? 1 : 0;
        PHYSICAL_ADDRESS translated{};
        // A translated address of zero is treated like a failed translation.
        if (!HalTranslateBusAddress(pExt->enmBus, pExt->uBusNumber, d.u.Port.Start, &uSpace, &translated)
            || translated.QuadPart == 0)
        {
            rc = STATUS_NONE_MAPPED;
            ULONG const uAddr = ULONG(translated.QuadPart);
            quilMouseNTLog(pDevice, QMNT_LOG_MAP_FAILED, 1030, rc, &uAddr, 1);
            goto cleanup;
        }
        // An address in I/O space is used directly as a port number. A memory address needs a
        // mapping, and afPortMapped records it so the clean-up unmaps just those.
        if (uSpace)
            pExt->apPort[i] = reinterpret_cast<PUCHAR>(uintptr_t(translated.QuadPart));
        else
        {
            pExt->apPort[i] = static_cast<PUCHAR>(MmMapIoSpace(translated, d.u.Port.Length, MmNonCached));
            pExt->afPortMapped[i] = pExt->apPort[i] != nullptr;
            if (!pExt->apPort[i])
            {
                rc = STATUS_NONE_MAPPED;
                ULONG const uAddr = ULONG(translated.QuadPart);
                quilMouseNTLog(pDevice, QMNT_LOG_MAP_FAILED, 1030, rc, &uAddr, 1);
                goto cleanup;
            }
        }
    }

    pDevice->Flags |= DO_BUFFERED_IO;
    // Runs once both port addresses are in the extension and before either interrupt is connected.
    quilMouseNTInitHardware(pExt);

    KeInitializeSpinLock(&pExt->InterruptLock);
    if ((pExt->fPresent & QMNT_KEYBOARD) && !qmntAllocQueue(pExt->KbdQueue, pExt->cbKbdQueueRecords))
    {
        rc = STATUS_INSUFFICIENT_RESOURCES;
        ULONG const cb = pExt->cbKbdQueueRecords * sizeof(KEYBOARD_INPUT_DATA);
        quilMouseNTLog(pDevice, QMNT_LOG_NO_QUEUE, 1050, rc, &cb, 1);
        goto cleanup;
    }
    if (pExt->fPresent & QMNT_MOUSE)
    {
        // With the default names this makes "\Device\PointerPort0" point to
        // "\Device\KeyboardPort0", so opening either name reaches the one device.
        ULONG uLink = 0;
        rc = qmntNumberedName(pLoad->Params.wszPointerBase, wszLink, &uLink, [&](PUNICODE_STRING pName) {
            UNICODE_STRING dev;
            RtlInitUnicodeString(&dev, wszDevice);
            return IoCreateSymbolicLink(pName, &dev);
        });
        if (!NT_SUCCESS(rc))
        {
            // The buffer still holds the last name tried, which may be another driver's link.
            // Clearing it stops the clean-up from deleting that link.
            wszLink[0] = 0;
            goto cleanup;
        }
        if (!qmntAllocQueue(pExt->MouseQueue, pExt->cMouseQueueRecords))
        {
            rc = STATUS_INSUFFICIENT_RESOURCES;
            ULONG const cb = pExt->cMouseQueueRecords * sizeof(MOUSE_INPUT_DATA);
            quilMouseNTLog(pDevice, QMNT_LOG_NO_QUEUE, 1060, rc, &cb, 1);
            goto cleanup;
        }
    }

    // From here to the timers everything is prepared before IoConnectInterrupt, because an
    // interrupt can arrive as soon as that call connects it.
    pExt->KbdConnect = {};
    pExt->MouseConnect = {};
    pExt->cKbdDpcInterlock = pExt->cMouseDpcInterlock = -1;
    pExt->cTimer = -1;
    IoInitializeDpcRequest(pDevice, quilMouseNTCompletionDpc);
    KeInitializeDpc(&pExt->RetriesExceededDpc, quilMouseNTRetriesExceededDpc, pDevice);
    KeInitializeDpc(&pExt->ErrorLogDpc, quilMouseNTErrorLogDpc, pDevice);
    KeInitializeDpc(&pExt->TimeoutDpc, quilMouseNTTimeoutDpc, pDevice);
    KeInitializeDpc(&pExt->KbdIsrDpc, quilMouseNTKbdQueueDpc, pDevice);
    KeInitializeDpc(&pExt->MouseIsrDpc, quilMouseNTMouseQueueDpc, pDevice);
    // The retry objects run the same routines as the interrupt's own but are separate, since one
    // DPC object can be in the queue just once at a time.
    KeInitializeDpc(&pExt->KbdRetryDpc, quilMouseNTKbdQueueDpc, pDevice);
    KeInitializeDpc(&pExt->MouseRetryDpc, quilMouseNTMouseQueueDpc, pDevice);
    KeInitializeTimer(&pExt->CommandTimer);
    KeInitializeTimer(&pExt->KbdRetryTimer);
    KeInitializeTimer(&pExt->MouseRetryTimer);

    {
        bool const fBoth = (pExt->fPresent & 0x3) == 0x3;
        // Interrupts sharing a lock must synchronise at the higher of their two levels. With mouse
        // level 12 and keyboard level 1 that is the larger of 5 and 4, so both are connected with
        // 5.
        KIRQL irqlSync = (pExt->fPresent & QMNT_MOUSE) ? qmntIrql(pExt->MouseInt) : qmntIrql(pExt->KbdInt);
        if (fBoth && qmntIrql(pExt->KbdInt) > irqlSync)
            irqlSync = qmntIrql(pExt->KbdInt);
        if (pExt->fPresent & QMNT_MOUSE)
        {
            rc = qmntConnectOne(pExt, true, irqlSync);
            if (!NT_SUCCESS(rc))
                goto cleanup;
            // 0xF4 is the PS/2 command that turns on data reporting. It follows the connect so
            // that a handler is in place when the mouse begins to send.
            quilMouseNTPutBytePolled(pExt, false, QmntTarget::Mouse, 0xF4, false);
        }
        if (pExt->fPresent & QMNT_KEYBOARD)
        {
            rc = qmntConnectOne(pExt, false, irqlSync);
            if (!NT_SUCCESS(rc))
                goto cleanup;
        }
    }

    // The device map: the keyboard's value, then the pointer's.
    {
        // In bytes and with the terminator, as a REG_SZ value expects: a path of 60 characters
        // gives 122.
        ULONG const cbPath = ULONG((std::char_traits<char16_t>::length(pLoad->wszRegPath) + 1) * sizeof(WCHAR));
        if (pExt->fPresent & QMNT_KEYBOARD)
        {
            // The value is named after the device and holds the driver's registry path; class
            // drivers look through this map to find their port devices.
            rc = RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, pLoad->Params.wszKbdBase, wszDevice, REG_SZ,
                                       pLoad->wszRegPath, cbPath);
            if (!NT_SUCCESS(rc))
            {
                quilMouseNTLog(pDevice, QMNT_LOG_NO_DEVICEMAP, 1090, rc, nullptr, 0);
                goto cleanup;
            }
        }
        if (pExt->fPresent & QMNT_MOUSE)
        {
            // Names the link, not the device, so that the pointer entry shows the pointer's own
            // name.
            rc = RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, pLoad->Params.wszPointerBase, wszLink, REG_SZ,
                                       pLoad->wszRegPath, cbPath);
            if (!NT_SUCCESS(rc))
            {
                quilMouseNTLog(pDevice, QMNT_LOG_NO_DEVICEMAP, 1095, rc, nullptr, 0);
                goto cleanup;
            }
        }
    }

    // Placed after the last step that can fail, because the clean-up below does not undo the host
    // request or the library.
    qmntSetupAbsolute(pExt);

    pDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    // The entry points are filled in on the successful path alone; a failed load leaves the driver
    // object's table as it was.
    pDriver->DriverStartIo = quilMouseNTStartIo;
    pDriver->MajorFunction[IRP_MJ_CREATE] = quilMouseNTCreateClose;
    pDriver->MajorFunction[IRP_MJ_CLOSE] = quilMouseNTCreateClose;
    pDriver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = quilMouseNTFlush;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = quilMouseNTInternalIOCtl;
    if (rcNoted != STATUS_SUCCESS)
        quilMouseNTLog(pDevice, rcNoted, 1005, STATUS_SUCCESS, nullptr, 0);
    return STATUS_SUCCESS;

cleanup:
    if (fClaimed)
    {
        // Reporting a list with a count of zero under the same class name replaces the earlier
        // claim with nothing. The length 4 covers the count field.
        CM_RESOURCE_LIST empty{};
        BOOLEAN fConflict = FALSE;
        IoReportResourceUsage(&className, pDriver, nullptr, 0, pDevice, &empty, 4, FALSE, &fConflict);
    }
    // Interrupts are disconnected before the queues and port mappings are released, since the
    // service routines work with them.
    if (pExt->pMouseInterrupt)
        IoDisconnectInterrupt(pExt->pMouseInterrupt);
    if (pExt->pKbdInterrupt)
        IoDisconnectInterrupt(pExt->pKbdInterrupt);
    qmntFreeQueue(pExt->KbdQueue);
    qmntFreeQueue(pExt->MouseQueue);
    for (ULONG i = 0; i < 2; i++)
        if (pExt->afPortMapped[i])
            MmUnmapIoSpace(pExt->apPort[i], pExt->aPorts[i].u.Port.Length);
    // An empty string means that no link was created.
    if (wszLink[0])
    {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, wszLink);
        IoDeleteSymbolicLink(&link);
    }
    IoDeleteDevice(pDevice);
    return rc;
}

} // namespace

// Runs pfn with both interrupt routines held off and returns its result. Either object will do
// because they share one lock and level; the keyboard's is preferred and the mouse's serves when
// it is the only one. At least one must be connected.
BOOLEAN quilMouseNTSync(QuilMouseNTExt *pExt, PKSYNCHRONIZE_ROUTINE pfn, PVOID pv) noexcept
{
    PKINTERRUPT pInt = pExt->pKbdInterrupt ? pExt->pKbdInterrupt : pExt->pMouseInterrupt;
    return KeSynchronizeExecution(pInt, pfn, pv);
}

// Takes the driver object before the device exists and the device object afterwards. If no entry
// can be allocated the message is dropped, so logging never changes the outcome of the caller.
// pauDump may be null when cDump is 0.
void quilMouseNTLog(PVOID pvObject, NTSTATUS uCode, ULONG uUnique, NTSTATUS rcFinal, const ULONG *pauDump, ULONG cDump,
                    ULONG uSequence, UCHAR bMajor, ULONG uIoctl) noexcept
{
    // The size is passed in a single byte, so the packet and its dump values must stay within 255
    // bytes together; callers here pass four values at most.
    auto *p = static_cast<PIO_ERROR_LOG_PACKET>(
        IoAllocateErrorLogEntry(pvObject, UCHAR(sizeof(IO_ERROR_LOG_PACKET) + cDump * sizeof(ULONG))));
    if (!p)
        return;
    p->MajorFunctionCode = bMajor;
    p->RetryCount = 0;
    p->DumpDataSize = USHORT(cDump * sizeof(ULONG));
    p->NumberOfStrings = 0;
    p->StringOffset = 0;
    p->EventCategory = 0;
    p->ErrorCode = uCode;
    p->UniqueErrorValue = uUnique;
    p->FinalStatus = rcFinal;
    p->SequenceNumber = uSequence;
    p->IoControlCode = uIoctl;
    p->DeviceOffset.QuadPart = 0;
    for (ULONG i = 0; i < cDump; i++)
        p->DumpData[i] = pauDump[i];
    // Hands the packet over to the system, so it is neither freed nor touched afterwards.
    IoWriteErrorLogEntry(p);
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegPath)
{
    // Taken from the pool because the path and the two base names alone come to 2 KB, a lot for a
    // kernel stack.
    auto *pLoad = static_cast<QmntLoad *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QmntLoad), g_uQmntTag));
    ULONG const cwcPath = pRegPath ? pRegPath->Length / sizeof(WCHAR) : 0;
    // At most 511 characters are accepted, which leaves one place for the terminator. A null path
    // counts as length 0, so the length test can fail just when pRegPath is valid, and the error
    // entry below may read it.
    if (!pLoad || cwcPath >= sizeof(pLoad->wszRegPath) / sizeof(WCHAR))
    {
        ULONG const cb = pLoad ? ULONG(pRegPath->Length + sizeof(WCHAR)) : ULONG(sizeof(QmntLoad));
        quilMouseNTLog(pDriver, QMNT_LOG_NO_MEMORY, 1002, STATUS_UNSUCCESSFUL, &cb, 1);
        if (pLoad)
            ExFreePoolWithTag(pLoad, g_uQmntTag);
        return STATUS_UNSUCCESSFUL;
    }
    // The zeroes matter beyond tidiness: detection starts from empty flags and port counts, and
    // qmntLoad's clean-up takes null pointers to mean nothing to undo. Params is then constructed
    // in place to get its non-zero defaults.
    memset(static_cast<void *>(pLoad), 0, sizeof(*pLoad));
    new (&pLoad->Params) QmntParams();
    pLoad->pDriver = pDriver;
    if (cwcPath)
        memcpy(pLoad->wszRegPath, pRegPath->Buffer, cwcPath * sizeof(WCHAR));
    pLoad->wszRegPath[cwcPath] = 0;
    // defaults for a mouse found without the keyboard reading the registry
    pLoad->Tmp.usStall = 50;
    NTSTATUS rc = qmntLoad(pLoad);
    // Freed after success as well as failure. The device has its own copy of the extension by
    // then, so nothing may keep a pointer into this block.
    ExFreePoolWithTag(pLoad, g_uQmntTag);
    return rc;
}

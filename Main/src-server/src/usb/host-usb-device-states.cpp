// HostUSBDevice's state machine: the transitions it allows, and the steps that start, advance
// and undo a transition. A refused request changes nothing and is written to the release log.
#include <server/usb/host-usb-device.h>

#include <rt/log.h>

#include <initializer_list>

namespace {


bool usbIsStable1To6(HostUSBDeviceState enmState)
{
    return enmState >= kHostUSBDeviceState_Unsupported && enmState <= kHostUSBDeviceState_UsedByVM;
}

bool usbIsTransition(HostUSBDeviceState enmState)
{
    return enmState == kHostUSBDeviceState_Capturing || enmState == kHostUSBDeviceState_ReleasingToHost
        || enmState == kHostUSBDeviceState_AttachingToVM || enmState == kHostUSBDeviceState_DetachingFromVM;
}

bool usbIsOneOf(HostUSBDeviceState enmState, std::initializer_list<HostUSBDeviceState> states)
{
    for (HostUSBDeviceState enm : states)
        if (enm == enmState)
            return true;
    return false;
}

/** What the transition table says about one request. */
struct UsbTransitionRule
{
    bool fAllowed = false;
    bool fRunFilters = false;
    /** previousState is set to this instead of following the usual rule. */
    HostUSBDeviceState enmPrevOverride = kHostUSBDeviceState_Invalid;
};

UsbTransitionRule usbTransitionRule(HostUSBDeviceState enmFrom, HostUSBDeviceState enmFromPending, HostUSBDeviceState enmTo, HostUSBDeviceState enmToPending,
                                    HostUSBDeviceSubState enmToSub)
{
    UsbTransitionRule rule;
    bool const fToCapturing = enmTo == kHostUSBDeviceState_Capturing
                           && (enmToPending == kHostUSBDeviceState_HeldByProxy || enmToPending == kHostUSBDeviceState_UsedByVM);
    // Back to a stable state, or re-enumerated under the same transition.
    auto const fnEnd = [&](HostUSBDeviceState enmSelf) {
        return usbIsOneOf(enmTo, {kHostUSBDeviceState_UsedByHost, kHostUSBDeviceState_Capturable,
                                  kHostUSBDeviceState_Unused, kHostUSBDeviceState_HeldByProxy,
                                  kHostUSBDeviceState_PhysDetached})
            || (enmTo == enmSelf && enmToPending == enmFromPending && enmToSub == kHostUSBDeviceSubState_Attach);
    };
    switch (enmFrom)
    {
        case kHostUSBDeviceState_Unsupported:
            rule.fAllowed = enmTo == kHostUSBDeviceState_PhysDetached;
            break;
        case kHostUSBDeviceState_UsedByHost:
            rule.fRunFilters = usbIsOneOf(enmTo, {kHostUSBDeviceState_Capturable, kHostUSBDeviceState_Unused});
            rule.fAllowed = rule.fRunFilters || enmTo == kHostUSBDeviceState_PhysDetached;
            break;
        case kHostUSBDeviceState_Capturable:
            rule.fRunFilters = enmTo == kHostUSBDeviceState_Unused;
            rule.fAllowed = rule.fRunFilters || fToCapturing
                         || usbIsOneOf(enmTo, {kHostUSBDeviceState_UsedByHost, kHostUSBDeviceState_PhysDetached});
            break;
        case kHostUSBDeviceState_Unused:
            rule.fAllowed = fToCapturing
                         || usbIsOneOf(enmTo, {kHostUSBDeviceState_UsedByHost, kHostUSBDeviceState_Capturable,
                                               kHostUSBDeviceState_PhysDetached});
            break;
        case kHostUSBDeviceState_HeldByProxy:
            rule.fAllowed = enmTo == kHostUSBDeviceState_PhysDetached
                         || (enmTo == kHostUSBDeviceState_ReleasingToHost && enmToPending == kHostUSBDeviceState_Unused)
                         || (enmTo == kHostUSBDeviceState_AttachingToVM && enmToPending == kHostUSBDeviceState_UsedByVM);
            break;
        case kHostUSBDeviceState_UsedByVM:
            rule.fAllowed = (enmTo == kHostUSBDeviceState_DetachingFromVM
                             && (enmToPending == kHostUSBDeviceState_Unused || enmToPending == kHostUSBDeviceState_HeldByProxy))
                         || enmTo == kHostUSBDeviceState_PhysDetachingFromVM;
            break;
        case kHostUSBDeviceState_Capturing:
            rule.fAllowed = fnEnd(kHostUSBDeviceState_Capturing) || enmTo == kHostUSBDeviceState_AttachingToVM;
            if (enmTo == kHostUSBDeviceState_AttachingToVM)
                rule.enmPrevOverride = kHostUSBDeviceState_HeldByProxy;
            break;
        case kHostUSBDeviceState_ReleasingToHost:
            rule.fAllowed = fnEnd(kHostUSBDeviceState_ReleasingToHost);
            break;
        case kHostUSBDeviceState_AttachingToVM:
            rule.fAllowed = usbIsOneOf(enmTo, {kHostUSBDeviceState_HeldByProxy, kHostUSBDeviceState_UsedByVM,
                                               kHostUSBDeviceState_PhysDetachingFromVM});
            break;
        case kHostUSBDeviceState_DetachingFromVM:
            rule.fRunFilters = enmTo == kHostUSBDeviceState_HeldByProxy;
            rule.fAllowed = rule.fRunFilters || enmTo == kHostUSBDeviceState_ReleasingToHost
                         || usbIsOneOf(enmTo, {kHostUSBDeviceState_PhysDetached, kHostUSBDeviceState_PhysDetachingFromVM});
            if (enmTo == kHostUSBDeviceState_ReleasingToHost)
                rule.enmPrevOverride = kHostUSBDeviceState_HeldByProxy;
            break;
        case kHostUSBDeviceState_PhysDetachingFromVM:
            rule.fAllowed = enmTo == kHostUSBDeviceState_PhysDetached;
            break;
        default:
            break;
    }
    // Unplugging is told to the machine in one step, never re-enumerated.
    if (enmTo == kHostUSBDeviceState_PhysDetachingFromVM && enmToSub != kHostUSBDeviceSubState_None)
        rule.fAllowed = false;
    if (enmToSub > kHostUSBDeviceSubState_Attach)
        rule.fAllowed = false;
    return rule;
}

} // namespace

bool HostUSBDevice::setState(HostUSBDeviceState aNewState, HostUSBDeviceState aNewPendingState,
                             HostUSBDeviceSubState aNewSubState)
{
    if (aNewState == mUniState && aNewPendingState == mPendingUniState && aNewSubState == mUniSubState)
        return false;
    UsbTransitionRule const rule = usbTransitionRule(mUniState, mPendingUniState, aNewState, aNewPendingState,
                                                     aNewSubState);
    if (!rule.fAllowed)
    {
        RTLogRelPrintf("Assertion failed at %s(%d) %s\n", __FILE__, __LINE__, "HostUSBDevice::setState");
        RTLogRelPrintf("this=%p %s -X-> %s\n", static_cast<void *>(this), getStateName(),
                       stateNameOf(aNewState, aNewPendingState, aNewSubState));
        return false;
    }
    if (rule.enmPrevOverride != kHostUSBDeviceState_Invalid)
        mPrevUniState = rule.enmPrevOverride;
    else if (!usbIsTransition(mUniState) && mUniState != kHostUSBDeviceState_PhysDetachingFromVM)
        mPrevUniState = mUniState;
    mUniState = aNewState;
    mUniSubState = aNewSubState;
    mPendingUniState = aNewPendingState;
    return rule.fRunFilters;
}

bool HostUSBDevice::startTransition(HostUSBDeviceState aNewState, HostUSBDeviceState aFinalState,
                                    HostUSBDeviceSubState aNewSubState)
{
    if (!usbIsStable1To6(mUniState))
        return false; // a transition runs already
    return setState(aNewState, aFinalState, aNewSubState);
}

bool HostUSBDevice::advanceTransition(bool aSkipReAttach)
{
    HostUSBDeviceState enmState = mUniState;
    HostUSBDeviceState enmPending = mPendingUniState;
    HostUSBDeviceSubState enmSub = kHostUSBDeviceSubState_None;
    if (usbIsStable1To6(mUniState))
        return false;
    if (usbIsTransition(mUniState) && mUniSubState == kHostUSBDeviceSubState_Detach)
        enmSub = kHostUSBDeviceSubState_Attach; // the expected disappearance happened
    else
    {
        HostUSBDeviceState const enmFinal = mPendingUniState;
        enmPending = kHostUSBDeviceState_Invalid;
        switch (mUniState)
        {
            case kHostUSBDeviceState_Capturing:
                if (enmFinal == kHostUSBDeviceState_HeldByProxy)
                    enmState = kHostUSBDeviceState_HeldByProxy;
                else if (enmFinal == kHostUSBDeviceState_UsedByVM)
                {
                    enmState = kHostUSBDeviceState_AttachingToVM;
                    enmPending = kHostUSBDeviceState_UsedByVM;
                }
                else
                    return false;
                break;
            case kHostUSBDeviceState_ReleasingToHost:
                if (enmFinal != kHostUSBDeviceState_Unused)
                    return false;
                enmState = kHostUSBDeviceState_Unused;
                break;
            case kHostUSBDeviceState_AttachingToVM:
                if (enmFinal != kHostUSBDeviceState_UsedByVM)
                    return false;
                enmState = kHostUSBDeviceState_UsedByVM;
                break;
            case kHostUSBDeviceState_DetachingFromVM:
                if (enmFinal == kHostUSBDeviceState_Unused)
                {
                    enmState = kHostUSBDeviceState_ReleasingToHost;
                    enmPending = kHostUSBDeviceState_Unused;
                }
                else if (enmFinal == kHostUSBDeviceState_HeldByProxy)
                    enmState = kHostUSBDeviceState_HeldByProxy;
                else
                    return false;
                break;
            case kHostUSBDeviceState_PhysDetachingFromVM:
                if (enmFinal != kHostUSBDeviceState_PhysDetached || mUniSubState != kHostUSBDeviceSubState_None)
                    return false;
                enmState = kHostUSBDeviceState_PhysDetached;
                break;
            default:
                RTLogRelPrintf("Assertion failed at %s(%d) %s\n", __FILE__, __LINE__, "HostUSBDevice::advanceTransition");
                RTLogRelPrintf("this=%p %s\n", static_cast<void *>(this), getStateName());
                return false;
        }
    }
    bool fRunFilters = setState(enmState, enmPending, enmSub);
    if (aSkipReAttach && mUniSubState == kHostUSBDeviceSubState_Attach)
        fRunFilters |= advanceTransition(false);
    return fRunFilters;
}

bool HostUSBDevice::failTransition()
{
    if (!usbIsTransition(mUniState))
    {
        if (mUniState == kHostUSBDeviceState_PhysDetached)
        {
            RTLogRelPrintf("Assertion failed at %s(%d) %s\n", __FILE__, __LINE__, "HostUSBDevice::failTransition");
            RTLogRelPrintf("this=%p %s\n", static_cast<void *>(this), getStateName());
        }
        return false;
    }
    // A device that vanished and did not come back is gone.
    HostUSBDeviceState const enmTo = mUniSubState == kHostUSBDeviceSubState_Attach ? kHostUSBDeviceState_PhysDetached : mPrevUniState;
    return setState(enmTo, kHostUSBDeviceState_Invalid, kHostUSBDeviceSubState_None);
}

bool HostUSBDevice::wasActuallyDetached()
{
    if (usbIsStable1To6(mUniState) || mUniState == kHostUSBDeviceState_PhysDetached
        || mUniState == kHostUSBDeviceState_PhysDetachingFromVM)
        return true;
    if (!usbIsTransition(mUniState))
    {
        RTLogRelPrintf("Assertion failed at %s(%d) %s\n", __FILE__, __LINE__, "HostUSBDevice::wasActuallyDetached");
        RTLogRelPrintf("this=%p %s\n", static_cast<void *>(this), getStateName());
        return true;
    }
    switch (mUniSubState)
    {
        case kHostUSBDeviceSubState_Detach:
            advanceTransition(false);
            return false;
        case kHostUSBDeviceSubState_Attach:
            return false; // still waiting for it to come back
        default:
            return true;
    }
}

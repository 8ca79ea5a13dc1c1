// The host USB device on its own: the transition table, the steps that advance and undo a
// transition, its names, the ordering of device records and what clients read.
#include <server/process/release-log.h>
#include <server/usb/host-usb-device.h>

#include <ddu/usblib.h>

#include "file-text.h"

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <rt/log.h>
#include <rt/mem.h>
#include <rt/string.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace hostusbdevicetest {

// What a test may vary in a device record. The defaults describe an unused high-speed device, so a
// test names just the fields it is about. enmState has to stay the first member, because
// deviceIn() and others set it by position.
struct Rec
{
    USBDEVICESTATE enmState = USBDEVICESTATE_UNUSED;
    const char *pszManufacturer = "Maker";
    const char *pszProduct = "Stick";
    const char *pszSerial = "S1";
    uint64_t u64Hash = 7;
    const char *pszAddress = "sim/1-1/0";
    uint8_t bPort = 1;
    USBDEVICESPEED enmSpeed = USBDEVICESPEED_HIGH;
};

// Builds the record the way the USB library's own free function expects it: zeroed memory from
// RTMemAllocZ, with a separate copy for each string. The caller owns the result and either hands
// it to a device or frees it with USBLibFreeDevice.
USBDEVICERECORD *newRecord(const Rec &r)
{
    auto *p = static_cast<USBDEVICERECORD *>(RTMemAllocZ(sizeof(USBDEVICERECORD)));
    // A null pointer stays null and an empty string stays an empty string, so the tests can tell a
    // missing text from an empty one.
    auto const fnDup = [](const char *psz) { return psz ? RTStrDup(psz) : nullptr; };
    p->pszManufacturer = fnDup(r.pszManufacturer);
    p->pszProduct = fnDup(r.pszProduct);
    p->pszSerialNumber = fnDup(r.pszSerial);
    p->pszAddress = fnDup(r.pszAddress);
    p->pszAltAddress = fnDup("1-1");
    p->idVendor = 0x80ee;
    p->idProduct = 0x30;
    p->bcdDevice = 0x100;
    // The version in binary-coded decimal with the major number in the high byte: 0x0300 is read
    // back as version 3 further down.
    p->bcdUSB = 0x0300;
    p->enmState = r.enmState;
    p->enmSpeed = r.enmSpeed;
    p->u64SerialHash = r.u64Hash;
    p->bBus = 1;
    p->bPort = r.bPort;
    return p;
}

ComObjPtr<HostUSBDevice> newDevice(const Rec &r, HRESULT *phrc = nullptr)
{
    ComObjPtr<HostUSBDevice> p;
    p.createObject();
    // The record is handed over to the device and not freed here, also when init refuses it.
    // Callers that expect a refusal pass phrc; for the others the status is dropped, and a wrong
    // state shows up in their own checks.
    HRESULT const hrc = p->init(newRecord(r), nullptr);
    if (phrc)
        *phrc = hrc;
    return p;
}

// The full state of a device: where it is, where it is heading and which half of a re-plug it
// waits for. The defaults let a settled state be written as one value in the tables.
struct Triple
{
    HostUSBDeviceState enmState;
    HostUSBDeviceState enmPending = kHostUSBDeviceState_Invalid;
    HostUSBDeviceSubState enmSub = kHostUSBDeviceSubState_None;
};

constexpr HostUSBDeviceState kNone = kHostUSBDeviceState_Invalid;
constexpr HostUSBDeviceSubState kDetach = kHostUSBDeviceSubState_Detach;
constexpr HostUSBDeviceSubState kAttach = kHostUSBDeviceSubState_Attach;

/** A device brought to the triple by allowed steps from a record of library state 1 to 5. */
ComObjPtr<HostUSBDevice> deviceIn(const Triple &t)
{
    // The number of the device state is used directly as the library's state, which works because
    // the two enumerations agree for the five states that need no transition. The cast must not be
    // used for other states.
    auto const fnRecord = [](HostUSBDeviceState enm) {
        return newDevice(Rec{static_cast<USBDEVICESTATE>(enm)});
    };
    ComObjPtr<HostUSBDevice> p;
    // Picks a starting record from which the last step below is allowed. A step that is refused
    // would leave the device where it was without telling the caller, so the transition test
    // compares the reached state with the wanted one.
    switch (t.enmState)
    {
        case kHostUSBDeviceState_Unsupported:
        case kHostUSBDeviceState_UsedByHost:
        case kHostUSBDeviceState_Capturable:
        case kHostUSBDeviceState_Unused:
        case kHostUSBDeviceState_HeldByProxy:
            // These states are reached by init alone, so the pending state and the sub-state of
            // the triple are not looked at.
            return fnRecord(t.enmState);
        case kHostUSBDeviceState_PhysDetached:
            p = fnRecord(kHostUSBDeviceState_Unused);
            break;
        case kHostUSBDeviceState_Capturing:
            p = fnRecord(kHostUSBDeviceState_Unused);
            break;
        case kHostUSBDeviceState_ReleasingToHost:
        case kHostUSBDeviceState_AttachingToVM:
            p = fnRecord(kHostUSBDeviceState_HeldByProxy);
            break;
        default: // reached through UsedByVM
            p = fnRecord(kHostUSBDeviceState_HeldByProxy);
            // A device can't go from HeldByProxy to UsedByVM directly, so it passes through
            // AttachingToVM first. The detaching states then start from UsedByVM.
            p->setState(kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM);
            p->setState(kHostUSBDeviceState_UsedByVM);
            break;
    }
    // UsedByVM was reached in the default branch already. For the other states this is the step
    // that also brings in the pending state and the sub-state.
    if (t.enmState != kHostUSBDeviceState_UsedByVM)
        p->setState(t.enmState, t.enmPending, t.enmSub);
    return p;
}

// Turns the live state of a device into its name, so that state, pending state and sub-state are
// compared as one readable text.
std::string stateOf(HostUSBDevice *p)
{
    return HostUSBDevice::stateNameOf(p->getUnistate(), p->getPendingUnistate(), p->getUnistateSubState());
}

// Gives each test a release log of its own, because a refused transition shows itself there and
// not in the return value of setState.
class HostUSBDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process number in the name keeps test processes that run at the same time from
        // writing to one file.
        m_log = std::filesystem::temp_directory_path() / ("hostusbdev-" + std::to_string(getpid()) + ".log");
        ASSERT_EQ(0, openServerReleaseLog(m_log.string(), 1, 100 * 1024 * 1024, 86400));
    }
    void TearDown() override
    {
        // The log is closed before its file is removed, so that nothing is written to it
        // afterwards.
        closeServerReleaseLog();
        std::filesystem::remove(m_log);
    }
    /** The release log so far. */
    std::string logText()
    {
        // The text is read back from the file, so buffered lines have to be written out first.
        // Without this the sizes compared in the transition test could miss a message.
        RTLogFlush(RTLogRelDefaultInstance());
        return readText(m_log);
    }

    std::filesystem::path m_log;
};

TEST_F(HostUSBDeviceTest, TransitionTable)
{
    struct Row
    {
        Triple from;
        Triple to;
        // A refused request must leave the device in its old state and log the refusal; an allowed
        // one must reach the new state and log nothing.
        bool fAllowed;
        // This is the expected return value of setState, and false does not mean refused. It is
        // true for four allowed steps: UsedByHost to Capturable or Unused, Capturable to Unused,
        // and a detach from the machine that ends at HeldByProxy.
        bool fRunFilters;
    };
    // Each starting state has at least one refused row. Many of these try to skip a step, such as
    // HeldByProxy straight to UsedByVM, or a detach towards the host that goes to Unused without
    // ReleasingToHost. The pending state counts as well: Unused may go to Capturing for the proxy
    // or a machine, but not with Unused as the goal.
    const Row aRows[] = {
        {{kHostUSBDeviceState_Unsupported}, {kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_Unsupported}, {kHostUSBDeviceState_Unused}, false, false},
        {{kHostUSBDeviceState_UsedByHost}, {kHostUSBDeviceState_Capturable}, true, true},
        {{kHostUSBDeviceState_UsedByHost}, {kHostUSBDeviceState_Unused}, true, true},
        {{kHostUSBDeviceState_UsedByHost}, {kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_UsedByHost}, {kHostUSBDeviceState_HeldByProxy}, false, false},
        {{kHostUSBDeviceState_Capturable}, {kHostUSBDeviceState_UsedByHost}, true, false},
        {{kHostUSBDeviceState_Capturable}, {kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_Capturable}, {kHostUSBDeviceState_Unused}, true, true},
        {{kHostUSBDeviceState_Capturable}, {kHostUSBDeviceState_Capturing, kHostUSBDeviceState_HeldByProxy, kDetach}, true, false},
        {{kHostUSBDeviceState_Capturable}, {kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach}, true, false},
        {{kHostUSBDeviceState_Capturable}, {kHostUSBDeviceState_HeldByProxy}, false, false},
        {{kHostUSBDeviceState_Unused}, {kHostUSBDeviceState_UsedByHost}, true, false},
        {{kHostUSBDeviceState_Unused}, {kHostUSBDeviceState_Capturable}, true, false},
        {{kHostUSBDeviceState_Unused}, {kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_Unused}, {kHostUSBDeviceState_Capturing, kHostUSBDeviceState_HeldByProxy}, true, false},
        {{kHostUSBDeviceState_Unused}, {kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM}, true, false},
        {{kHostUSBDeviceState_Unused}, {kHostUSBDeviceState_Capturing, kHostUSBDeviceState_Unused}, false, false},
        {{kHostUSBDeviceState_HeldByProxy}, {kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_HeldByProxy}, {kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused}, true, false},
        {{kHostUSBDeviceState_HeldByProxy}, {kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM}, true, false},
        {{kHostUSBDeviceState_HeldByProxy}, {kHostUSBDeviceState_UsedByVM}, false, false},
        {{kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_Unused}, true, false},
        {{kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_HeldByProxy}, true, false},
        {{kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_PhysDetachingFromVM, kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_HeldByProxy}, false, false},
        {{kHostUSBDeviceState_PhysDetached}, {kHostUSBDeviceState_Unused}, false, false},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach}, {kHostUSBDeviceState_UsedByHost}, true, false},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach}, {kHostUSBDeviceState_Capturable}, true, false},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach}, {kHostUSBDeviceState_Unused}, true, false},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_HeldByProxy, kDetach}, {kHostUSBDeviceState_HeldByProxy}, true, false},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach}, {kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach}, {kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kAttach}, true, false},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM}, true, false},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_UsedByVM}, false, false},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kDetach}, {kHostUSBDeviceState_UsedByHost}, true, false},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kDetach}, {kHostUSBDeviceState_Capturable}, true, false},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kDetach}, {kHostUSBDeviceState_Unused}, true, false},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kDetach}, {kHostUSBDeviceState_HeldByProxy}, true, false},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kDetach}, {kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kDetach}, {kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kAttach}, true, false},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kDetach}, {kHostUSBDeviceState_UsedByVM}, false, false},
        {{kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_HeldByProxy}, true, false},
        {{kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_UsedByVM}, true, false},
        {{kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_PhysDetachingFromVM, kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM}, {kHostUSBDeviceState_Unused}, false, false},
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_HeldByProxy}, {kHostUSBDeviceState_HeldByProxy}, true, true},
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_HeldByProxy}, {kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_HeldByProxy}, {kHostUSBDeviceState_PhysDetachingFromVM, kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_Unused}, {kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused}, true, false},
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_Unused}, {kHostUSBDeviceState_Unused}, false, false},
        {{kHostUSBDeviceState_PhysDetachingFromVM, kHostUSBDeviceState_PhysDetached}, {kHostUSBDeviceState_PhysDetached}, true, false},
        {{kHostUSBDeviceState_PhysDetachingFromVM, kHostUSBDeviceState_PhysDetached}, {kHostUSBDeviceState_Unused}, false, false},
    };
    for (const Row &row : aRows)
    {
        ComObjPtr<HostUSBDevice> p = deviceIn(row.from);
        std::string const strFrom = HostUSBDevice::stateNameOf(row.from.enmState, row.from.enmPending, row.from.enmSub);
        std::string const strTo = HostUSBDevice::stateNameOf(row.to.enmState, row.to.enmPending, row.to.enmSub);
        SCOPED_TRACE(strFrom + " -> " + strTo);
        // Without this a device that deviceIn() could not bring to its state would go on and test
        // a different row than the one named in the trace.
        ASSERT_EQ(strFrom, stateOf(p));
        // Measured after deviceIn(), so the text cut out below belongs to the one setState call
        // that follows.
        size_t const cchLogBefore = logText().size();
        EXPECT_EQ(row.fRunFilters, p->setState(row.to.enmState, row.to.enmPending, row.to.enmSub));
        // Checks both outcomes at once: the new name after an allowed step, the old one after a
        // refused step.
        EXPECT_EQ(row.fAllowed ? strTo : strFrom, stateOf(p));
        std::string const strLogged = logText().substr(cchLogBefore);
        if (row.fAllowed)
        {
            EXPECT_EQ("", strLogged);
        }
        else
        {
            EXPECT_NE(std::string::npos, strLogged.find("Assertion failed at ")) << strLogged;
            // The message has the old and the requested state around "-X->". The leading space
            // keeps the old name from matching the tail of a longer one.
            EXPECT_NE(std::string::npos, strLogged.find(" " + strFrom + " -X-> " + strTo)) << strLogged;
        }
        // The same triple again: nothing, and nothing logged.
        size_t const cchLogAfter = logText().size();
        // The triple is read back from the device, so this holds after allowed and refused rows
        // alike. Repeating the current state is not a refusal, although the table has no such row.
        EXPECT_FALSE(p->setState(p->getUnistate(), p->getPendingUnistate(), p->getUnistateSubState()));
        EXPECT_EQ(cchLogAfter, logText().size());
    }
    // The refused request names what was asked: "Capturing{bad}".
    EXPECT_NE(std::string::npos, logText().find("Unused -X-> Capturing{bad}"));
}

TEST_F(HostUSBDeviceTest, AdvancingAndFailingTransitions)
{
    struct Row
    {
        Triple from;
        // Tells whether the wait for the device to come back is left out. A capture for a machine
        // in [Detach] goes to [Attach] with false, but straight on to AttachingToVM with true. The
        // rows without a sub-state have no such wait, so false serves for them.
        bool fSkipReAttach;
        const char *pszAdvanced;
        // Where an undone transition ends: a capture returns to Unused, a release or an attach to
        // HeldByProxy. A detach from a machine stays as it is, and so does a settled state. The
        // texts are compared letter by letter with those of stateNameOf, so
        // "DetatchingFromVM>Proxy" has to match as it stands.
        const char *pszFailed;
    };
    const Row aRows[] = {
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach}, false, "CapturingForVM[Attach]", "Unused"},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach}, true, "AttachingToVM", "Unused"},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_HeldByProxy, kDetach}, true, "HeldByProxy", "Unused"},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kDetach}, true, "Unused", "HeldByProxy"},
        {{kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM}, false, "UsedByVM", "HeldByProxy"},
        // Detaching to the host goes on to a release, not straight to Unused.
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_Unused}, false, "ReleasingToHost", "DetachingFromVM>Host"},
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_HeldByProxy}, false, "HeldByProxy", "DetatchingFromVM>Proxy"},
        {{kHostUSBDeviceState_PhysDetachingFromVM, kHostUSBDeviceState_PhysDetached}, false, "PhysDetached", "PhysDetachingFromVM"},
        {{kHostUSBDeviceState_Unused}, false, "Unused", "Unused"},
    };
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(HostUSBDevice::stateNameOf(row.from.enmState, row.from.enmPending, row.from.enmSub));
        ComObjPtr<HostUSBDevice> p = deviceIn(row.from);
        p->advanceTransition(row.fSkipReAttach);
        EXPECT_EQ(row.pszAdvanced, stateOf(p));
        // A second device is brought to the same state, because the first one has already moved
        // on.
        p = deviceIn(row.from);
        p->failTransition();
        EXPECT_EQ(row.pszFailed, stateOf(p));
    }
    // A device that vanished and did not come back is gone.
    ComObjPtr<HostUSBDevice> p = deviceIn({kHostUSBDeviceState_Capturing, kHostUSBDeviceState_HeldByProxy, kAttach});
    // The sub-state decides here. The same capture in [Detach] fails back to Unused in the table
    // above, as the device has not left yet; in [Attach] it has left, so no state is there to
    // return to.
    EXPECT_FALSE(p->failTransition());
    EXPECT_EQ("PhysDetached", stateOf(p));
    // Vanishing while waiting for it advances the transition; without a sub-state it is gone.
    p = deviceIn({kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach});
    // False means that the disappearance was expected and the device object stays in use.
    EXPECT_FALSE(p->wasActuallyDetached());
    EXPECT_EQ("CapturingForVM[Attach]", stateOf(p));
    // A second report while the device is awaited in [Attach] is still no loss, so the answer
    // stays false.
    EXPECT_FALSE(p->wasActuallyDetached());
    p = deviceIn({kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM});
    // An attach to a machine has no sub-state and expects no re-plug, so here the disappearance is
    // real and the answer is true.
    EXPECT_TRUE(p->wasActuallyDetached());
    // A transition that runs already is not started again.
    p = deviceIn({kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach});
    // The refusal is by return value, and the capture under way keeps its state and its sub-state.
    EXPECT_FALSE(p->startTransition(kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused));
    EXPECT_EQ("CapturingForVM[Detach]", stateOf(p));
}

TEST_F(HostUSBDeviceTest, StateNamesAndCanonicalStates)
{
    struct Row
    {
        Triple t;
        const char *pszName;
        // What clients see instead of the internal state. A transition is reported by its goal or
        // by its holder: capturing for a machine reads Captured, capturing for the proxy reads
        // Held. PhysDetached reads Unavailable, the same as a device used by the host.
        USBDeviceState enmCanonical;
    };
    const Row aRows[] = {
        {{kHostUSBDeviceState_Unsupported}, "Unsupported", USBDeviceState_NotSupported},
        {{kHostUSBDeviceState_UsedByHost}, "UsedByHost", USBDeviceState_Unavailable},
        {{kHostUSBDeviceState_Capturable}, "Capturable", USBDeviceState_Busy},
        {{kHostUSBDeviceState_Unused}, "Unused", USBDeviceState_Available},
        {{kHostUSBDeviceState_HeldByProxy}, "HeldByProxy", USBDeviceState_Held},
        {{kHostUSBDeviceState_UsedByVM}, "UsedByVM", USBDeviceState_Captured},
        {{kHostUSBDeviceState_PhysDetached}, "PhysDetached", USBDeviceState_Unavailable},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kDetach}, "CapturingForVM[Detach]", USBDeviceState_Captured},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_HeldByProxy, kAttach}, "CapturingForProxy[Attach]", USBDeviceState_Held},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kDetach}, "ReleasingToHost[Detach]", USBDeviceState_Held},
        {{kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM}, "AttachingToVM", USBDeviceState_Captured},
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_Unused}, "DetachingFromVM>Host", USBDeviceState_Captured},
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_HeldByProxy}, "DetatchingFromVM>Proxy", USBDeviceState_Captured},
        {{kHostUSBDeviceState_PhysDetachingFromVM, kHostUSBDeviceState_PhysDetached}, "PhysDetachingFromVM", USBDeviceState_Captured},
    };
    for (const Row &row : aRows)
    {
        ComObjPtr<HostUSBDevice> p = deviceIn(row.t);
        EXPECT_EQ(row.pszName, stateOf(p));
        USBDeviceState enmState = USBDeviceState_NotSupported;
        // The status matters most for the first row, whose expected value equals the one enmState
        // starts with.
        EXPECT_EQ(S_OK, p->get_State(&enmState));
        EXPECT_EQ(row.enmCanonical, enmState) << row.pszName;
    }
    // The release that follows a machine's detach reads Held: its previous state became HeldByProxy.
    ComObjPtr<HostUSBDevice> p = deviceIn({kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_Unused});
    // The detach itself reads Captured, as the table shows. This step takes the device to
    // ReleasingToHost, where the answer for clients changes.
    p->advanceTransition(false);
    EXPECT_EQ(USBDeviceState_Held, p->canonicalState());
    // Names of requests outside the transitions.
    const std::pair<Triple, const char *> aOdd[] = {
        {{kHostUSBDeviceState_Unused, kHostUSBDeviceState_Invalid, kDetach}, "Unused[bad]"},
        {{kHostUSBDeviceState_Unused, kHostUSBDeviceState_UsedByVM}, "Unused{bad}"},
        {{kHostUSBDeviceState_Capturing, kHostUSBDeviceState_Unused}, "Capturing{bad}"},
        {{kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_UsedByVM, kAttach}, "ReleasingToHost{bad}[Attach]"},
        {{kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_Invalid, static_cast<HostUSBDeviceSubState>(7)}, "AttachingToVM{bad}[bad]"},
        {{kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_UsedByVM}, "DetachingFromVM{bad}"},
        {{static_cast<HostUSBDeviceState>(8)}, "BadState"},
    };
    // The name function is called directly, since a device can't be brought into these states.
    // Braces mark a pending state that does not fit and square brackets a sub-state that does not
    // fit, and both can appear, as in "AttachingToVM{bad}[bad]". An unknown state gives "BadState"
    // in place of the whole name.
    for (const auto &[t, pszName] : aOdd)
        EXPECT_STREQ(pszName, HostUSBDevice::stateNameOf(t.enmState, t.enmPending, t.enmSub));
}

TEST_F(HostUSBDeviceTest, InitNamesAndWhatClientsRead)
{
    // The two library states that init refuses. The object exists all the same, so the getter
    // below must fail on it rather than answer from a device that was not set up.
    for (USBDEVICESTATE enmRefused : {USBDEVICESTATE_INVALID, USBDEVICESTATE_USED_BY_GUEST})
    {
        HRESULT hrc = S_OK;
        ComObjPtr<HostUSBDevice> p = newDevice(Rec{enmRefused}, &hrc);
        EXPECT_EQ(E_FAIL, hrc);
        USHORT u = 0;
        EXPECT_TRUE(FAILED(p->get_VendorId(&u)));
    }
    struct NameRow
    {
        const char *pszManufacturer;
        const char *pszProduct;
        const char *pszName;
    };
    // The name joins manufacturer and product with a space. A part that is null or empty is left
    // out together with the space, and when both are missing the name is "<unknown>".
    for (const NameRow &row : {NameRow{"Maker", "Stick", "Maker Stick"}, NameRow{"", "Stick", "Stick"},
                               NameRow{"Maker", nullptr, "Maker"}, NameRow{nullptr, "", "<unknown>"}})
    {
        Rec r;
        r.pszManufacturer = row.pszManufacturer;
        r.pszProduct = row.pszProduct;
        // The device is a temporary that lives until the end of this statement, so its name is
        // copied into a string for the comparison.
        EXPECT_EQ(row.pszName, std::string(newDevice(r)->getName().c_str()));
    }

    struct SpeedRow
    {
        USBDEVICESPEED enmSpeed;
        USHORT uPortVersion;
    };
    // The port version follows the speed: high speed gives 2 and full speed 1. An unknown speed
    // gives 3, the same number as the device's own version.
    for (const SpeedRow &row : {SpeedRow{USBDEVICESPEED_HIGH, 2}, SpeedRow{USBDEVICESPEED_FULL, 1},
                                SpeedRow{USBDEVICESPEED_UNKNOWN, 3}})
    {
        Rec r;
        r.enmSpeed = row.enmSpeed;
        // Lets the check further down see how a missing text reaches a client: as an empty string
        // with S_OK, not as a failure.
        r.pszManufacturer = nullptr;
        ComObjPtr<HostUSBDevice> p = newDevice(r);
        USHORT u = 0;
        EXPECT_EQ(S_OK, p->get_PortVersion(&u));
        EXPECT_EQ(row.uPortVersion, u);
        EXPECT_EQ(S_OK, p->get_Version(&u));
        // The same for each speed, since it comes from bcdUSB 0x0300 and not from the connection.
        EXPECT_EQ(3, u);
        EXPECT_EQ(S_OK, p->get_Port(&u));
        // The variable still holds 3 from the call before, so the 0 was written by this one,
        // although bPort in the record is 1.
        EXPECT_EQ(0, u);
        // Starts as TRUE so that a call that writes nothing is noticed.
        BOOL fRemote = TRUE;
        EXPECT_EQ(S_OK, p->get_Remote(&fRemote));
        EXPECT_FALSE(fRemote);
        com::Bstr bstr;
        EXPECT_EQ(S_OK, p->get_Manufacturer(bstr.asOutParam()));
        EXPECT_TRUE(bstr.isEmpty());
        EXPECT_EQ(E_POINTER, p->get_Address(nullptr));
    }
}

// Works on bare records without a device or a release log, so it needs no fixture.
TEST(HostUSBDeviceCompareTest, StrictAndLoose)
{
    struct Row
    {
        const char *pszWhat;
        Rec b;
        // Signs are given with the default record on the left: -1 means that it sorts before the
        // changed one.
        int iStrict; // the sign
        int iLoose;
    };
    Rec const a;
    // Applies one change to a default record, so a row differs from the left-hand record in
    // nothing but what its lambda sets.
    auto const fnWith = [](auto fnChange) {
        Rec r;
        fnChange(r);
        return r;
    };
    // Strict order looks at the address too, so "sim/1-1/0" sorts before "sim/1-1/9", while the
    // loose order calls the two equal. A different port, 1 against 2, separates the records in
    // both orders.
    const Row aRows[] = {
        {"same", a, 0, 0},
        {"address only", fnWith([](Rec &r) { r.pszAddress = "sim/1-1/9"; }), -1, 0},
        {"hash, no strings", fnWith([](Rec &r) {
             // 7 against 3 gives 1 in the strict order. The loose order accepts the different hash
             // because this record has no strings; with the strings in place, as in the next row,
             // 7 against 9 gives -1 in both.
             r.u64Hash = 3;
             r.pszManufacturer = r.pszProduct = r.pszSerial = nullptr;
         }), 1, 0},
        {"hash with strings", fnWith([](Rec &r) { r.u64Hash = 9; }), -1, -1},
        {"port", fnWith([](Rec &r) { r.bPort = 2; }), -1, -1},
    };
    // The table holds signs, so the result is reduced to one and its size does not matter.
    auto const fnSign = [](int i) { return i < 0 ? -1 : i > 0 ? 1 : 0; };
    // One left-hand record serves all rows, because comparing neither changes nor frees it. It is
    // released after the loop.
    USBDEVICERECORD *pA = newRecord(a);
    for (const Row &row : aRows)
    {
        USBDEVICERECORD *pB = newRecord(row.b);
        // The last argument selects the order: false is strict, true is loose. These are EXPECT
        // checks, so a mismatch still reaches the call that frees the record.
        EXPECT_EQ(row.iStrict, fnSign(HostUSBDevice::compareDeviceRecords(pA, pB, false))) << row.pszWhat;
        EXPECT_EQ(row.iLoose, fnSign(HostUSBDevice::compareDeviceRecords(pA, pB, true))) << row.pszWhat;
        USBLibFreeDevice(pB);
    }
    USBLibFreeDevice(pA);
}

} // namespace hostusbdevicetest

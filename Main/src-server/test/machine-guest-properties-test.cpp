// Guest properties: the machine's own copy changed through a write-locked session, the
// notification patterns, and a fake session playing the VM process that pulls the copy,
// pushes changes and stops, after which the file keeps no TRANSIENT or TRANSRESET property.
#include "file-text.h"
#include "registered-machine-fixture.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using Change = std::tuple<std::string, std::string, std::string>; // name, value, flags

// One index of the four parallel arrays, with the texts copied out so that a record outlives the
// arrays it came from.
struct Property
{
    std::string name, value, flags;
    LONG64 timestamp;
    // Kept separately because the flags text is empty both for a null and for an empty string, and
    // a pull has to give null for a property without flags.
    bool fNullFlags;
};

/** The four arrays of an enumeration or a pull as records. */
template <class Fn>
HRESULT collect(std::vector<Property> &rProps, Fn fn)
{
    com::SafeArray<BSTR> names, values, flags;
    com::SafeArray<LONG64> timestamps;
    HRESULT const hrc = fn(names.outParam(), values.outParam(), timestamps.outParam(), flags.outParam());
    // Emptied after a failed call too, so a caller can't take the records of an earlier
    // enumeration for the new answer.
    rProps.clear();
    // The names set the count and the other three arrays are read at the same index, so the call
    // has to fill all four to the same length.
    for (size_t i = 0; i < names.size(); i++)
        rProps.push_back(Property{str(com::Bstr(names[i])), str(com::Bstr(values[i])), str(com::Bstr(flags[i])),
                                  timestamps[i], flags[i] == nullptr});
    return hrc;
}

// Keeps the order of the records, so comparing the result checks the order of the properties along
// with their names.
std::vector<std::string> namesOf(const std::vector<Property> &props)
{
    std::vector<std::string> names;
    for (const Property &rProp : props)
        names.push_back(rProp.name);
    return names;
}

// Every test starts with the machine "Props" write-locked by a fake session. Changes go in through
// m_pSM as a client or through m_pControl as the VM process, announcements gather in m_changes,
// and the file and m_pMachine show what was saved.
class GuestPropertyTest : public RegisteredMachineTest
{
protected:
    void SetUp() override
    {
        RegisteredMachineTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(registerNewMachine("Props"));

        m_pListener = TestListener::create();
        m_pListener->m_fnOnEvent = [this](IEvent *pEvent) {
            ComPtr<IGuestPropertyChangedEvent> p;
            // An event without this interface is passed over and leaves no entry.
            if (FAILED(pEvent->QueryInterface(IID_IGuestPropertyChangedEvent, (void **)p.asOutParam())))
                return;
            com::Bstr bstrName, bstrValue, bstrFlags;
            p->get_Name(bstrName.asOutParam());
            p->get_Value(bstrValue.asOutParam());
            p->get_Flags(bstrFlags.asOutParam());
            // Taken after the getters, so the lock is held just for the append and not during
            // calls into the event object.
            std::lock_guard guard(m_eventLock);
            m_changes.emplace_back(str(bstrName), str(bstrValue), str(bstrFlags));
        };
        ComPtr<IEventSource> pSource;
        ASSERT_EQ(m_pRoot->get_EventSource(pSource.asOutParam()), S_OK);
        // TRUE makes the listener active, so the source calls it. It is registered before the
        // machine is locked and changed, so the first change is already heard.
        ASSERT_EQ(pSource->RegisterListener(m_pListener, TestArray({QuilEventType_OnGuestPropertyChanged}), TRUE),
                  S_OK);

        // Has to come before the next step, which asks the session machine for its control
        // interface.
        ASSERT_NO_FATAL_FAILURE(lockWrite(m_pMachine));
        // The result is not looked at here because a failure leaves m_pControl null, which the
        // assertion catches.
        m_pSM->QueryInterface(IID_IInternalMachineControl, (void **)m_pControl.asOutParam());
        ASSERT_TRUE(m_pControl);
    }
    void TearDown() override
    {
        // This is one more reference to the session machine, so it goes before the base class
        // takes down the session and the machine.
        m_pControl.setNull();
        RegisteredMachineTest::TearDown();
    }

    /** A null text stays null (Bstr::raw() never is). */
    static BSTR rawOrNull(const com::Bstr &bstr, const char *psz) { return psz ? bstr.raw() : nullptr; }
    // The two Bstr locals keep the raw pointers valid during the call. Null flags leave the old
    // flags in place, and an empty value deletes the property.
    HRESULT set(IMachine *p, const char *pszName, const char *pszValue, const char *pszFlags)
    {
        com::Bstr const bstrValue(pszValue), bstrFlags(pszFlags);
        return p->SetGuestProperty(com::Bstr(pszName).raw(), rawOrNull(bstrValue, pszValue),
                                   rawOrNull(bstrFlags, pszFlags));
    }
    // Works like set(), but as the VM process: the caller supplies the timestamp, and a null value
    // deletes while an empty one is stored.
    HRESULT push(const char *pszName, const char *pszValue, LONG64 iTimestamp, const char *pszFlags)
    {
        com::Bstr const bstrValue(pszValue), bstrFlags(pszFlags);
        return m_pControl->PushGuestProperty(com::Bstr(pszName).raw(), rawOrNull(bstrValue, pszValue), iTimestamp,
                                             rawOrNull(bstrFlags, pszFlags));
    }
    // An empty pattern text selects every property.
    HRESULT enumerate(IMachine *p, const char *pszPatterns, std::vector<Property> &rProps)
    {
        return collect(rProps, [&](SAFEARRAY **a, SAFEARRAY **b, SAFEARRAY **c, SAFEARRAY **d) {
            return p->EnumerateGuestProperties(com::Bstr(pszPatterns).raw(), a, b, c, d);
        });
    }
    /** Waits for n announcements and gives them. */
    std::vector<Change> changes(size_t n)
    {
        // Waits at most 500 times 10 ms, about five seconds. After that it gives what has arrived,
        // so a missing announcement shows as a failed comparison and not as a hang.
        for (int i = 0; i < 500; i++)
        {
            {
                // The inner scope releases the lock before the sleep; held across it, the callback
                // could not add the change being waited for.
                std::lock_guard guard(m_eventLock);
                if (m_changes.size() >= n)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // no further one slips in
        std::lock_guard guard(m_eventLock);
        // This is the full list since SetUp, not the last n entries, so n has to count the earlier
        // changes of the test as well.
        return m_changes;
    }
    std::string fileText() { return readText(m_settings); }
    MachineState state()
    {
        // Starts at Null so that a failed get_State can't pass for the expected state.
        MachineState enmState = MachineState_Null;
        m_pMachine->get_State(&enmState);
        return enmState;
    }

    ComPtr<IInternalMachineControl> m_pControl;
    ComPtr<TestListener> m_pListener;
    // Guards m_changes, which the listener's callback fills while the test waits and reads.
    std::mutex m_eventLock;
    std::vector<Change> m_changes;
};

TEST_F(GuestPropertyTest, TheCopyChangedThroughTheSession)
{
    IMachine *pSM = m_pSM;
    ASSERT_EQ(pSM->put_GuestPropertyNotificationPatterns(com::Bstr("/Quillstone/GuestInfo/*|Foo?").raw()), S_OK);
    EXPECT_EQ(set(pSM, "/Quillstone/GuestInfo/OS/Product", "Linux", "TRANSIENT"), S_OK) << lastErrorText();
    EXPECT_EQ(set(pSM, "Foo1", "a", nullptr), S_OK);
    EXPECT_EQ(set(pSM, "Foo12", "b", ""), S_OK); // stored, not announced
    // The flag name is accepted in lower case and comes back as RDONLYHOST below.
    EXPECT_EQ(set(pSM, "Locked", "x", "rdonlyhost"), S_OK);
    // Without flags the old ones stay; the change moves the property to the end.
    EXPECT_EQ(set(pSM, "/Quillstone/GuestInfo/OS/Product", "Linux 2", nullptr), S_OK);
    // Deleting an absent property changes nothing and is announced all the same.
    EXPECT_EQ(set(pSM, "/Quillstone/GuestInfo/None", "", nullptr), S_OK);
    // The session was asked first: no VM runs there, so the copy answered.
    auto const calls = m_pSession->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "AccessGuestProperty"), calls.end());

    std::vector<Property> props;
    ASSERT_EQ(enumerate(pSM, "", props), S_OK);
    // The product was set first but stands last, because changing it moved it behind Locked. Its
    // flags are still TRANSIENT, as the second call gave none.
    EXPECT_EQ(namesOf(props),
              (std::vector<std::string>{"Foo1", "Foo12", "Locked", "/Quillstone/GuestInfo/OS/Product"}));
    EXPECT_EQ(props[3].value, "Linux 2");
    EXPECT_EQ(props[3].flags, "TRANSIENT");
    EXPECT_EQ(props[2].flags, "RDONLYHOST");
    EXPECT_EQ(props[0].flags, "");
    EXPECT_GT(props[3].timestamp, props[0].timestamp);
    // The question mark stands for the "e" of Locked. Foo12 is included this time because the
    // pattern here is Foo* and not Foo?.
    ASSERT_EQ(enumerate(pSM, "Foo*|Lock?d", props), S_OK);
    EXPECT_EQ(namesOf(props), (std::vector<std::string>{"Foo1", "Foo12", "Locked"}));

    com::Bstr bstrValue, bstrFlags;
    LONG64 iTimestamp = 0;
    ASSERT_EQ(pSM->GetGuestProperty(com::Bstr("/Quillstone/GuestInfo/OS/Product").raw(), bstrValue.asOutParam(),
                                    &iTimestamp, bstrFlags.asOutParam()),
              S_OK);
    EXPECT_EQ(str(bstrValue), "Linux 2");
    EXPECT_EQ(str(bstrFlags), "TRANSIENT");
    EXPECT_GT(iTimestamp, 0);
    // An absent name answers empty.
    ASSERT_EQ(pSM->GetGuestProperty(com::Bstr("Nothing").raw(), bstrValue.asOutParam(), &iTimestamp,
                                    bstrFlags.asOutParam()),
              S_OK);
    // The variables still held the answer for the product, so empty texts and a zero timestamp
    // show that the getter overwrote them.
    EXPECT_TRUE(str(bstrValue).empty());
    EXPECT_EQ(iTimestamp, 0);
    EXPECT_TRUE(str(bstrFlags).empty());

    // Four of the six calls match the patterns. The third entry has empty flags although the
    // stored ones are TRANSIENT: the announcement carries the flags given in the call, not those
    // the property has.
    EXPECT_EQ(changes(4), (std::vector<Change>{{"/Quillstone/GuestInfo/OS/Product", "Linux", "TRANSIENT"},
                                               {"Foo1", "a", ""},
                                               {"/Quillstone/GuestInfo/OS/Product", "Linux 2", ""},
                                               {"/Quillstone/GuestInfo/None", "", ""}}));
}

TEST_F(GuestPropertyTest, Refusals)
{
    IMachine *pSM = m_pSM;
    // Setting the flag is allowed to the host; from here on the host can neither change nor delete
    // the property.
    ASSERT_EQ(set(pSM, "Locked", "x", "READONLY"), S_OK);
    struct
    {
        const char *pszName;
        std::wstring value; // UTF-16, so that ill-formed text can be given
        const char *pszFlags;
        HRESULT hrc;
        const char *pszText;
    } const aCases[] = {
        {"Locked", L"y", nullptr, E_ACCESSDENIED, "The property 'Locked' cannot be changed by the host"},
        {"Locked", L"", nullptr, E_ACCESSDENIED, "The property 'Locked' cannot be changed by the host"},
        {"New", L"1", "TRANSIENT READONLY", E_INVALIDARG, "Invalid flag values: 'TRANSIENT READONLY'"},
        {"", L"1", nullptr, E_INVALIDARG, "Argument aName is empty or NULL"},
        {"New", L"a\x01z", nullptr, E_INVALIDARG, "Argument aValue is invalid (must be text a settings file can hold)"},
        {"New", std::wstring(1, wchar_t(0xD800)), nullptr, E_INVALIDARG,
         "Argument aValue is invalid (must be text a settings file can hold)"},
        {"New\x1b", L"1", nullptr, E_INVALIDARG, "Argument aName is invalid (must be text a settings file can hold)"},
    };
    for (const auto &c : aCases)
    {
        // Narrows each wchar_t to one UTF-16 unit whatever its size on the platform. The lone
        // 0xD800, half of a surrogate pair, arrives unchanged.
        std::u16string const u16(c.value.begin(), c.value.end());
        com::Bstr const bstrValue(reinterpret_cast<const OLECHAR *>(u16.c_str()));
        com::Bstr const bstrFlags(c.pszFlags);
        // Calls the interface directly because set() takes char text, which has no way to carry
        // the lone surrogate.
        EXPECT_EQ(pSM->SetGuestProperty(com::Bstr(c.pszName).raw(), bstrValue.raw(), rawOrNull(bstrFlags, c.pszFlags)),
                  c.hrc)
            << c.pszName;
        EXPECT_EQ(lastErrorText(), c.pszText);
    }
    EXPECT_EQ(pSM->put_GuestPropertyNotificationPatterns(com::Bstr("a\x02*").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aPatterns is invalid (must be text a settings file can hold)");
    std::vector<Property> props;
    ASSERT_EQ(enumerate(pSM, "", props), S_OK);
    // None of the refused calls left a trace: no property New was created and Locked kept its
    // value.
    EXPECT_EQ(namesOf(props), std::vector<std::string>{"Locked"});
    EXPECT_EQ(props[0].value, "x");

    // The plain object of a registered machine is read-only; reading works.
    ASSERT_EQ(m_pSession->UnlockMachine(), S_OK);
    m_pSession.setNull();
    // The message names PoweredOff, yet that state is not the obstacle: the same call works in
    // this state through the session machine.
    EXPECT_EQ(set(m_pMachine, "Other", "1", nullptr), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is PoweredOff)");
    EXPECT_EQ(m_pMachine->put_GuestPropertyNotificationPatterns(com::Bstr("x").raw()), QUIL_E_INVALID_VM_STATE);
    com::Bstr bstrValue;
    EXPECT_EQ(m_pMachine->GetGuestPropertyValue(com::Bstr("Locked").raw(), bstrValue.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrValue), ""); // the session's change was never saved
}

TEST_F(GuestPropertyTest, TheVMProcessPullsPushesAndStops)
{
    IMachine *pSM = m_pSM;
    ASSERT_EQ(set(pSM, "Keep", "1", nullptr), S_OK);
    ASSERT_EQ(set(pSM, "Gone", "x", "TRANSIENT, RDONLYGUEST"), S_OK);
    // Saved now so that Keep is in the file; its absence after the stop then proves that the VM
    // process's deletion was written.
    ASSERT_EQ(pSM->SaveSettings(), S_OK) << lastErrorText();
    ASSERT_NE(fileText().find("Keep"), std::string::npos);

    std::vector<Property> props;
    ASSERT_EQ(collect(props, [&](SAFEARRAY **a, SAFEARRAY **b, SAFEARRAY **c, SAFEARRAY **d) {
                  return m_pControl->PullGuestProperties(a, b, c, d);
              }),
              S_OK);
    ASSERT_EQ(namesOf(props), (std::vector<std::string>{"Keep", "Gone"}));
    EXPECT_TRUE(props[0].fNullFlags);
    EXPECT_EQ(props[1].flags, "TRANSIENT, RDONLYGUEST");

    ASSERT_EQ(m_pControl->UpdateState(MachineState_Starting), S_OK);
    // The lock and the Starting state don't allow a push yet; Running does.
    EXPECT_EQ(push("Early", "1", 1, nullptr), QUIL_E_INVALID_VM_STATE);
    ASSERT_EQ(m_pControl->UpdateState(MachineState_Running), S_OK);
    // TRANSRESET brings TRANSIENT with it: the property is stored as "TRANSIENT, TRANSRESET",
    // while the announcement checked below has the flag as pushed.
    EXPECT_EQ(push("Reset", "r", 1234, "TRANSRESET"), S_OK);
    EXPECT_EQ(push("Empty", "", 5, nullptr), S_OK); // an empty value is a value
    EXPECT_EQ(push("Keep", nullptr, 6, nullptr), S_OK); // a null one deletes
    // The two commas leave an empty flag name, which makes the whole list invalid, and the
    // property is not stored.
    EXPECT_EQ(push("Bad", "1", 7, "TRANSIENT,,"), E_INVALIDARG);
    EXPECT_EQ(push("Bad", "\x01", 7, nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aValue is invalid (must be text a settings file can hold)");
    ASSERT_EQ(enumerate(pSM, "", props), S_OK);
    // Keep is deleted, Early and Bad never came in, and the accepted pushes stand behind Gone in
    // the order they were made.
    ASSERT_EQ(namesOf(props), (std::vector<std::string>{"Gone", "Reset", "Empty"}));
    EXPECT_EQ(props[1].timestamp, 1234);
    EXPECT_EQ(props[1].flags, "TRANSIENT, TRANSRESET");
    EXPECT_EQ(props[2].value, "");
    EXPECT_EQ(props[2].timestamp, 5);

    ASSERT_EQ(m_pControl->UpdateState(MachineState_PoweredOff), S_OK);
    EXPECT_EQ(state(), MachineState_PoweredOff);
    std::string const text = fileText();
    EXPECT_EQ(text.find("Gone"), std::string::npos) << text;
    EXPECT_EQ(text.find("Reset"), std::string::npos);
    EXPECT_EQ(text.find("Keep"), std::string::npos);
    EXPECT_NE(text.find("Empty"), std::string::npos);
    // Memory keeps what the file leaves out, also on the plain machine after the save.
    ASSERT_EQ(enumerate(m_pMachine, "", props), S_OK);
    EXPECT_EQ(namesOf(props), (std::vector<std::string>{"Gone", "Reset", "Empty"}));

    // No patterns were set, so every change is announced: Keep, Gone, Reset, Empty and the
    // deletion of Keep make five.
    auto const announced = changes(5);
    ASSERT_GE(announced.size(), 5u);
    // The refused pushes of Bad came after the deletion of Keep, so an announcement for one of
    // them would show up among these last three.
    EXPECT_EQ(std::vector<Change>(announced.end() - 3, announced.end()),
              (std::vector<Change>{{"Reset", "r", "TRANSRESET"}, {"Empty", "", ""}, {"Keep", "", ""}}));
}

TEST_F(GuestPropertyTest, AnotherAnswerOfTheSessionIsPassedOn)
{
    // A VM that answers for itself (here: with a failure) is not overruled by the copy.
    IMachine *pSM = m_pSM;
    // Set while the session still answers that no VM runs there, so the value reaches the copy and
    // can be saved.
    ASSERT_EQ(set(pSM, "Kept", "1", nullptr), S_OK);
    ASSERT_EQ(pSM->SaveSettings(), S_OK) << lastErrorText();
    // Enumerating asks the session through a call of its own, so both calls have to fail for all
    // three requests below to meet the error.
    m_pSession->failCall("AccessGuestProperty", QUIL_E_VM_ERROR);
    m_pSession->failCall("EnumerateGuestProperties", QUIL_E_VM_ERROR);
    EXPECT_EQ(set(pSM, "Kept", "2", nullptr), QUIL_E_VM_ERROR);
    com::Bstr bstrValue;
    EXPECT_EQ(pSM->GetGuestPropertyValue(com::Bstr("Kept").raw(), bstrValue.asOutParam()), QUIL_E_VM_ERROR);
    std::vector<Property> props;
    EXPECT_EQ(enumerate(pSM, "", props), QUIL_E_VM_ERROR);
    // The copy is unchanged and nothing was announced but the first change.
    ASSERT_EQ(m_pSession->UnlockMachine(), S_OK);
    m_pSession.setNull();
    EXPECT_EQ(m_pMachine->GetGuestPropertyValue(com::Bstr("Kept").raw(), bstrValue.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrValue), "1");
    EXPECT_EQ(changes(1), (std::vector<Change>{{"Kept", "1", ""}}));
}

TEST_F(GuestPropertyTest, AServerEndingUnderARunningMachineDropsTheTransientOnes)
{
    // The session stays locked and the machine Running up to the end; neither a stop nor a save is
    // requested.
    ASSERT_EQ(m_pControl->UpdateState(MachineState_Running), S_OK);
    ASSERT_EQ(push("Lasting", "1", 1, nullptr), S_OK);
    ASSERT_EQ(push("Fleeting", "2", 2, "TRANSIENT"), S_OK);
    // The fixture's references to the machine go before the root is closed, so closing finds none
    // of them still in use.
    m_pControl.setNull();
    m_pSM.setNull();
    m_pMachine.setNull();
    closeRoot();
    std::string const text = fileText();
    // The closing root itself wrote the file: it marks the machine aborted, keeps Lasting and
    // leaves out the TRANSIENT property, as an ordinary stop does.
    EXPECT_NE(text.find("aborted=\"true\""), std::string::npos) << text;
    EXPECT_NE(text.find("Lasting"), std::string::npos);
    EXPECT_EQ(text.find("Fleeting"), std::string::npos);
}

} // namespace

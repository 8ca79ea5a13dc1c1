// Guest properties and logs through the server program: a client changes the copy through a
// write-locked fake session, hears the changes on a passive listener, plays the VM process
// through the session machine's control interface, and reads a log in chunks.
#include "server-fixture.h"
#include "event-test-support.h"
#include "fake-session.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// Goes from UTF-16 through Utf8Str to a std::string that owns its bytes, so results can be joined
// and compared after both temporaries are gone.
std::string text(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}

// Each test starts with the machine "Gp" registered and not locked. ReadLog works on that plain
// object, while changing guest properties needs a write-locked session, which the second test sets
// up itself.
class GuestPropertyProcessTest : public ServerTest<>
{
protected:
    void SetUp() override
    {
        // The steps build on each other, and an ASSERT that fails inside a helper returns from
        // that helper alone. The wrapper stops SetUp as well, so no step runs on top of a failed
        // one.
        ASSERT_NO_FATAL_FAILURE(registerServer());
        ASSERT_NO_FATAL_FAILURE(connectRoot());
        ASSERT_NO_FATAL_FAILURE(registerNewMachine("Gp"));
    }
};

TEST_F(GuestPropertyProcessTest, ReadLogInChunks)
{
    fs::create_directories(m_settings.parent_path() / "Logs");
    std::string const content(100000, 'q');
    // The temporary stream is closed at the end of this statement, so all 100000 bytes are in the
    // file before the first ReadLog opens it.
    std::ofstream(m_settings.parent_path() / "Logs" / "Quil.log", std::ios::binary) << content;
    size_t cbTotal = 0;
    std::vector<size_t> sizes;
    for (;;)
    {
        com::SafeArray<BYTE> data;
        ASSERT_EQ(S_OK, m_pMachine->ReadLog(0, static_cast<LONG64>(cbTotal), 100000, data.outParam()))
            << lastErrorText();
        sizes.push_back(data.size());
        // The next offset advances by what arrived, not by the 100000 asked for, since a single
        // answer holds less than that.
        cbTotal += data.size();
        // An empty chunk marks the end of the log. The bound ends the loop after eleven chunks if
        // no empty one comes, and the comparison below then fails instead of the test hanging.
        if (!data.size() || sizes.size() > 10)
            break;
    }
    // One answer is capped at 32768 bytes: three full chunks make 98304, the fourth brings the
    // remaining 1696, and the read at offset 100000 succeeds with nothing.
    EXPECT_EQ((std::vector<size_t>{32768, 32768, 32768, 1696, 0}), sizes);

    com::SafeArray<BYTE> data;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pMachine->ReadLog(2, 0, 10, data.outParam()));
    // rfind with start position 0 finds the text at the very beginning or not at all, so this is a
    // prefix check; what follows the opening quote is not compared.
    EXPECT_EQ(0u, lastErrorText().rfind("Could not open log file '", 0)) << lastErrorText();
    EXPECT_EQ(0u, data.size());
    EXPECT_EQ(E_INVALIDARG, m_pMachine->ReadLog(0, 0, -1, data.outParam()));
    EXPECT_EQ("The size argument (-1) is negative", lastErrorText());
}

TEST_F(GuestPropertyProcessTest, TheSessionChangesTheCopyAndTheVMProcessPushes)
{
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, m_pMachine->get_Id(bstrId.asOutParam()));
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    ComPtr<IEventListener> pPassive;
    ASSERT_EQ(S_OK, pSource->CreateListener(pPassive.asOutParam()));
    // FALSE registers the listener as passive: events wait at the source until GetEvent fetches
    // them, so this test needs no callback and no lock.
    ASSERT_EQ(S_OK, pSource->RegisterListener(pPassive, TestArray({QuilEventType_OnGuestPropertyChanged}), FALSE));
    // Fetches one event and gives it as "name=value/flags", or the empty text when none arrives
    // within cMillies. A change without flags still ends in a slash, so it can't be mistaken for a
    // timeout.
    auto nextChange = [&](LONG cMillies) {
        ComPtr<IEvent> pEvent;
        std::string strChange;
        if (SUCCEEDED(pSource->GetEvent(pPassive, cMillies, pEvent.asOutParam())) && pEvent)
        {
            ComPtr<IGuestPropertyChangedEvent> p;
            pEvent->QueryInterface(IID_IGuestPropertyChangedEvent, reinterpret_cast<void **>(p.asOutParam()));
            com::Bstr bstrMachine, bstrName, bstrValue, bstrFlags;
            p->get_MachineId(bstrMachine.asOutParam());
            p->get_Name(bstrName.asOutParam());
            p->get_Value(bstrValue.asOutParam());
            p->get_Flags(bstrFlags.asOutParam());
            EXPECT_EQ(text(bstrId), text(bstrMachine));
            strChange = text(bstrName) + "=" + text(bstrValue) + "/" + text(bstrFlags);
            // A passive listener has to report each fetched event as handled, which a callback
            // listener does by returning.
            pSource->EventProcessed(pPassive, pEvent);
        }
        return strChange;
    };

    ComPtr<FakeSession> pSession = FakeSession::create();
    // The lock gives the fake session a session machine of its own. Changes go through that one
    // (pSM), while m_pMachine stays the plain object, used again at the end to see what arrived
    // there.
    ASSERT_EQ(S_OK, m_pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    ComPtr<IMachine> pSM;
    ASSERT_EQ(S_OK, pSession->get_Machine(pSM.asOutParam()));
    ComPtr<IInternalMachineControl> pControl;
    ASSERT_EQ(S_OK, pSM->QueryInterface(IID_IInternalMachineControl, reinterpret_cast<void **>(pControl.asOutParam())));

    // The bar separates patterns, the star stands for any run of characters and the question mark
    // for exactly one. Foo1 therefore passes, and Foo12, Plain and Host are stored without an
    // announcement.
    ASSERT_EQ(S_OK, pSM->put_GuestPropertyNotificationPatterns(com::Bstr("/Quillstone/GuestInfo/*|Foo?").raw()));
    EXPECT_EQ(S_OK, pSM->SetGuestProperty(com::Bstr("Foo1").raw(), com::Bstr("a").raw(), com::Bstr("TRANSIENT").raw()))
        << lastErrorText();
    EXPECT_EQ(S_OK, pSM->SetGuestProperty(com::Bstr("Foo12").raw(), com::Bstr("b").raw(), nullptr));
    EXPECT_EQ(S_OK, pSM->SetGuestProperty(com::Bstr("Plain").raw(), com::Bstr("c").raw(), nullptr));
    // Creating a property that is read-only for the host is allowed; the flag takes effect from
    // the next change on, which is refused.
    EXPECT_EQ(S_OK, pSM->SetGuestProperty(com::Bstr("Host").raw(), com::Bstr("d").raw(), com::Bstr("RDONLYHOST").raw()));
    EXPECT_EQ(E_ACCESSDENIED, pSM->SetGuestPropertyValue(com::Bstr("Host").raw(), com::Bstr("e").raw()));
    EXPECT_EQ("The property 'Host' cannot be changed by the host", lastErrorText());
    EXPECT_EQ(E_INVALIDARG, pSM->SetGuestPropertyValue(com::Bstr("Plain").raw(), com::Bstr("a\x01").raw()));
    EXPECT_EQ("Argument aValue is invalid (must be text a settings file can hold)", lastErrorText());
    EXPECT_EQ("Foo1=a/TRANSIENT", nextChange(10000));

    // The VM process pulls the copy: a property without flags has null flags.
    {
        com::SafeArray<BSTR> names, values, flags;
        com::SafeArray<LONG64> timestamps;
        ASSERT_EQ(S_OK, pControl->PullGuestProperties(names.outParam(), values.outParam(), timestamps.outParam(),
                                                      flags.outParam()));
        // Foo1, Foo12, Plain and Host come in the order they were set, which makes index 2 the one
        // without flags. The two refused changes have neither added nor moved anything.
        ASSERT_EQ(4u, names.size());
        EXPECT_EQ("Foo1", text(com::Bstr(names[0])));
        EXPECT_EQ("TRANSIENT", text(com::Bstr(flags[0])));
        EXPECT_EQ("Plain", text(com::Bstr(names[2])));
        EXPECT_EQ(nullptr, flags[2]);
        EXPECT_GT(timestamps[2], 0);
    }

    // Starting is not enough for a push: the same call is refused here and accepted once the state
    // is Running.
    ASSERT_EQ(S_OK, pControl->UpdateState(MachineState_Starting));
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE,
              pControl->PushGuestProperty(com::Bstr("/Quillstone/GuestInfo/Net").raw(), com::Bstr("up").raw(), 7, nullptr));
    ASSERT_EQ(S_OK, pControl->UpdateState(MachineState_Running));
    EXPECT_EQ(S_OK, pControl->PushGuestProperty(com::Bstr("/Quillstone/GuestInfo/Net").raw(), com::Bstr("up").raw(),
                                                1234, com::Bstr("TRANSRESET").raw()));
    EXPECT_EQ(S_OK, pControl->PushGuestProperty(com::Bstr("Pushed").raw(), com::Bstr("p").raw(), 1235, nullptr));
    EXPECT_EQ("/Quillstone/GuestInfo/Net=up/TRANSRESET", nextChange(10000));
    // Silence can only be shown by waiting, so the wait is short. It also proves that nothing was
    // left in the queue from the earlier properties that match no pattern.
    EXPECT_EQ("", nextChange(300)); // "Pushed" passes no pattern

    // Powering off writes the settings file by itself; the test never calls SaveSettings.
    ASSERT_EQ(S_OK, pControl->UpdateState(MachineState_PoweredOff));
    std::string const strFile = readFile(m_settings);
    // The name is searched with its attribute and quotes because the bare text Foo1 also begins
    // Foo12, which the file keeps.
    EXPECT_EQ(std::string::npos, strFile.find("name=\"Foo1\"")) << strFile;
    EXPECT_EQ(std::string::npos, strFile.find("GuestInfo/Net"));
    EXPECT_NE(std::string::npos, strFile.find("Pushed"));
    EXPECT_NE(std::string::npos, strFile.find("Foo12"));
    // Memory keeps the transient ones.
    LONG64 iTimestamp = 0;
    // Read through the plain object, this shows that the save handed over the property and the
    // timestamp 1234 given by the push, although the file lacks both.
    ASSERT_EQ(S_OK, m_pMachine->GetGuestPropertyTimestamp(com::Bstr("/Quillstone/GuestInfo/Net").raw(), &iTimestamp));
    EXPECT_EQ(1234, iTimestamp);

    EXPECT_EQ(S_OK, pSession->UnlockMachine()) << lastErrorText();
    pSource->UnregisterListener(pPassive);
}

} // namespace

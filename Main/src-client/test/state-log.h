// The machine states an active listener hears, from the console's StateChanged events or the
// server's MachineStateChanged events, with waits for the next one.
#pragma once

#include "event-test-support.h"
#include "wait-guard.h"

#include <QuilAPI.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class StateLog
{
public:
    /** Listens on pSource to events of enmType; what was heard before is forgotten. */
    void attach(IEventSource *pSource, QuilEventType enmType = QuilEventType_OnStateChanged)
    {
        {
            std::lock_guard<std::mutex> guard(m_pHeard->lock);
            m_pHeard->states.clear();
        }
        m_pSource = pSource;
        m_pListener = TestListener::create();
        // The listener owns what it fills: an event being delivered while the log is detached
        // or destroyed still writes to live memory.
        m_pListener->m_fnOnEvent = [pHeard = m_pHeard](IEvent *pEvent) {
            MachineState enmState = MachineState_Null;
            ComPtr<IStateChangedEvent> pConsoleState;
            ComPtr<IMachineStateChangedEvent> pMachineState;
            pEvent->QueryInterface(comIIDOf<IStateChangedEvent>(), reinterpret_cast<void **>(pConsoleState.asOutParam()));
            pEvent->QueryInterface(comIIDOf<IMachineStateChangedEvent>(),
                                   reinterpret_cast<void **>(pMachineState.asOutParam()));
            if (pConsoleState)
                pConsoleState->get_State(&enmState);
            else if (pMachineState)
                pMachineState->get_State(&enmState);
            std::lock_guard<std::mutex> guard(pHeard->lock);
            pHeard->states.push_back(enmState);
            pHeard->changed.notify_all();
        };
        EXPECT_EQ(S_OK, pSource->RegisterListener(m_pListener, TestArray({enmType}), TRUE));
    }
    ~StateLog() { detach(); }
    void detach()
    {
        if (m_pSource)
            m_pSource->UnregisterListener(m_pListener);
        m_pSource.setNull();
    }
    std::vector<MachineState> states()
    {
        std::lock_guard<std::mutex> guard(m_pHeard->lock);
        return m_pHeard->states;
    }
    /** Waits until the last state heard is enmState. */
    bool waitFor(MachineState enmState, std::chrono::milliseconds wait = kTestWaitGuard)
    {
        Heard &heard = *m_pHeard;
        std::unique_lock<std::mutex> guard(heard.lock);
        return heard.changed.wait_for(guard, wait,
                                      [&] { return !heard.states.empty() && heard.states.back() == enmState; });
    }

private:
    struct Heard
    {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<MachineState> states;
    };
    std::shared_ptr<Heard> m_pHeard = std::make_shared<Heard>();
    ComPtr<IEventSource> m_pSource;
    ComPtr<TestListener> m_pListener;
};

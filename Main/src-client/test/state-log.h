// The machine states an active listener hears, from the console's StateChanged events or the
// server's MachineStateChanged events, with waits for the next one.
#pragma once

#include "event-test-support.h"

#include <QuilAPI.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class StateLog
{
public:
    /** Listens on pSource to events of enmType; what was heard before is forgotten. */
    void attach(IEventSource *pSource, QuilEventType enmType = QuilEventType_OnStateChanged)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_aStates.clear();
        }
        m_pSource = pSource;
        m_pListener = TestListener::create();
        m_pListener->m_fnOnEvent = [this](IEvent *pEvent) {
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
            std::lock_guard<std::mutex> guard(m_lock);
            m_aStates.push_back(enmState);
            m_changed.notify_all();
        };
        EXPECT_EQ(S_OK, pSource->RegisterListener(m_pListener, TestArray({enmType}), TRUE));
    }
    void detach()
    {
        if (m_pSource)
            m_pSource->UnregisterListener(m_pListener);
        m_pSource.setNull();
    }
    std::vector<MachineState> states()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_aStates;
    }
    /** Waits until the last state heard is enmState. */
    bool waitFor(MachineState enmState, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, wait, [&] { return !m_aStates.empty() && m_aStates.back() == enmState; });
    }

private:
    ComPtr<IEventSource> m_pSource;
    ComPtr<TestListener> m_pListener;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<MachineState> m_aStates;
};

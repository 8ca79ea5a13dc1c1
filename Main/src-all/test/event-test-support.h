// What the event tests share: a source, an active listener of the tests' own that records
// what it is given, interest arrays and the text of the thread's last error.
#pragma once

#include "bstr-text.h"
#include "error-text.h"

#include <main/event-desc.h>
#include <main/event-source.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/utf8str.h>

#include <com/safearray.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

/**
 * A ready source that is uninitialised at the end of the scope, as its owner does: queued
 * events hold their source, so only that lets a source with pending queues go.
 */
class TestEventSource : public ComObjPtr<EventSource>
{
public:
    TestEventSource()
    {
        EXPECT_EQ(createObject(), S_OK);
        EXPECT_EQ((*this)->init(), S_OK);
    }
    ~TestEventSource()
    {
        if (isNotNull())
            (*this)->uninit();
    }
};

inline TestEventSource newEventSource()
{
    return TestEventSource();
}

/** A one-dimensional array of vt made from values, destroyed at the end of the scope. */
class TestArray
{
public:
    TestArray(std::initializer_list<int32_t> values, VARTYPE vt = VT_I4)
    {
        m_psa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
        void *pv = nullptr;
        SafeArrayAccessData(m_psa, &pv);
        size_t i = 0;
        for (int32_t v : values)
        {
            if (vt == VT_I4)
                static_cast<int32_t *>(pv)[i++] = v;
            else
                static_cast<uint8_t *>(pv)[i++] = static_cast<uint8_t>(v);
        }
        SafeArrayUnaccessData(m_psa);
    }
    ~TestArray() { SafeArrayDestroy(m_psa); }
    TestArray(const TestArray &) = delete;
    TestArray &operator=(const TestArray &) = delete;
    operator SAFEARRAY *() const { return m_psa; }

private:
    SAFEARRAY *m_psa = nullptr;
};

/** An active listener that records the types it is given and answers with m_hrcResult. */
class TestListener : public IEventListener
{
public:
    static ComPtr<TestListener> create()
    {
        TestListener *p = new TestListener;
        ComPtr<TestListener> pRef(p);
        p->Release();
        return pRef;
    }

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IEventListener)
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *ppv = static_cast<IEventListener *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    [[gnu::noinline]] ULONG Release() override
    {
        ULONG const c = --m_cRefs;
        if (c == 0)
            delete this;
        return c;
    }
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }

    HRESULT HandleEvent(IEvent *aEvent) override
    {
        QuilEventType enmType = QuilEventType_Invalid;
        aEvent->get_Type(&enmType);
        // Counted once the handler is done: a test that waits for the count then reads what
        // the handler stored, and the lock orders the two.
        if (m_fnOnEvent)
            m_fnOnEvent(aEvent);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_aTypes.push_back(enmType);
        }
        return m_hrcResult;
    }

    std::vector<int> types()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_aTypes;
    }
    int count(int type)
    {
        int c = 0;
        for (int t : types())
            c += t == type;
        return c;
    }

    ULONG refs() const { return m_cRefs; }

    std::atomic<HRESULT> m_hrcResult{S_OK};
    std::function<void(IEvent *)> m_fnOnEvent;

private:
    TestListener() = default;
    virtual ~TestListener() = default;

    std::atomic<ULONG> m_cRefs{1};
    std::mutex m_lock;
    std::vector<int> m_aTypes;
};

// AutoCaller: registers the running API method as a caller of its object for the method's
// length, so that uninit waits until it has returned. A method opens it first and returns
// rc() at once when that is a failure (the error information is set then).
#pragma once

#include <main/quillstone-base.h>

template <bool t_fLimitedAllowed>
class AutoCallerT
{
public:
    explicit AutoCallerT(QuillstoneBase *pObj) : m_pObj(pObj)
    {
        if (m_pObj)
            m_hrc = m_pObj->addCaller(&m_enmState, t_fLimitedAllowed);
    }
    ~AutoCallerT()
    {
        if (m_pObj && SUCCEEDED(m_hrc))
            m_pObj->releaseCaller();
    }
    AutoCallerT(const AutoCallerT &) = delete;
    AutoCallerT &operator=(const AutoCallerT &) = delete;

    HRESULT rc() const noexcept { return m_hrc; }
    bool isOk() const noexcept { return SUCCEEDED(m_hrc); }
    /** Gives the registration back early (an uninit that follows would wait for it). */
    void release() noexcept
    {
        if (m_pObj && SUCCEEDED(m_hrc))
            m_pObj->releaseCaller();
        m_pObj = nullptr;
    }
    /** The state addCaller saw. */
    QuillstoneBase::State state() const noexcept { return m_enmState; }

private:
    QuillstoneBase *m_pObj;
    HRESULT m_hrc = S_OK;
    QuillstoneBase::State m_enmState = QuillstoneBase::NotReady;
};

/** Passes on Ready objects only. */
using AutoCaller = AutoCallerT<false>;
/** Passes on Limited objects too. */
using AutoLimitedCaller = AutoCallerT<true>;

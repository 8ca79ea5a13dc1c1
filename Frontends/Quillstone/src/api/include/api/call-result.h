// COMCallResult: the result code and error record of one wrapper call, as a value.
#pragma once

#include <api/com-base.h>

class COMCallResult
{
public:
    COMCallResult() = default;
    /** The wrapper's last result code and a copy of its error record. */
    explicit COMCallResult(const COMBaseWithEI &wrapper)
        : m_hrc(wrapper.lastResult()), m_errorInfo(wrapper.errorInfo())
    {
    }

    HRESULT rc() const noexcept { return m_hrc; }
    bool isFailed() const noexcept { return FAILED(m_hrc); }
    const COMErrorRecord &errorInfo() const noexcept { return m_errorInfo; }

private:
    HRESULT m_hrc = S_OK;
    COMErrorRecord m_errorInfo;
};

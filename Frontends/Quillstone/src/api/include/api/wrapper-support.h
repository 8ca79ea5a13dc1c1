// What the generated wrapper methods convert with: objects that live for one call.
#pragma once

#include <api/com-base.h>

#include <com/bstr.h>

namespace quilgui {

/** A string argument: a new BSTR for the call, freed after it. */
class BstrIn
{
public:
    explicit BstrIn(const QString &str) : m_bstr(COMBase::toBSTR(str)) {}
    BstrIn(const BstrIn &) = delete;
    BstrIn &operator=(const BstrIn &) = delete;
    ~BstrIn() { SysFreeString(m_bstr); }
    operator BSTR() const noexcept { return m_bstr; }

private:
    BSTR m_bstr;
};

/** A string result: starts null; a string the call returned replaces the target and is freed. */
class BstrOut
{
public:
    BstrOut() = default;
    BstrOut(const BstrOut &) = delete;
    BstrOut &operator=(const BstrOut &) = delete;
    ~BstrOut() { SysFreeString(m_bstr); }
    BSTR *ptr() noexcept { return &m_bstr; }
    /** A null string leaves the target as it was. */
    void deliverTo(QString &rTarget) const
    {
        if (m_bstr)
            rTarget = COMBase::fromBSTR(m_bstr);
    }

private:
    BSTR m_bstr = nullptr;
};

inline GUID toGUID(const QUuid &uuid) noexcept { return COMBase::toGUID(uuid); }
inline QUuid toQUuid(const GUID &guid) noexcept { return COMBase::toQUuid(guid); }

} // namespace quilgui

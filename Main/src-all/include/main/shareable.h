// Shareable<T>: holds one data record of an object, either its own or shared with (owned
// by) another holder, as a session machine shares its peer's data.
#pragma once

template <class T>
class Shareable
{
public:
    Shareable() noexcept = default;
    ~Shareable() { free(); }
    Shareable(const Shareable &) = delete;
    Shareable &operator=(const Shareable &) = delete;

    /** A fresh record with its defaults; the old one is deleted unless it is shared. */
    void allocate()
    {
        free();
        m_pData = new T();
    }
    /** Points at another holder's record without owning it. */
    void share(const Shareable &rThat)
    {
        free();
        m_pData = rThat.m_pData;
        m_fShared = true;
    }
    /**
     * Takes over another holder's own record: this holder owns it from now on (its previous
     * own record is deleted) and the other shares it. Nothing when rThat is this holder or
     * already shares its record.
     */
    void attach(Shareable &rThat)
    {
        if (&rThat == this || rThat.m_fShared)
            return;
        if (m_pData != rThat.m_pData && !m_fShared)
            delete m_pData;
        m_pData = rThat.m_pData;
        m_fShared = false;
        rThat.m_fShared = true;
    }
    /** An own copy of the given record becomes current. */
    void attachCopy(const T &rData)
    {
        T *pCopy = new T(rData);
        free();
        m_pData = pCopy;
    }
    /** Drops the record; deletes it only when it is not shared. */
    void free() noexcept
    {
        if (!m_fShared)
            delete m_pData;
        m_pData = nullptr;
        m_fShared = false;
    }

    bool isNull() const noexcept { return !m_pData; }
    bool isShared() const noexcept { return m_fShared; }
    T *data() const noexcept { return m_pData; }
    T *operator->() const noexcept { return m_pData; }
    T &operator*() const noexcept { return *m_pData; }

protected:
    T *m_pData = nullptr;
    bool m_fShared = false;
};

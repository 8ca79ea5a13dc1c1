// Backupable<T>: a Shareable<T> whose record can be backed up before the first change and
// then committed or rolled back, as the settings of a machine are edited.
#pragma once

#include <main/shareable.h>

template <class T>
class Backupable : public Shareable<T>
{
public:
    Backupable() noexcept = default;
    ~Backupable() { free(); }

    void allocate()
    {
        free();
        Shareable<T>::allocate();
    }
    void share(const Backupable &rThat)
    {
        free();
        Shareable<T>::share(rThat);
    }
    void attach(Backupable &rThat)
    {
        rollback();
        Shareable<T>::attach(rThat);
    }
    void attachCopy(const T &rData)
    {
        T *pCopy = new T(rData);
        free();
        this->m_pData = pCopy;
    }
    /**
     * Takes another record's values as a change: the current record is backed up first unless
     * a backup exists already, in which case only the current values are overwritten.
     */
    void assignCopy(const T &rData)
    {
        if (m_pBackupData)
            *this->m_pData = rData;
        else if (!this->m_pData)
            attachCopy(rData);
        else
        {
            T *pCopy = new T(rData);
            m_pBackupData = this->m_pData;
            m_fBackupShared = this->m_fShared;
            this->m_pData = pCopy;
            this->m_fShared = false;
        }
    }
    /** Drops any backup, then the record (deleted unless shared). */
    void free() noexcept
    {
        rollback();
        Shareable<T>::free();
    }

    /**
     * Keeps the current record aside and works on a copy of it; nothing when a backup exists.
     * The copy is this holder's own, even when the record was shared.
     */
    void backup()
    {
        if (m_pBackupData || !this->m_pData)
            return;
        T *pCopy = new T(*this->m_pData);
        m_pBackupData = this->m_pData;
        m_fBackupShared = this->m_fShared;
        this->m_pData = pCopy;
        this->m_fShared = false;
    }
    /** Makes the backup current again and drops the changed record. */
    void rollback() noexcept
    {
        if (!m_pBackupData)
            return;
        delete this->m_pData;
        this->m_pData = m_pBackupData;
        this->m_fShared = m_fBackupShared;
        m_pBackupData = nullptr;
        m_fBackupShared = false;
    }
    /** Keeps the changed record and drops the backup (deleted unless it was shared). */
    void commit() noexcept
    {
        if (!m_pBackupData)
            return;
        if (!m_fBackupShared)
            delete m_pBackupData;
        m_pBackupData = nullptr;
        m_fBackupShared = false;
    }
    /**
     * Copies the changed values into the backup record and makes that current again, so that
     * holders sharing the original record see the new values. Nothing without a backup.
     */
    void commitCopy()
    {
        if (!m_pBackupData)
            return;
        *m_pBackupData = *this->m_pData;
        delete this->m_pData;
        this->m_pData = m_pBackupData;
        this->m_fShared = m_fBackupShared;
        m_pBackupData = nullptr;
        m_fBackupShared = false;
    }

    bool isBackedUp() const noexcept { return m_pBackupData != nullptr; }
    /** The backup is another holder's record (a sharing holder changed its values). */
    bool isBackupShared() const noexcept { return m_fBackupShared; }
    /** The record as it was before backup; null without a backup. */
    T *backedUpData() const noexcept { return m_pBackupData; }

private:
    T *m_pBackupData = nullptr;
    bool m_fBackupShared = false;
};

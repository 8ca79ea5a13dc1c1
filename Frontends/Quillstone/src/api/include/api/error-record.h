// COMErrorRecord: what the GUI keeps of a failed API call, read from the thread's error
// object: the basic items of any error object, and the result code and chain of underlying
// errors of the API's extended one. A value type: a copy owns a copy of the whole chain.
#pragma once

#include <com/guid.h>
#include <com/unknown.h>

#include <QString>
#include <QUuid>

class CQuillstoneErrorInfo;

class COMErrorRecord
{
public:
    COMErrorRecord() = default;
    explicit COMErrorRecord(const CQuillstoneErrorInfo &info);
    COMErrorRecord(const COMErrorRecord &other);
    COMErrorRecord &operator=(const COMErrorRecord &other);
    ~COMErrorRecord();

    /**
     * Refills the record from the calling thread's error object after a failed call on
     * pCallee. With a callee, the object is taken only when the callee confirms error
     * support for *pCalleeIID; without one it is always taken. Run it right after the call.
     */
    void fetchFromThread(IUnknown *pCallee, const GUID *pCalleeIID);

    bool isEmpty() const noexcept { return m_fEmpty; }
    bool hasBasicInfo() const noexcept { return m_fBasicAvailable; }
    bool hasFullInfo() const noexcept { return m_fFullAvailable; }
    int32_t resultCode() const noexcept { return m_hrcResult; }
    QUuid interfaceID() const { return m_interfaceID; }
    QString component() const { return m_strComponent; }
    QString text() const { return m_strText; }
    /** The underlying error, owned by this record; null at the end of the chain. */
    const COMErrorRecord *next() const noexcept { return m_pNext; }
    QString registeredInterfaceName() const;
    QUuid calleeInterfaceId() const { return m_calleeInterfaceId; }
    QString calleeInterfaceName() const;

    /** The name under which the interface id is registered; null when it is not. */
    static QString lookUpInterfaceName(const QUuid &id);

private:
    void init(const CQuillstoneErrorInfo &info);
    void copyFrom(const COMErrorRecord &other);
    void cleanup() noexcept;
    void clear() noexcept;

    bool m_fEmpty = true;
    bool m_fBasicAvailable = false;
    bool m_fFullAvailable = false;
    int32_t m_hrcResult = 0;
    QUuid m_interfaceID;
    QString m_strComponent;
    QString m_strText;
    COMErrorRecord *m_pNext = nullptr;
    QUuid m_calleeInterfaceId;
    // The two names are looked up in the registry when first asked for: most failed calls are
    // handled without showing them (a lookup, a probe), and each lookup reads the registry. A
    // record is read on one thread at a time, as any value of the GUI.
    mutable QString m_strInterfaceName;
    mutable QString m_strCalleeInterfaceName;
    mutable bool m_fInterfaceNamePending = false;
    mutable bool m_fCalleeInterfaceNamePending = false;
};

// A fake machine for settings tests: it keeps a name, a description and a memory size, records
// every setter call in order ("SetName(new)") from whichever thread makes it, and fails the calls
// a test names with the error the test gives.
#pragma once

#include "fake-api.h"

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>

class RecordingMachine : public com::ComObjectRoot,
                         public quilapifake::IMachineNotImpl,
                         public com::SupportErrorInfoImpl<RecordingMachine>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<RecordingMachine, IMachine>();
    }

    /** The setter calls so far, in order. */
    QStringList calls() const;
    /** Every later call of that setter (for example "SetDescription") fails with the script's error. */
    void failCall(const QString &strCall, const fakeapi::Script &script);

    QString name() const;
    QString description() const;
    ULONG memorySize() const;
    void setSettingsFilePath(const QString &strPath) { m_strSettingsFilePath = strPath; }

    HRESULT get_Name(BSTR *aName) override;
    HRESULT put_Name(BSTR aName) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT put_Description(BSTR aDescription) override;
    HRESULT get_MemorySize(ULONG *aMemorySize) override;
    HRESULT put_MemorySize(ULONG aMemorySize) override;
    HRESULT get_SettingsFilePath(BSTR *aPath) override;

private:
    /** Notes the call and, unless the test made it fail, stores the value. */
    template <class T>
    HRESULT record(const QString &strCall, const QString &strArgument, T &field, const T &value)
    {
        fakeapi::Script failure;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls << QString("%1(%2)").arg(strCall, strArgument);
            const auto it = m_failures.find(strCall);
            if (it == m_failures.end())
            {
                field = value;
                return S_OK;
            }
            failure = it->second;
        }
        return failure.finish();
    }

    mutable std::mutex m_mutex;
    QStringList m_calls;
    std::map<QString, fakeapi::Script> m_failures;
    QString m_strName = "Machine";
    QString m_strDescription;
    ULONG m_cMemorySize = 1024;
    QString m_strSettingsFilePath = "/machines/Machine/Machine.qbox";
};

/** A carrier of the machine dialog over the machine (a reference of its own) and no console. */
QVariant machineCarrier(RecordingMachine *pMachine);

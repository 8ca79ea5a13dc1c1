#include "settings-fakes.h"

#include <settings/UISettingsData.h>

#include <QVariant>

QStringList RecordingMachine::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void RecordingMachine::failCall(const QString &strCall, const fakeapi::Script &script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures[strCall] = script;
}

QString RecordingMachine::name() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strName;
}

QString RecordingMachine::description() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strDescription;
}

ULONG RecordingMachine::memorySize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cMemorySize;
}

HRESULT RecordingMachine::record(const QString &strCall, const QString &strArgument)
{
    fakeapi::Script failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls << QString("%1(%2)").arg(strCall, strArgument);
        const auto it = m_failures.find(strCall);
        if (it == m_failures.end())
            return S_OK;
        failure = it->second;
    }
    return failure.finish();
}

HRESULT RecordingMachine::get_Name(BSTR *aName)
{
    *aName = COMBase::toBSTR(name());
    return S_OK;
}

HRESULT RecordingMachine::put_Name(BSTR aName)
{
    const QString strName = COMBase::fromBSTR(aName);
    const HRESULT hrc = record("SetName", strName);
    if (SUCCEEDED(hrc))
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strName = strName;
    }
    return hrc;
}

HRESULT RecordingMachine::get_Description(BSTR *aDescription)
{
    *aDescription = COMBase::toBSTR(description());
    return S_OK;
}

HRESULT RecordingMachine::put_Description(BSTR aDescription)
{
    const QString strDescription = COMBase::fromBSTR(aDescription);
    const HRESULT hrc = record("SetDescription", strDescription);
    if (SUCCEEDED(hrc))
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strDescription = strDescription;
    }
    return hrc;
}

HRESULT RecordingMachine::get_MemorySize(ULONG *aMemorySize)
{
    *aMemorySize = memorySize();
    return S_OK;
}

HRESULT RecordingMachine::put_MemorySize(ULONG aMemorySize)
{
    const HRESULT hrc = record("SetMemorySize", QString::number(aMemorySize));
    if (SUCCEEDED(hrc))
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cMemorySize = aMemorySize;
    }
    return hrc;
}

HRESULT RecordingMachine::get_SettingsFilePath(BSTR *aPath)
{
    *aPath = COMBase::toBSTR(m_strSettingsFilePath);
    return S_OK;
}

QVariant machineCarrier(RecordingMachine *pMachine)
{
    UISettingsDataMachine data(CMachine(static_cast<IMachine *>(pMachine)), CConsole());
    return QVariant(UISettingsDataMachine::metaTypeId(), &data);
}

/*
 * Backs a machine's COM attributes with plain fields, so that settings code can load from and save
 * to them in a test. The setters funnel into record(), which logs the call under the mutex and
 * then either stores the value or returns the scripted error. The name, description and memory
 * size getters go through the locked accessors, so a test may read them while another thread
 * writes.
 */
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
    // The key is the bare setter name, so "SetName" fails put_Name whatever its argument; a second
    // script for the same name replaces the first.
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


HRESULT RecordingMachine::get_Name(BSTR *aName)
{
    *aName = COMBase::toBSTR(name());
    return S_OK;
}

HRESULT RecordingMachine::put_Name(BSTR aName)
{
    const QString strName = COMBase::fromBSTR(aName);
    return record("SetName", strName, m_strName, strName);
}

HRESULT RecordingMachine::get_Description(BSTR *aDescription)
{
    *aDescription = COMBase::toBSTR(description());
    return S_OK;
}

HRESULT RecordingMachine::put_Description(BSTR aDescription)
{
    const QString strDescription = COMBase::fromBSTR(aDescription);
    return record("SetDescription", strDescription, m_strDescription, strDescription);
}

HRESULT RecordingMachine::get_MemorySize(ULONG *aMemorySize)
{
    *aMemorySize = memorySize();
    return S_OK;
}

HRESULT RecordingMachine::put_MemorySize(ULONG aMemorySize)
{
    // The argument is logged in decimal: 2048 appears as "SetMemorySize(2048)".
    return record("SetMemorySize", QString::number(aMemorySize), m_cMemorySize, aMemorySize);
}

HRESULT RecordingMachine::get_SettingsFilePath(BSTR *aPath)
{
    *aPath = COMBase::toBSTR(m_strSettingsFilePath);
    return S_OK;
}

QVariant machineCarrier(RecordingMachine *pMachine)
{
    UISettingsDataMachine data(CMachine(static_cast<IMachine *>(pMachine)), CConsole());
    // QVariant copies the data, so the local may go out of scope on return.
    return QVariant(UISettingsDataMachine::metaTypeId(), &data);
}

// The data carriers that travel in one QVariant from page to page while the serializer loads or
// saves a dialog's pages: the API objects the pages read and write, and the first call of a save
// that failed, so that a failure followed by successful calls on the same wrapper still reaches
// the dialog's save-failure message.
#pragma once

#include "QuilGuiWrappers.h"

#include <api/call-result.h>

#include <globals/QuilGlobalSettings.h>

#include <QMetaType>
#include <QString>

/** The first failed call of a save: the call's name and the wrapper's result and error record. */
class UISettingsSaveFailure
{
public:
    bool isNull() const { return !m_fFailed; }
    QString call() const { return m_strCall; }
    const COMCallResult &result() const { return m_result; }

    /**
     * Notes the wrapper's last call under that name when it failed and nothing failed before.
     * Returns whether the call succeeded, so that a page can go on or skip what depends on it.
     */
    bool check(const COMBaseWithEI &wrapper, const QString &strCall)
    {
        if (!FAILED(wrapper.lastResult()))
            return true;
        if (!m_fFailed)
        {
            m_fFailed = true;
            m_strCall = strCall;
            m_result = COMCallResult(wrapper);
        }
        return false;
    }

    /** A copy of the wrapper that carries the noted error record, for the message's details. */
    template <class W>
    W reportOn(W wrapper) const
    {
        if (!isNull())
            wrapper.setErrorInfo(m_result.errorInfo());
        return wrapper;
    }

private:
    bool m_fFailed = false;
    QString m_strCall;
    COMCallResult m_result;
};

class UISettingsDataGlobal
{
public:
    UISettingsDataGlobal() = default;
    UISettingsDataGlobal(const CSystemProperties &properties, const QuilGlobalSettings &settings)
        : systemProperties(properties), guiSettings(settings)
    {
    }

    /** The type's id with Qt's meta-type system, registered under the class name on first use. */
    static int metaTypeId();

    CSystemProperties systemProperties;
    QuilGlobalSettings guiSettings;
    UISettingsSaveFailure failure;
};

class UISettingsDataMachine
{
public:
    UISettingsDataMachine() = default;
    UISettingsDataMachine(const CMachine &aMachine, const CConsole &aConsole)
        : machine(aMachine), console(aConsole)
    {
    }

    static int metaTypeId();

    CMachine machine;
    CConsole console;
    UISettingsSaveFailure failure;
};

Q_DECLARE_METATYPE(UISettingsDataGlobal)
Q_DECLARE_METATYPE(UISettingsDataMachine)

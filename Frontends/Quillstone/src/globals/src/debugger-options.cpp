// The debugger option variables: the environment and the root's extra data at start-up, the
// command line after that, and the extra data once more at the first question with a machine.
#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>

#include <rt/env.h>
#include <rt/err.h>

namespace {

constexpr int32_t kOn = 0x01;
constexpr int32_t kFromCommandLine = 0x08;
constexpr int32_t kFinal = 0x10;

/** Lower-cased, white space trimmed. */
QString normalised(const QString &strValue)
{
    return strValue.trimmed().toLower();
}

bool isOnText(const QString &str)
{
    if (str.startsWith('y') || str.startsWith('e') || str.startsWith('t') || str.startsWith(QLatin1String("on")))
        return true;
    bool fOk = false;
    long long const llValue = str.toLongLong(&fOk, 10);
    return fOk && llValue != 0;
}

bool isVeto(const QString &str)
{
    return str.contains(QLatin1String("veto"));
}

} // namespace

const char *QuilGlobal::dbgEnabledKey()
{
    return QuilDefs::GUI_Dbg_Enabled;
}

const char *QuilGlobal::dbgAutoShowKey()
{
    return QuilDefs::GUI_Dbg_AutoShow;
}

void QuilGlobal::loadDebuggerOptions()
{
    loadDebuggerOption(&m_iDbgEnabled, "QUIL_GUI_DBG_ENABLED", QuilDefs::GUI_Dbg_Enabled, false);
    loadDebuggerOption(&m_iDbgAutoShow, "QUIL_GUI_DBG_AUTO_SHOW", QuilDefs::GUI_Dbg_AutoShow, false);
    m_iDbgAutoShowCommandLine = m_iDbgAutoShowStatistics = m_iDbgAutoShow;
}

void QuilGlobal::loadDebuggerOption(int32_t *piVar, const char *pszEnvName, const char *pszExtraDataKey, bool fDefault)
{
    QString strEnv;
    char szValue[256];
    int const rc = RTEnvGetEx(RTENV_DEFAULT, pszEnvName, szValue, sizeof(szValue), nullptr);
    if (RT_SUCCESS(rc))
    {
        strEnv = normalised(QString::fromUtf8(szValue));
        if (strEnv.isEmpty())
            strEnv = QStringLiteral("yes");
    }
    else if (rc != VERR_ENV_VAR_NOT_FOUND)
        strEnv = QStringLiteral("veto"); /* too long or unreadable: refuse rather than guess */

    QString const strExtra = normalised(m_quillstone.GetExtraData(QLatin1String(pszExtraDataKey)));

    if (isVeto(strEnv) || isVeto(strExtra))
        *piVar = kFinal;
    else if (strEnv.isEmpty() && strExtra.isEmpty())
        *piVar = fDefault ? kOn : 0;
    else
        *piVar = isOnText(!strEnv.isEmpty() ? strEnv : strExtra) ? kOn : 0;
}

void QuilGlobal::forceDebuggerOption(int32_t *piVar, bool fOn)
{
    if (!(*piVar & kFinal))
        *piVar = fOn ? kOn | kFromCommandLine : kFromCommandLine;
}

bool QuilGlobal::resolveDebuggerOption(int32_t *piVar, const CMachine &machine, const char *pszExtraDataKey) const
{
    if (!(*piVar & kFinal) && machine.hasInterface())
    {
        QString const strValue = normalised(quillstone().GetExtraData(QLatin1String(pszExtraDataKey)));
        if (isVeto(strValue))
            *piVar = kFinal;
        else if (strValue.isEmpty() || (*piVar & kFromCommandLine))
            *piVar |= kFinal;
        else
            *piVar = isOnText(strValue) ? kOn | kFinal : kFinal;
    }
    return *piVar & kOn;
}

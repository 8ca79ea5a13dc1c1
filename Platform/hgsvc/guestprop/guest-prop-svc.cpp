// "QuilGuestPropSvc": the property store of a running machine as host and guest reach it
// (see hgsvc/guest-prop-svc.h). Each side is held to its own read-only flag; time stamps are
// wall-clock nanoseconds, strictly increasing. A guest's wait is kept until a matching change
// comes; changes the guest makes go to the extension on the service's thread. The store is
// saved once, with the first client, and a client's waits are completed inside its save so
// that the integration device carries them across with the state.
//
// For tests: QUIL_PROBE_RECORD=<file> records each host call ("block <count>", "get <name>",
// "set <name>", "delete <name>", "enumerate <pattern>"; never a value), and
// QUIL_GP_ENUM_TEST, read at each host enumeration, makes the list misbehave as a busy guest
// or a broken service would: "grow" (it always needs 2048 bytes more than it was given) or
// "unterminated" (the run lacks its closing empty name).
#include "gp-text.h"

#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/svc-helpers.h>
#include <hgsvc/svc-record.h>

#include <vmm/ssm.h>

#include <rt/env.h>
#include <rt/string.h>
#include <rt/time.h>
#include <rt/utf8.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct GpProperty
{
    std::string strValue;
    uint64_t u64Timestamp;
    uint32_t fFlags;
};

/** A change as a wait reports it (a deletion has an empty value and no flags). */
struct GpChange
{
    std::string strName;
    std::string strValue;
    std::string strFlags;
    uint64_t u64Timestamp;
};

/** A guest's wait, kept with the call's own parameter array until a change answers it. */
struct GpWait
{
    QUILHGCMCALLHANDLE hCall;
    uint32_t idClient;
    std::string strPattern;
    QUILHGCMSVCPARM *paParms;
};

/** How many recent changes a wait with an older time stamp can still be answered from. */
constexpr size_t kGpHistory = 64;

/** Whether a side may change or delete a property with these flags. */
bool gpMayChange(uint32_t fFlags, bool fGuest)
{
    return !(fFlags & (fGuest ? QUIL_GP_F_RDONLYGUEST : QUIL_GP_F_RDONLYHOST));
}

/** A name or value parameter: terminated within its size and below the limit. */
int gpGetText(const QUILHGCMSVCPARM &parm, uint32_t cchMax, std::string_view *pstr)
{
    const char *psz = nullptr;
    uint32_t cch = 0;
    int rc = hgsvc::getString(parm, &psz, &cch);
    if (RT_FAILURE(rc))
        return rc;
    if (cch >= cchMax || RT_FAILURE(RTStrValidateEncoding(psz)))
        return VERR_INVALID_PARAMETER;
    *pstr = std::string_view(psz, cch);
    return VINF_SUCCESS;
}

int gpGetName(const QUILHGCMSVCPARM &parm, std::string_view *pstr)
{
    int rc = gpGetText(parm, QUIL_GP_MAX_NAME_LEN, pstr);
    return RT_SUCCESS(rc) && pstr->empty() ? VERR_INVALID_PARAMETER : rc;
}

/**
 * Writes the strings one after the other, each with its terminator, when they fit; the size
 * parameter gets the bytes needed either way.
 */
int gpFillStrings(QUILHGCMSVCPARM &parmBuf, QUILHGCMSVCPARM &parmSize, std::initializer_list<std::string_view> aStr)
{
    void *pv = nullptr;
    uint32_t cb = 0;
    int rc = hgsvc::getBuffer(parmBuf, &pv, &cb);
    if (RT_FAILURE(rc))
        return rc;
    size_t cbNeeded = 0;
    for (std::string_view str : aStr)
        cbNeeded += str.size() + 1;
    hgsvc::setU32(parmSize, static_cast<uint32_t>(cbNeeded));
    if (cbNeeded > cb)
        return VERR_BUFFER_OVERFLOW;
    auto *pch = static_cast<char *>(pv);
    for (std::string_view str : aStr)
    {
        std::memcpy(pch, str.data(), str.size());
        pch += str.size();
        *pch++ = '\0';
    }
    return VINF_SUCCESS;
}

class GuestPropService final : public hgsvc::Service
{
public:
    using hgsvc::Service::Service;
    ~GuestPropService() override;

    int connect(uint32_t idClient, void *pvClient) override;
    int disconnect(uint32_t idClient, void *pvClient) override;
    int call(QUILHGCMCALLHANDLE hCall, uint32_t idClient, void *pvClient, uint32_t uFunction, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override;
    int hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) override;
    int saveState(uint32_t idClient, void *pvClient, PSSMHANDLE pSSM) override;
    int loadState(uint32_t idClient, void *pvClient, PSSMHANDLE pSSM) override;
    int registerExtension(PFNHGCMEXTENSION pfnExtension, void *pvExtension) override;

private:
    uint64_t nextTimestamp();
    int setProperty(std::string_view strName, std::string_view strValue, const uint32_t *pfFlags, bool fGuest,
                    bool fChecked = true);
    /** What the names and values of the store take (QUIL_GP_MAX_TOTAL_LEN). */
    size_t totalSize() const noexcept;
    int deleteProperty(std::string_view strName, bool fGuest);
    void changed(std::string_view strName, bool fGuest, uint32_t uFunction);
    int readProperty(uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int setFromParms(uint32_t cParms, QUILHGCMSVCPARM *paParms, uint32_t cMaxParms, bool fGuest, uint32_t uFunction);
    int enumerate(const std::vector<std::string_view> &aPatterns, QUILHGCMSVCPARM &parmBuf, QUILHGCMSVCPARM &parmSize);
    int setBlock(uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int wait(QUILHGCMCALLHANDLE hCall, uint32_t idClient, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    void completeWaitsOf(uint32_t idClient, int rc);

    std::map<std::string, GpProperty, std::less<>> m_props;
    std::deque<GpChange> m_history;
    std::vector<GpWait> m_waits;
    std::vector<uint32_t> m_clients;      ///< in order of connection
    hgsvc::Recorder m_record;
    uint64_t m_u64LastTimestamp = 0;
    PFNHGCMEXTENSION m_pfnExtension = nullptr;
    void *m_pvExtension = nullptr;
};

GuestPropService::~GuestPropService()
{
    for (GpWait const &wait : m_waits)
        complete(wait.hCall, VERR_INTERRUPTED);
}

uint64_t GuestPropService::nextTimestamp()
{
    RTTIMEVALUE Now;
    RTTimeNow(&Now);
    uint64_t u64 = static_cast<uint64_t>(Now.i64NanoSinceEpoch);
    if (u64 <= m_u64LastTimestamp)
        u64 = m_u64LastTimestamp + 1;
    return m_u64LastTimestamp = u64;
}

int GuestPropService::connect(uint32_t idClient, void *)
{
    m_clients.push_back(idClient);
    return VINF_SUCCESS;
}

int GuestPropService::disconnect(uint32_t idClient, void *)
{
    std::erase(m_clients, idClient);
    completeWaitsOf(idClient, VERR_INTERRUPTED);
    return VINF_SUCCESS;
}

void GuestPropService::completeWaitsOf(uint32_t idClient, int rc)
{
    std::vector<QUILHGCMCALLHANDLE> aCalls;
    std::erase_if(m_waits, [&](GpWait const &wait) {
        if (wait.idClient != idClient)
            return false;
        aCalls.push_back(wait.hCall);
        return true;
    });
    for (QUILHGCMCALLHANDLE hCall : aCalls)
        complete(hCall, rc);
}

int GuestPropService::setProperty(std::string_view strName, std::string_view strValue, const uint32_t *pfFlags,
                                  bool fGuest, bool fChecked)
{
    auto it = m_props.find(strName);
    // A change that makes the store larger than its total is refused; the host's own block (what
    // the machine holds) is taken as it is.
    if (fChecked)
    {
        size_t const cbOld = it != m_props.end() ? it->second.strValue.size() : 0;
        size_t const cbNew = strValue.size() + (it != m_props.end() ? 0 : strName.size());
        if (cbNew > cbOld && totalSize() - cbOld + cbNew > QUIL_GP_MAX_TOTAL_LEN)
            return VERR_TOO_MUCH_DATA;
    }
    if (it != m_props.end())
    {
        if (fChecked && !gpMayChange(it->second.fFlags, fGuest))
            return VERR_PERMISSION_DENIED;
        it->second.strValue = strValue;
        if (pfFlags)
            it->second.fFlags = *pfFlags;
        it->second.u64Timestamp = nextTimestamp();
    }
    else
    {
        if (m_props.size() >= QUIL_GP_MAX_PROPS)
            return VERR_TOO_MUCH_DATA;
        m_props.emplace(std::string(strName),
                        GpProperty{std::string(strValue), nextTimestamp(), pfFlags ? *pfFlags : 0});
    }
    return VINF_SUCCESS;
}

size_t GuestPropService::totalSize() const noexcept
{
    size_t cb = 0;
    for (auto const &[strName, prop] : m_props)
        cb += strName.size() + prop.strValue.size();
    return cb;
}

int GuestPropService::deleteProperty(std::string_view strName, bool fGuest)
{
    auto it = m_props.find(strName);
    if (it == m_props.end())
        return VINF_SUCCESS;
    if (!gpMayChange(it->second.fFlags, fGuest))
        return VERR_PERMISSION_DENIED;
    m_props.erase(it);
    return VINF_SUCCESS;
}

/** After a change: remembers it, answers the waits it matches and tells the extension. */
void GuestPropService::changed(std::string_view strName, bool fGuest, uint32_t uFunction)
{
    GpChange change{std::string(strName), {}, {}, 0};
    if (auto it = m_props.find(strName); it != m_props.end())
    {
        change.strValue = it->second.strValue;
        change.strFlags = gpsvc::writeFlags(it->second.fFlags);
        change.u64Timestamp = it->second.u64Timestamp;
    }
    else
        change.u64Timestamp = nextTimestamp();
    m_history.push_back(change);
    if (m_history.size() > kGpHistory)
        m_history.pop_front();

    std::vector<std::pair<QUILHGCMCALLHANDLE, int>> aDone;
    std::erase_if(m_waits, [&](GpWait const &wait) {
        if (!gpsvc::matchPattern(wait.strPattern, change.strName))
            return false;
        hgsvc::setU64(wait.paParms[1], change.u64Timestamp);
        aDone.emplace_back(wait.hCall, gpFillStrings(wait.paParms[2], wait.paParms[3],
                                                     {change.strName, change.strValue, change.strFlags}));
        return true;
    });
    for (auto const &[hCall, rc] : aDone)
        complete(hCall, rc);

    if (fGuest && m_pfnExtension)
    {
        QUILGPNOTIFICATION Notification{QUILGPNOTIFICATION_MAGIC, 0, change.strName.c_str(), change.strValue.c_str(),
                                        change.u64Timestamp, change.strFlags.c_str()};
        m_pfnExtension(m_pvExtension, uFunction, &Notification, sizeof(Notification));
    }
}

int GuestPropService::readProperty(uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    std::string_view strName;
    if (cParms != 4 || RT_FAILURE(gpGetName(paParms[0], &strName)))
        return VERR_INVALID_PARAMETER;
    auto it = m_props.find(strName);
    if (it == m_props.end())
        return VERR_NOT_FOUND;
    hgsvc::setU64(paParms[2], it->second.u64Timestamp);
    return gpFillStrings(paParms[1], paParms[3], {it->second.strValue, gpsvc::writeFlags(it->second.fFlags)});
}

/** Name, value and, up to cMaxParms 3, flags; without flags an existing property keeps its own. */
int GuestPropService::setFromParms(uint32_t cParms, QUILHGCMSVCPARM *paParms, uint32_t cMaxParms, bool fGuest,
                                   uint32_t uFunction)
{
    std::string_view strName, strValue, strFlags;
    uint32_t fFlags = 0;
    if (cParms < 2 || cParms > cMaxParms || RT_FAILURE(gpGetName(paParms[0], &strName))
        || RT_FAILURE(gpGetText(paParms[1], QUIL_GP_MAX_VALUE_LEN, &strValue))
        || (cParms == 3 && RT_FAILURE(gpGetText(paParms[2], QUIL_GP_MAX_FLAGS_LEN, &strFlags))))
        return VERR_INVALID_PARAMETER;
    if (cParms == 3)
    {
        int rc = gpsvc::parseFlags(strFlags, &fFlags);
        if (RT_FAILURE(rc))
            return rc;
    }
    int rc = setProperty(strName, strValue, cParms == 3 ? &fFlags : nullptr, fGuest);
    if (RT_SUCCESS(rc))
        changed(strName, fGuest, uFunction);
    return rc;
}

int GuestPropService::enumerate(const std::vector<std::string_view> &aPatterns, QUILHGCMSVCPARM &parmBuf,
                                QUILHGCMSVCPARM &parmSize)
{
    void *pv = nullptr;
    uint32_t cb = 0;
    int rc = hgsvc::getBuffer(parmBuf, &pv, &cb);
    if (RT_FAILURE(rc))
        return rc;
    std::string strOut;
    for (auto const &[strName, prop] : m_props)
    {
        auto const matches = [&, &strKey = strName](std::string_view strPattern) {
            return gpsvc::matchPattern(strPattern, strKey);
        };
        bool const fMatch = aPatterns.empty() || std::any_of(aPatterns.begin(), aPatterns.end(), matches);
        if (!fMatch)
            continue;
        strOut.append(strName).push_back('\0');
        strOut.append(prop.strValue).push_back('\0');
        strOut.append(std::to_string(prop.u64Timestamp)).push_back('\0');
        strOut.append(gpsvc::writeFlags(prop.fFlags)).push_back('\0');
    }
    strOut.append(4, '\0');
    hgsvc::setU32(parmSize, static_cast<uint32_t>(strOut.size()));
    if (strOut.size() > cb)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pv, strOut.data(), strOut.size());
    return VINF_SUCCESS;
}

int GuestPropService::setBlock(uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    if (cParms != 4)
        return VERR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < 4; i++)
        if (paParms[i].type != QUIL_HGCM_SVC_PARM_PTR || !paParms[i].u.pointer.addr)
            return VERR_INVALID_PARAMETER;
    auto const *papszNames = static_cast<const char *const *>(paParms[0].u.pointer.addr);
    auto const *papszValues = static_cast<const char *const *>(paParms[1].u.pointer.addr);
    auto const *pai64Timestamps = static_cast<const int64_t *>(paParms[2].u.pointer.addr);
    auto const *papszFlags = static_cast<const char *const *>(paParms[3].u.pointer.addr);
    // Everything is checked before the store changes, so that a bad entry changes nothing.
    std::vector<uint32_t> afFlags;
    for (size_t i = 0; papszNames[i]; i++)
    {
        size_t const cchName = std::strlen(papszNames[i]);
        uint32_t fFlags = 0;
        if (!cchName || cchName >= QUIL_GP_MAX_NAME_LEN || !papszValues[i]
            || std::strlen(papszValues[i]) >= QUIL_GP_MAX_VALUE_LEN || !papszFlags[i])
            return VERR_INVALID_PARAMETER;
        int rc = gpsvc::parseFlags(papszFlags[i], &fFlags);
        if (RT_FAILURE(rc))
            return rc;
        afFlags.push_back(fFlags);
    }
    for (size_t i = 0; i < afFlags.size(); i++)
    {
        int rc = setProperty(papszNames[i], papszValues[i], &afFlags[i], false, false /*fChecked*/);
        if (RT_FAILURE(rc))
            return rc;
        // The host's own time stamps, when it has them, stay with the properties.
        if (pai64Timestamps[i] > 0)
            m_props.find(std::string_view(papszNames[i]))->second.u64Timestamp =
                static_cast<uint64_t>(pai64Timestamps[i]);
        changed(papszNames[i], false, 0);
    }
    return VINF_SUCCESS;
}

int GuestPropService::wait(QUILHGCMCALLHANDLE hCall, uint32_t idClient, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    std::string_view strPattern;
    uint64_t u64Seen = 0;
    if (cParms != 4 || RT_FAILURE(gpGetText(paParms[0], QUIL_GP_MAX_NAME_LEN * 8, &strPattern))
        || RT_FAILURE(hgsvc::getU64(paParms[1], &u64Seen)) || paParms[2].type != QUIL_HGCM_SVC_PARM_PTR)
        return VERR_INVALID_PARAMETER;
    if (u64Seen)
        for (GpChange const &change : m_history)
            if (change.u64Timestamp > u64Seen && gpsvc::matchPattern(strPattern, change.strName))
            {
                hgsvc::setU64(paParms[1], change.u64Timestamp);
                return gpFillStrings(paParms[2], paParms[3], {change.strName, change.strValue, change.strFlags});
            }
    m_waits.push_back({hCall, idClient, std::string(strPattern), paParms});
    return VINF_HGCM_ASYNC_EXECUTE;
}

int GuestPropService::call(QUILHGCMCALLHANDLE hCall, uint32_t idClient, void *, uint32_t uFunction, uint32_t cParms,
                           QUILHGCMSVCPARM *paParms)
{
    switch (uFunction)
    {
        case QUIL_GP_FN_READ:
            return readProperty(cParms, paParms);

        case QUIL_GP_FN_WRITE:
            return setFromParms(cParms, paParms, 3, true, uFunction);

        case QUIL_GP_FN_DELETE:
        {
            std::string_view strName;
            if (cParms != 1 || RT_FAILURE(gpGetName(paParms[0], &strName)))
                return VERR_INVALID_PARAMETER;
            bool const fExisted = m_props.find(strName) != m_props.end();
            int rc = deleteProperty(strName, true);
            if (RT_SUCCESS(rc) && fExisted)
                changed(strName, true, uFunction);
            return rc;
        }

        case QUIL_GP_FN_ENUMERATE:
        {
            void *pv = nullptr;
            uint32_t cb = 0;
            if (cParms != 3 || RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb, 1)))
                return VERR_INVALID_PARAMETER;
            // Patterns, each terminated, then one more zero byte, all within the block.
            std::vector<std::string_view> aPatterns;
            std::string_view strBlock(static_cast<const char *>(pv), cb);
            for (;;)
            {
                size_t const offEnd = strBlock.find('\0');
                if (offEnd == std::string_view::npos)
                    return VERR_INVALID_PARAMETER;
                if (offEnd == 0)
                    break;
                aPatterns.push_back(strBlock.substr(0, offEnd));
                strBlock.remove_prefix(offEnd + 1);
            }
            return enumerate(aPatterns, paParms[1], paParms[2]);
        }

        case QUIL_GP_FN_WAIT:
            return wait(hCall, idClient, cParms, paParms);

        default:
            return VERR_NOT_SUPPORTED;
    }
}

/** The name (or pattern) of a host call for the record. */
const char *gpRecordName(uint32_t cParms, const QUILHGCMSVCPARM *paParms)
{
    const char *psz = nullptr;
    return cParms >= 1 && RT_SUCCESS(hgsvc::getString(paParms[0], &psz)) ? psz : "?";
}

/** The host enumeration's test behaviour (QUIL_GP_ENUM_TEST); empty when none. */
std::string gpEnumTestMode()
{
    char szMode[32];
    if (RT_FAILURE(RTEnvGetEx(RTENV_DEFAULT, "QUIL_GP_ENUM_TEST", szMode, sizeof(szMode), nullptr)))
        return {};
    return szMode;
}

int GuestPropService::hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    if (m_record.isOn())
    {
        switch (uFunction)
        {
            case QUIL_GP_HOST_FN_SET_BLOCK:
            {
                size_t cProps = 0;
                if (cParms == 4 && paParms[0].type == QUIL_HGCM_SVC_PARM_PTR && paParms[0].u.pointer.addr)
                    for (auto papsz = static_cast<const char *const *>(paParms[0].u.pointer.addr); papsz[cProps];)
                        cProps++;
                m_record.line("block %zu", cProps);
                break;
            }
            case QUIL_GP_HOST_FN_READ: m_record.line("get %s", gpRecordName(cParms, paParms)); break;
            case QUIL_GP_HOST_FN_WRITE:
            case QUIL_GP_HOST_FN_WRITE_VALUE: m_record.line("set %s", gpRecordName(cParms, paParms)); break;
            case QUIL_GP_HOST_FN_DELETE: m_record.line("delete %s", gpRecordName(cParms, paParms)); break;
            case QUIL_GP_HOST_FN_ENUMERATE: m_record.line("enumerate %s", gpRecordName(cParms, paParms)); break;
            default: m_record.line("hostcall %u", uFunction); break;
        }
    }
    switch (uFunction)
    {
        case QUIL_GP_HOST_FN_SET_BLOCK:
            return setBlock(cParms, paParms);

        case QUIL_GP_HOST_FN_READ:
            return readProperty(cParms, paParms);

        case QUIL_GP_HOST_FN_WRITE:
            return cParms == 3 ? setFromParms(cParms, paParms, 3, false, uFunction) : VERR_INVALID_PARAMETER;

        case QUIL_GP_HOST_FN_WRITE_VALUE:
            return setFromParms(cParms, paParms, 2, false, uFunction);

        case QUIL_GP_HOST_FN_DELETE:
        {
            std::string_view strName;
            if (cParms != 1 || RT_FAILURE(gpGetName(paParms[0], &strName)))
                return VERR_INVALID_PARAMETER;
            bool const fExisted = m_props.find(strName) != m_props.end();
            int rc = deleteProperty(strName, false);
            if (RT_SUCCESS(rc) && fExisted)
                changed(strName, false, 0);
            return rc;
        }

        case QUIL_GP_HOST_FN_ENUMERATE:
        {
            std::string_view strPattern;
            if (cParms != 3 || RT_FAILURE(gpGetText(paParms[0], QUIL_GP_MAX_NAME_LEN * 8, &strPattern)))
                return VERR_INVALID_PARAMETER;
            std::vector<std::string_view> aPatterns;
            if (!strPattern.empty())
                aPatterns.push_back(strPattern);
            std::string const strTest = gpEnumTestMode();
            if (strTest == "grow" && paParms[1].type == QUIL_HGCM_SVC_PARM_PTR)
            {
                hgsvc::setU32(paParms[2], paParms[1].u.pointer.size + 2048);
                return VERR_BUFFER_OVERFLOW;
            }
            int rc = enumerate(aPatterns, paParms[1], paParms[2]);
            if (RT_SUCCESS(rc) && strTest == "unterminated" && paParms[2].u.uint32 >= 4)
            {
                // Drop the closing empty name and fill the rest of the buffer with text.
                uint32_t const cbRun = paParms[2].u.uint32 - 4;
                std::memset(static_cast<char *>(paParms[1].u.pointer.addr) + cbRun, 'x',
                            paParms[1].u.pointer.size - cbRun);
                hgsvc::setU32(paParms[2], paParms[1].u.pointer.size);
            }
            return rc;
        }

        default:
            return VERR_NOT_SUPPORTED;
    }
}

int GuestPropService::saveState(uint32_t idClient, void *, PSSMHANDLE pSSM)
{
    completeWaitsOf(idClient, VERR_INTERRUPTED);
    bool const fStore = !m_clients.empty() && m_clients.front() == idClient;
    int rc = SSMR3PutU32(pSSM, fStore);
    if (!fStore || RT_FAILURE(rc))
        return rc;
    rc = SSMR3PutU32(pSSM, static_cast<uint32_t>(m_props.size()));
    for (auto it = m_props.begin(); it != m_props.end() && RT_SUCCESS(rc); ++it)
    {
        rc = SSMR3PutStrZ(pSSM, it->first.c_str());
        if (RT_SUCCESS(rc))
            rc = SSMR3PutStrZ(pSSM, it->second.strValue.c_str());
        if (RT_SUCCESS(rc))
            rc = SSMR3PutU64(pSSM, it->second.u64Timestamp);
        if (RT_SUCCESS(rc))
            rc = SSMR3PutU32(pSSM, it->second.fFlags);
    }
    return rc;
}

int GuestPropService::loadState(uint32_t, void *, PSSMHANDLE pSSM)
{
    uint32_t fStore = 0;
    int rc = SSMR3GetU32(pSSM, &fStore);
    if (RT_FAILURE(rc) || !fStore)
        return rc;
    uint32_t cProps = 0;
    rc = SSMR3GetU32(pSSM, &cProps);
    if (RT_FAILURE(rc))
        return rc;
    if (fStore != 1 || cProps > QUIL_GP_MAX_PROPS)
        return VERR_SSM_UNEXPECTED_DATA;
    std::map<std::string, GpProperty, std::less<>> props;
    std::vector<char> achName(QUIL_GP_MAX_NAME_LEN), achValue(QUIL_GP_MAX_VALUE_LEN);
    for (uint32_t i = 0; i < cProps; i++)
    {
        GpProperty prop{};
        rc = SSMR3GetStrZ(pSSM, achName.data(), achName.size());
        if (RT_SUCCESS(rc))
            rc = SSMR3GetStrZ(pSSM, achValue.data(), achValue.size());
        if (RT_SUCCESS(rc))
            rc = SSMR3GetU64(pSSM, &prop.u64Timestamp);
        if (RT_SUCCESS(rc))
            rc = SSMR3GetU32(pSSM, &prop.fFlags);
        if (RT_FAILURE(rc))
            return rc;
        if (!achName[0] || (prop.fFlags & ~QUIL_GP_F_ALLFLAGS))
            return VERR_SSM_UNEXPECTED_DATA;
        prop.strValue = achValue.data();
        m_u64LastTimestamp = std::max(m_u64LastTimestamp, prop.u64Timestamp);
        props[achName.data()] = std::move(prop);
    }
    m_props = std::move(props);
    return VINF_SUCCESS;
}

int GuestPropService::registerExtension(PFNHGCMEXTENSION pfnExtension, void *pvExtension)
{
    m_pfnExtension = pfnExtension;
    m_pvExtension = pvExtension;
    return VINF_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int QuilHGCMSvcLoad(QUILHGCMSVCFNTABLE *ptable)
{
    return hgsvc::load<GuestPropService>(ptable, 0);
}

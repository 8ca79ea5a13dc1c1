// The configuration builder's checked inserts.
#include "config-error.h"

#include <vmm/cfgm.h>

#include <rt/err.h>

namespace {

int cfgChecked(int vrc, const char *pcszFunction, const char *pcszName)
{
    if (vrc < 0)
        throw ConfigError(pcszFunction, vrc, pcszName);
    return vrc;
}

} // namespace

ConfigError::ConfigError(const char *pcszFunction, int vrc, const char *pcszName)
    : RTCError(com::Utf8StrFmt("%s failed: rc=%Rrc, pcszName=%s", pcszFunction, vrc, pcszName)), m_vrc(vrc)
{
}

int cfgInsertString(CFGMNODE *pNode, const char *pcszName, const char *pcszValue)
{
    return cfgChecked(CFGMR3InsertString(pNode, pcszName, pcszValue), "CFGMR3InsertString", pcszName);
}

int cfgInsertString(CFGMNODE *pNode, const char *pcszName, const com::Utf8Str &rStrValue)
{
    return cfgChecked(CFGMR3InsertStringN(pNode, pcszName, rStrValue.c_str(), rStrValue.length()),
                      "CFGMR3InsertStringLengthKnown", pcszName);
}

int cfgInsertString(CFGMNODE *pNode, const char *pcszName, const com::Bstr &rBstrValue)
{
    return cfgInsertString(pNode, pcszName, com::Utf8Str(rBstrValue));
}

int cfgInsertBytes(CFGMNODE *pNode, const char *pcszName, const void *pvBytes, size_t cbBytes)
{
    return cfgChecked(CFGMR3InsertBytes(pNode, pcszName, pvBytes, cbBytes), "CFGMR3InsertBytes", pcszName);
}

int cfgInsertInteger(CFGMNODE *pNode, const char *pcszName, uint64_t u64Integer)
{
    return cfgChecked(CFGMR3InsertInteger(pNode, pcszName, u64Integer), "CFGMR3InsertInteger", pcszName);
}

int cfgInsertNode(CFGMNODE *pNode, const char *pcszName, CFGMNODE **ppChild)
{
    return cfgChecked(CFGMR3InsertNode(pNode, pcszName, ppChild), "CFGMR3InsertNode", pcszName);
}

int cfgRemoveValue(CFGMNODE *pNode, const char *pcszName)
{
    return cfgChecked(CFGMR3RemoveValue(pNode, pcszName), "CFGMR3RemoveValue", pcszName);
}

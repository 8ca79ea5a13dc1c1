// ConfigError and the checked inserts: the only way the configuration builder writes the
// monitor's tree. A rejected insert throws, and the build ends with the insert's status.
#pragma once

#include <glue/bstr.h>
#include <glue/utf8str.h>

#include <rt/cpp-error.h>

#include <cstddef>
#include <cstdint>

struct CFGMNODE;

class ConfigError : public RTCError
{
public:
    /** "<function> failed: rc=<status>, pcszName=<name>". */
    ConfigError(const char *pcszFunction, int vrc, const char *pcszName);
    ConfigError(const ConfigError &) = default;
    ConfigError &operator=(const ConfigError &) = default;
    ~ConfigError() override = default;

    int status() const noexcept { return m_vrc; }

private:
    int m_vrc;
};

// Each returns the monitor's status when it is not negative and throws ConfigError otherwise.
int cfgInsertString(CFGMNODE *pNode, const char *pcszName, const char *pcszValue);
int cfgInsertString(CFGMNODE *pNode, const char *pcszName, const com::Utf8Str &rStrValue);
int cfgInsertString(CFGMNODE *pNode, const char *pcszName, const com::Bstr &rBstrValue);
int cfgInsertBytes(CFGMNODE *pNode, const char *pcszName, const void *pvBytes, size_t cbBytes);
int cfgInsertInteger(CFGMNODE *pNode, const char *pcszName, uint64_t u64Integer);
int cfgInsertNode(CFGMNODE *pNode, const char *pcszName, CFGMNODE **ppChild);
int cfgRemoveValue(CFGMNODE *pNode, const char *pcszName);

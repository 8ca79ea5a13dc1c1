// The registry stand-in: a tree of keys holding named string values, kept in one file.
// Registration writes it; activation and the interface-name lookup read it.
//
// Key paths are separated by '\' ("CLSID\{...}\InprocServer32"); names compare without
// regard to ASCII case. The value named "" is the key's default value.
//
// Every write is one transaction: the writer takes an exclusive lock on a lock file beside
// the store, reads the store, changes it, writes a temporary file and renames it over the
// store. Readers take no lock: they see the store before or after a write, never half of it.
#pragma once

#include <com/hresult.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace com {

/** Case-insensitive (ASCII) ordering of key and value names. */
struct RegistryNameLess
{
    bool operator()(const std::string &a, const std::string &b) const noexcept;
};

using RegistryValues = std::map<std::string, std::string, RegistryNameLess>;

/** The whole store in memory: every key by its full path, with its values. */
class RegistryTree
{
public:
    /** Creates the key and its missing parents. False for an empty path or an empty part. */
    bool createKey(const std::string &strKey);
    bool keyExists(const std::string &strKey) const;
    /** Removes the key with all its sub-keys; false when it did not exist. */
    bool deleteKey(const std::string &strKey);
    /** Creates the key when missing. */
    bool setValue(const std::string &strKey, const std::string &strName, const std::string &strValue);
    /** Null when the key or the value does not exist. */
    const std::string *value(const std::string &strKey, const std::string &strName) const;
    const RegistryValues *values(const std::string &strKey) const;

    std::string serialize() const;
    /** False (tree unchanged) when the text is not a store. */
    bool parse(const std::string &strText);

private:
    std::map<std::string, RegistryValues, RegistryNameLess> m_keys;
};

/**
 * The store's file: QUIL_COM_REGISTRY when set, else "quillstone/com-registry" under the
 * user's configuration folder ($XDG_CONFIG_HOME, else $HOME/.config). Empty when neither
 * can be formed.
 */
std::string registryPath();

/** Reads the store at strPath (a missing file is an empty store). REGDB_E_READREGDB. */
HRESULT registryRead(const std::string &strPath, RegistryTree &rTree);

/**
 * One write transaction on the store at strPath: fnChange edits the current tree, and the
 * tree is written back when it returns S_OK (any other result is returned and nothing is
 * written). REGDB_E_READREGDB or REGDB_E_WRITEREGDB on file failures.
 */
HRESULT registryUpdate(const std::string &strPath, const std::function<HRESULT(RegistryTree &)> &fnChange);

/**
 * How often the process has read a store (registryRead, the calls below and every write's read)
 * so far: tests compare two readings to tell whether code looked into the registry at all.
 */
uint64_t registryReadCount() noexcept;

// The calls on the process's store (registryPath()).

HRESULT RegCreateKey(const std::string &strKey);
/** S_OK when the key exists, REGDB_E_KEYMISSING when not. */
HRESULT RegOpenKey(const std::string &strKey);
/** Removes the key and its sub-keys; REGDB_E_KEYMISSING when it did not exist. */
HRESULT RegDeleteKey(const std::string &strKey);
HRESULT RegSetValue(const std::string &strKey, const std::string &strName, const std::string &strValue);
/** REGDB_E_KEYMISSING when the key or the value does not exist. */
HRESULT RegQueryValue(const std::string &strKey, const std::string &strName, std::string &rstrValue);

} // namespace com

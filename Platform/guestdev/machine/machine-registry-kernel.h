// The machine's local-machine root on the kernel's registry, so that the programs of the machine
// and its drivers read and write one store. Keys are paths below "\Registry\Machine" ('\'
// separated, any letter case); results are the programs' registry error numbers, and string
// values pass between the programs' 8-bit text and the kernel's 16-bit characters. Its source
// stays out of the unity batch: the simulated kernel's names and the registry stand-in's are the
// platform's both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace guestmachine::machinekey {

/** The path of name below the key at base (empty: the root); empty parts are skipped. */
void Join(const std::string &base, const std::string &name, std::string *pPath);
long Open(const std::string &path);
/** Creates the key and its missing parents, or opens it. */
long Create(const std::string &path);
/** The value's type and data (strings as 8-bit text with their terminators). */
long Query(const std::string &path, const std::string &value, uint32_t *puType, std::vector<uint8_t> *pData);
long Set(const std::string &path, const std::string &value, uint32_t uType, const std::vector<uint8_t> &data);
long DeleteValue(const std::string &path, const std::string &value);
/** Deletes a key without subkeys. */
long DeleteKey(const std::string &path);
/** The subkey's name at an index; ERROR_NO_MORE_ITEMS (259) past the last. */
long EnumKey(const std::string &path, uint32_t iIndex, std::string *pName);

} // namespace guestmachine::machinekey

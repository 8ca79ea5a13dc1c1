// The registered machines by the name of their settings file.
#include "machine-file-index.h"

#include <server/machine/machine.h>

#include <rt/path.h>

namespace {

// A null path, or one ending in a slash, gives an empty name, so its machine is still indexed,
// under "".
std::string fileNameOf(const char *pszPath)
{
    const char *const pszName = pszPath ? RTPathFilename(pszPath) : nullptr;
    return pszName ? pszName : "";
}

} // namespace

// The caller holds m_lock and passes the name the entry was made under. Several machines can share
// that name, so the pointer picks the entry.
void MachineFileIndex::eraseByFileNameLocked(Machine *pMachine, const std::string &strName)
{
    auto const [itFirst, itEnd] = m_byFileName.equal_range(strName);
    for (auto it = itFirst; it != itEnd; ++it)
        if (it->second == pMachine)
        {
            m_byFileName.erase(it);
            return;
        }
}

void MachineFileIndex::add(Machine *pMachine, const char *pszSettingsFileFull)
{
    std::string strName = fileNameOf(pszSettingsFileFull);
    std::lock_guard guard(m_lock);
    // A second add changes nothing, even with another path; only moved() renames an entry.
    if (m_fileNameOf.count(pMachine))
        return;
    m_byFileName.emplace(strName, pMachine);
    m_fileNameOf.emplace(pMachine, std::move(strName));
}

void MachineFileIndex::moved(Machine *pMachine, const char *pszSettingsFileFull)
{
    std::string strName = fileNameOf(pszSettingsFileFull);
    std::lock_guard guard(m_lock);
    auto const itOf = m_fileNameOf.find(pMachine);
    // Only the name counts: a move from /a/x.xml to /b/x.xml leaves the index as it is.
    if (itOf == m_fileNameOf.end() || itOf->second == strName)
        return;
    // Needs the old name, so itOf->second is overwritten last.
    eraseByFileNameLocked(pMachine, itOf->second);
    m_byFileName.emplace(strName, pMachine);
    itOf->second = std::move(strName);
}

void MachineFileIndex::remove(Machine *pMachine)
{
    std::lock_guard guard(m_lock);
    auto const itOf = m_fileNameOf.find(pMachine);
    if (itOf == m_fileNameOf.end())
        return;
    // The name is passed by reference out of itOf, which must therefore be erased afterwards.
    eraseByFileNameLocked(pMachine, itOf->second);
    m_fileNameOf.erase(itOf);
}

void MachineFileIndex::clear()
{
    std::lock_guard guard(m_lock);
    m_byFileName.clear();
    m_fileNameOf.clear();
}

// These are candidates only, as folders are not compared: CreateMachine still checks the full
// paths.
std::vector<ComObjPtr<Machine>> MachineFileIndex::withFileName(const char *pszFileName) const
{
    std::vector<ComObjPtr<Machine>> aMachines;
    std::lock_guard guard(m_lock);
    auto const [itFirst, itEnd] = m_byFileName.equal_range(pszFileName ? pszFileName : "");
    // The map holds bare pointers, so references are taken before the lock lets a remove()
    // through.
    for (auto it = itFirst; it != itEnd; ++it)
        aMachines.emplace_back(it->second);
    return aMachines;
}

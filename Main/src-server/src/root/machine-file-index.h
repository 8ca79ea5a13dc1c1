// The registered machines by the name of their settings file: a create looks for the registered
// machine of its file among the few of the same file name instead of walking all of them.
#pragma once

#include <glue/com-ptr.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class Machine;

/**
 * Taken last: no other lock is taken under its own. A machine's entry is made with the machine's
 * lock held (its settings file cannot move meanwhile) and follows each move of the file, which
 * the machine reports under its write lock.
 */
class MachineFileIndex
{
public:
    void add(Machine *pMachine, const char *pszSettingsFileFull);
    /** The machine's settings file is now this one; nothing for a machine not in the index. */
    void moved(Machine *pMachine, const char *pszSettingsFileFull);
    void remove(Machine *pMachine);
    void clear();
    /** The machines whose settings file has this file name, each with a reference. */
    std::vector<ComObjPtr<Machine>> withFileName(const char *pszFileName) const;

private:
    void eraseByFileNameLocked(Machine *pMachine, const std::string &strName);

    mutable std::mutex m_lock;
    std::unordered_multimap<std::string, Machine *> m_byFileName;
    std::unordered_map<Machine *, std::string> m_fileNameOf;
};

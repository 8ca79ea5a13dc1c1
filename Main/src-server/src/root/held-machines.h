// The machines that operations an earlier server left unfinished hold back from loading: a
// snapshot's deletion that a start could not finish (its folder not there, the disk full) or
// may not finish yet (a VM process of that server still holds the machine). Such a machine
// reads inaccessible with the reason; a check of its accessibility tries again, and a thread
// of the root object does so once the VM process that held it has ended.
#pragma once

#include <server/root/operation-record.h>

#include <glue/utf8str.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HeldMachines
{
public:
    HeldMachines() = default;
    HeldMachines(const HeldMachines &) = delete;
    HeldMachines &operator=(const HeldMachines &) = delete;
    ~HeldMachines() { stop(); }

    /** The record holds the machine of that settings file, for that reason; fVmHolds: until the VM process has ended. */
    void hold(const com::Utf8Str &strSettingsFile, const OperationRecord::Entries &rRecord, const com::Utf8Str &strWhy,
              bool fVmHolds);
    /** Whether the machine is held, and why (a machine being finished is held as well). */
    bool isHeld(const com::Utf8Str &strSettingsFile, com::Utf8Str &strWhy);
    /**
     * Takes the records that hold the machine for one try at finishing them (a second try waits
     * for the first's end); false when none hold it. The try ends with release().
     */
    bool claim(const com::Utf8Str &strSettingsFile, std::vector<OperationRecord::Entries> &records);
    /** Ends a try: the records still unfinished hold the machine as before, or with the new reason. */
    void release(const com::Utf8Str &strSettingsFile, std::vector<OperationRecord::Entries> unfinished,
                 const com::Utf8Str &strWhy, bool fVmHolds);
    /** The settings files of the machines that VM processes hold. */
    std::vector<com::Utf8Str> heldByVms();

    /**
     * Starts the thread that calls fnTry for each machine a VM process holds, about four times a
     * second, while there is one; it is not started again once running.
     */
    void watch(std::function<void(const com::Utf8Str &)> fnTry);
    /** Ends the thread (before the root object's registries go). */
    void stop();
    /** Whether two paths name the same settings file (made absolute and normalised). */
    static bool sameFile(const com::Utf8Str &strA, const com::Utf8Str &strB) { return keyOf(strA) == keyOf(strB); }

private:
    struct Held
    {
        std::vector<OperationRecord::Entries> records;
        com::Utf8Str strWhy;
        bool fVmHolds = false;
        bool fClaimed = false;
    };
    static std::string keyOf(const com::Utf8Str &strSettingsFile);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, Held> m_held;
    std::thread m_watcher;
    bool m_fStop = false;
};

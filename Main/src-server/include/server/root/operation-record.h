// The record an operation that changes several files writes before its first change, so that
// the next server start finishes or undoes what a server that ended during it left behind.
#pragma once

#include <glue/utf8str.h>

#include <string>
#include <utility>
#include <vector>

/**
 * One operation's record, a small file in the home folder's "Unfinished" folder. It names the
 * files the operation makes or removes: the next start deletes each of them that no settings
 * file on disk names, removes the folders it names once empty, and then the record. Entries of
 * other keys tell the start what else an operation of that kind needs finished (a merge, a
 * rename). The record goes when the operation ends; one kept (keep()) is left to the next start.
 */
class OperationRecord
{
public:
    /** An empty record of the operation in the home folder's records (nothing written yet). */
    OperationRecord(const com::Utf8Str &aHomeFolder, const char *pszOperation);
    OperationRecord(const OperationRecord &) = delete;
    OperationRecord &operator=(const OperationRecord &) = delete;
    /** Removes the record unless it was kept. */
    ~OperationRecord();

    /** A file the operation makes or removes: the start deletes it unless a settings file names it. */
    void addFile(const com::Utf8Str &aPath);
    /** A folder the operation makes: the start removes it once empty (the later ones first). */
    void addFolder(const com::Utf8Str &aPath);
    /** An entry of another key. */
    void add(const char *pszKey, const com::Utf8Str &aValue);
    /** Writes the record whole, the first time or again: beside it, flushed, renamed. A runtime status. */
    int write();
    /**
     * write() for a record that only names files to delete after a kill: where it cannot be
     * written (the home folder full) the operation goes on, and a line in the release log says
     * what a server that ended during it would leave.
     */
    void writeWhereItCan() noexcept;
    /** Leaves the record to the next start (what it names may still be there). */
    void keep() noexcept { m_fKept = true; }
    /** Keeps the record when a file it names is still there (an undoing that could not delete it); whether it does. */
    bool keepWhileFilesExist() noexcept;
    /** Removes the written record now. */
    void remove() noexcept;
    bool isWritten() const noexcept { return m_fWritten; }

    /** A record as the start reads it. */
    struct Entries
    {
        com::Utf8Str strPath;
        std::string strOperation;
        std::vector<std::pair<std::string, com::Utf8Str>> entries;
        /** The values of one key, in record order. */
        std::vector<com::Utf8Str> values(const char *pszKey) const;
    };
    /** The records in the home folder; those that cannot be read are removed (with a log line). */
    static std::vector<Entries> readAll(const com::Utf8Str &aHomeFolder);
    /** Removes one record the start has finished. */
    static void removeRecord(const com::Utf8Str &aPath) noexcept;

private:
    com::Utf8Str m_strPath;
    std::string m_strOperation;
    std::vector<std::pair<std::string, com::Utf8Str>> m_entries;
    bool m_fWritten = false;
    bool m_fKept = false;
};

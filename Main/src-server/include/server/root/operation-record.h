// The record an operation that changes several files writes before its first change, so that
// the next server start finishes or undoes what a server that ended during it left behind.
#pragma once

#include <glue/utf8str.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

/**
 * One operation's record, a small file in the home folder's "Unfinished" folder. It names the
 * files the operation makes or removes and the folders they lie in: the next start deletes each
 * of those files that no settings file on disk names, removes the folders it names once empty,
 * and then the record. Entries of other keys tell the start what else an operation of that kind
 * needs finished (a merge, a rename). The record goes when the operation ends; one kept (keep())
 * is left to the next start.
 *
 * What a record may make the start remove is bounded by its kind (OperationRecord::Kind): only
 * files of the kinds its operation makes, each directly in a folder the record names as one of
 * its places, never a file of the home folder itself, and only absolute, normalised paths. A
 * kind that names what its operation is about (a machine's settings file) is bounded further by
 * that machine as the files on disk show it: its places count only where they are folders of that
 * machine (the start works that out, not the record). A record that cannot be read (cut short, of
 * no known kind, with a key its kind does not have) or that is not the server's own (another
 * user's, or not a plain file) is set aside into "Unfinished/unreadable" and named in the release
 * log; nothing it names is touched. The records' folder and the one of those set aside are the
 * server's own: folders of its user, mode 0700, no links.
 */
class OperationRecord
{
public:
    /** The kinds of file a record's "file" entries may name. */
    enum FileKinds : unsigned
    {
        File_Image = 1,      ///< a disk image: a name with an extension of one of the disk library's formats
        File_SavedState = 2, ///< "<name>.sav"
        File_Settings = 4,   ///< "<name>.quil", and the "-tmp" and "-prev" files its writer leaves beside it
        File_Log = 8,        ///< "Quil.log" and "Quil.png" with their older numbered ones, in a "Logs" folder
    };

    /** The folders of the machine an operation is about that its files may lie in. */
    enum SubjectFolders : unsigned
    {
        Folder_Own = 1,       ///< the folder of the machine's settings file
        Folder_Snapshots = 2, ///< its snapshot folder
        Folder_Media = 4,     ///< the folders of the images and saved states its settings file names
        Folder_Logs = 8,      ///< its "Logs" folder
    };

    /**
     * An operation that writes records: its name (the first word of its records' file names),
     * the kinds of file it makes or removes, and the keys of its own beyond "file", "folder" and
     * "place": those whose values are paths, and the others. A new operation declares itself in
     * the table of kinds (operation-record.cpp); a record of no declared kind is never acted on.
     *
     * An operation about a machine names the key of its settings file (pszSubjectKey: a
     * registered machine's, or with pszSubjectIdKey the machine of that id, registered or not),
     * and which of its folders its files lie in: fFolders while the settings file is there, and
     * fFoldersWithoutSettings (made from its path) once or before it is not. Without a subject
     * key the files a record names are what its operation makes (a new image, a new settings
     * file), bounded by its places.
     */
    struct Kind
    {
        const char *pszName;
        unsigned fFiles;
        std::array<const char *, 6> apszPathKeys;
        std::array<const char *, 6> apszOtherKeys;
        const char *pszSubjectKey = nullptr;
        const char *pszSubjectIdKey = nullptr;
        unsigned fFolders = 0;
        unsigned fFoldersWithoutSettings = 0;
    };
    /** The declared kind of that name, or null. */
    static const Kind *findKind(const std::string &strName) noexcept;
    /** The kinds of file (FileKinds) the path's name shows. */
    static unsigned fileKindsOf(const std::string &strPath);

    /** An empty record of the operation in the home folder's records (nothing written yet). */
    OperationRecord(const com::Utf8Str &aHomeFolder, const char *pszOperation);
    OperationRecord(const OperationRecord &) = delete;
    OperationRecord &operator=(const OperationRecord &) = delete;
    /** Removes the record unless it was kept. */
    ~OperationRecord();

    /**
     * A file the operation makes or removes: the start deletes it unless a settings file names
     * it. It must lie directly in one of the record's places (addPlace).
     */
    void addFile(const com::Utf8Str &aPath);
    /** A folder the operation makes: the start removes it once empty (the later ones first). */
    void addFolder(const com::Utf8Str &aPath);
    /** A folder the operation makes or removes files in (the machine's, its snapshots', an image's). */
    void addPlace(const com::Utf8Str &aPath);
    /** addFile, with the file's own folder as a place. */
    void addFileAndPlace(const com::Utf8Str &aPath);
    /** An entry of another key (a path key's value is made absolute and normalised). */
    void add(const char *pszKey, const com::Utf8Str &aValue);
    /** Drops the "file" entries (the operation removed them all): written again, it names only its folders. */
    void forgetFiles() noexcept;
    /**
     * Writes the record whole, the first time or again: beside it, flushed, renamed, and the
     * records' folder flushed, so that it is on the disk before the operation's next step. A
     * runtime status.
     */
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
    /**
     * The records in the home folder that can be read. A record still being written is removed
     * (it was never relied on); one that cannot be read, or another user's, is set aside (with a
     * log line), never over another file. None when the records' folder is not the server's own
     * (a link, another user's); one open to others is closed to them first.
     */
    static std::vector<Entries> readAll(const com::Utf8Str &aHomeFolder);
    /**
     * Why the start may not remove that "file" entry of the record (empty: it may): not of a
     * kind its operation makes, not directly in one of its places, or one of the home folder's
     * own files.
     */
    static std::string whyNotToRemoveFile(const Entries &rRecord, const com::Utf8Str &aHomeFolder,
                                          const com::Utf8Str &aPath);
    /** Why the start may not remove that "folder" entry (empty: it may, once empty): not a place nor above one. */
    static std::string whyNotToRemoveFolder(const Entries &rRecord, const com::Utf8Str &aHomeFolder,
                                            const com::Utf8Str &aPath);
    /** Removes one record the start has finished. */
    static void removeRecord(const com::Utf8Str &aPath) noexcept;

private:
    com::Utf8Str m_strPath;
    std::string m_strOperation;
    const Kind *m_pKind = nullptr;
    std::vector<std::pair<std::string, com::Utf8Str>> m_entries;
    bool m_fWritten = false;
    bool m_fKept = false;
};

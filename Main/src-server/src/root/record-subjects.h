// What the record of an unfinished operation is about, as the files on disk show it, not as the
// record says: the machine whose settings file it names (a registered machine's, or the one of
// the id it names), and the folders of that machine its operation makes or removes files in. A
// start acts on a record only inside those folders, so that a record left from elsewhere (a home
// restored from a backup, one written by hand) removes nothing of the user's.
#pragma once

#include <server/root/operation-record.h>

#include <glue/guid.h>
#include <glue/utf8str.h>

#include <set>
#include <string>

namespace settings {
class MainConfigFile;
}

namespace recordsubject {

/** The path made absolute and normalised against the folder; empty when it cannot be. */
std::string absoluteIn(const com::Utf8Str &strFolder, const com::Utf8Str &strPath);
/** The folder the path lies in. */
std::string folderOf(const std::string &strPath);
/** Whether strPath lies below strFolder (at any depth). */
bool isInFolder(const std::string &strPath, const std::string &strFolder);

/** Whether the settings file parses and holds the machine of that id. */
bool holdsMachine(const com::Utf8Str &strFile, const com::Guid &uuid);
/** Whether the path is a plain file (no link) of this process's user. */
bool isOwnPlainFile(const char *pszPath);

/** What a start knows before it reads a record: the registered machines' settings files and the global one. */
struct Known
{
    std::set<std::string> registered;       ///< absolute, normalised
    std::string strGlobalFile;              ///< absolute, normalised
    std::set<std::string> globalMediaFolders; ///< the folders of the media the global registry names
};
/** The registered machines' settings files the global settings name, absolute and normalised. */
std::set<std::string> registeredFiles(const settings::MainConfigFile &rGlobal, const com::Utf8Str &strHomeFolder);

/** The folders of the machine a record is about, where its operation makes or removes files. */
struct Subject
{
    /** False for a kind whose files are what it makes (its places bound it alone). */
    bool fBounded = false;
    /** The folders its files may lie in directly. */
    std::set<std::string> folders;
    /** The files it may remove besides (a gone settings file's own "-tmp" and "-prev"). */
    std::set<std::string> files;
    /** The folders it may remove once empty. */
    std::set<std::string> emptyFolders;
    /** What the record is about, or why it is about nothing, for the log. */
    std::string strAbout;

    bool allowsFile(const std::string &strPath) const;
    bool allowsFolder(const std::string &strPath) const;
};
/** The subject of the record, from the settings files on disk. */
Subject subjectOf(const OperationRecord::Entries &rRecord, const Known &rKnown);

/**
 * Drops the record's "machine" and "registry" entries that name neither the global settings
 * file nor a registered machine's, naming each in the log: a start changes no other settings
 * file, nor the images they name.
 */
void keepRegisteredOnly(OperationRecord::Entries &rRecord, const std::set<std::string> &registered,
                        const std::string &strGlobalFile);

} // namespace recordsubject

// What the toolbox's commands share.
#pragma once

#include <QuilService/QuilServiceToolBox.h>

#include <rt/file.h>
#include <rt/getopt.h>

#include <string>
#include <vector>

/** A path as the guest names it: the guest is of the Windows kind, so a backslash separates
 *  folders as a slash does (the host writes its paths with backslashes). */
std::string QuilServiceToolBoxGuestPath(const char *pszPath);

/** The operands of cat, ls and stat, in command-line order. */
using QuilServiceToolBoxPathList = std::vector<std::string>;
/** Appends a path; VERR_NO_MEMORY when it cannot. */
int QuilServiceToolBoxPathListAdd(QuilServiceToolBoxPathList &list, const char *pszPath);

int QuilServiceToolBoxCat(int argc, char **argv);
int QuilServiceToolBoxLs(int argc, char **argv);
int QuilServiceToolBoxMkDir(int argc, char **argv);
int QuilServiceToolBoxRm(int argc, char **argv);
int QuilServiceToolBoxStat(int argc, char **argv);
/**
 * Copies input to output (NIL: the process's standard input and output). With pcbCopied (a
 * file being written) the bytes are counted there and a failed write ends the copy with its
 * status; writes to standard output are not examined.
 */
int QuilServiceToolBoxCatOutput(RTFILEHANDLE hInput, RTFILEHANDLE hOutput, uint64_t *pcbCopied = nullptr);

/** The file cat writes with --output: without the target's name until publish() gives it. */
class QuilServiceToolBoxCatFile
{
public:
    QuilServiceToolBoxCatFile() = default;
    ~QuilServiceToolBoxCatFile();
    QuilServiceToolBoxCatFile(const QuilServiceToolBoxCatFile &) = delete;
    QuilServiceToolBoxCatFile &operator=(const QuilServiceToolBoxCatFile &) = delete;

    /** Makes the file in the target's folder; VERR_PATH_NOT_FOUND when the folder is missing,
     *  VERR_IS_A_DIRECTORY for a folder, the access status for a target that may not be written. */
    int create(const std::string &target);
    RTFILEHANDLE handle() const { return m_hFile; }
    /** Flushes the file and renames it over the target. */
    int publish();
    /** Removes what was written (the target stays as it was). */
    void discard();

private:
    RTFILEHANDLE m_hFile = NIL_RTFILEHANDLE;
    std::string m_target, m_folder, m_leaf;
    /** The file's hidden name beside the target while it has one. */
    std::string m_hidden;
};

/**
 * What cat, ls and stat handle alike: 'h' (usage) and 'V' (version) end the command with 0, an
 * operand is appended to the list (*prc its status), anything else gets the parser's message
 * and exit code 2. -1 when the command goes on.
 */
int QuilServiceToolBoxCommonOption(int ch, const RTOPTIONVALUE &value, QuilServiceToolBoxPathList &paths, int *prc);
/** After a failed collection of options and operands: the message when verbose; exit code 1. */
int QuilServiceToolBoxCollectFailed(int rc, bool fVerbose);

void QuilServiceToolBoxUsage();
void QuilServiceToolBoxVersion();
void QuilServiceToolBoxNotImplemented(const char *pszOption);
/** The machine-readable stream's header ("hdr_id", "hdr_ver") and footer (four NUL bytes). */
void QuilServiceToolBoxPrintHeader(const char *pszId);
void QuilServiceToolBoxPrintFooter();
/** One machine-readable field, "key=value" and its NUL byte. */
void QuilServiceToolBoxPrintField(const std::string &field);

// Extension packs on disk: pack names and their folder form, version and module names, the
// descriptor "ExtPack.xml", and the checks of a pack file (a gzip-compressed tar archive with
// the descriptor, a manifest, a signature, licences and the pack's modules).
//
// Plain functions, shared by the server, the console library and the install helper program.
// Name and version checks answer true or false. Descriptor functions answer nothing on success
// or the error text. Pack-file functions return a runtime status and describe a failure in the
// caller's buffer, which they empty first and cut a longer text to.
#pragma once

#include <rt/cpp-string.h>
#include <rt/manifest.h>
#include <rt/vfs.h>

#include <optional>

namespace xml {
class Document;
}

/** The member and file names of a pack. */
inline constexpr char kszExtPackDescriptionName[] = "ExtPack.xml";
inline constexpr char kszExtPackManifestName[] = "ExtPack.manifest";
inline constexpr char kszExtPackSignatureName[] = "ExtPack.signature";
/** Licence members begin with this ("ExtPack-license.txt", "ExtPack-license.de.html" ...). */
inline constexpr char kszExtPackLicenseNamePrefix[] = "ExtPack-license";

inline constexpr size_t kcchExtPackNameMin = 3;
inline constexpr size_t kcchExtPackNameMax = 64;
/** Descriptor, manifest, signature and licences are held in memory; each is smaller than this. */
inline constexpr uint64_t kcbExtPackStandardMemberMax = 1024 * 1024;
/** Every other file member is smaller than this (9 GiB). */
inline constexpr uint64_t kcbExtPackMemberMax = UINT64_C(9) * 1024 * 1024 * 1024;

struct ExtPackPlugInDesc;

/** What a pack's descriptor says. */
struct ExtPackDesc
{
    RTCString name;
    RTCString description;
    RTCString version;
    uint32_t revision = 0;
    RTCString mainModule;
    /** Empty when the pack has no remote-display module. */
    RTCString qrdeModule;
    /** Plug-ins are not read from descriptors: always 0 and null. */
    uint32_t plugInCount = 0;
    ExtPackPlugInDesc *plugIns = nullptr;
    bool showLicense = false;

    /** Empties the strings and zeroes the rest. */
    void reset();
};

// ---- Names ----------------------------------------------------------------------------------

/** 3 to 64 ASCII letters, digits and spaces. */
bool isValidExtPackName(const char *pszName) noexcept;
/** 3 to 64 ASCII letters, digits and underscores, within the first cchMax characters (or all). */
bool isValidMangledExtPackName(const char *pszMangledName, size_t cchMax = RTSTR_MAX) noexcept;
/** The name with spaces turned into underscores (the pack's folder name); none for an invalid name. */
std::optional<RTCString> mangleExtPackName(const char *pszName);
/** The first cchMax characters (or all) with underscores turned back into spaces; none unless valid. */
std::optional<RTCString> unmangleExtPackName(const char *pszMangledName, size_t cchMax = RTSTR_MAX);
/**
 * The pack's folder below pszParentDir into the buffer. VERR_INTERNAL_ERROR_5 for an invalid
 * name, VERR_INTERNAL_ERROR_4 when mangling fails, else the status of joining the two.
 */
int calcExtPackDir(char *pszExtPackDir, size_t cbExtPackDir, const char *pszParentDir, const char *pszName);
/**
 * The pack name at the start of a pack file's name ("/d/Good_Pack-1.0.quil-extpack" gives
 * "Good Pack"): the leading letters, digits and underscores, when 3 to 64, unmangled.
 */
std::optional<RTCString> extractExtPackNameFromTarballPath(const char *pszTarball);
/**
 * Digit groups joined by single dots, then optionally "-" or "_" and a run of upper-case
 * letters, digits, dashes and underscores, then optionally "r" and digits ("4.1.0_BETA-2r38065").
 */
bool isValidExtPackVersion(const char *pszVersion) noexcept;
/** Not empty; ASCII letters, digits, dashes and underscores only (no folder, no extension). */
bool isValidExtPackModuleName(const char *pszName) noexcept;

// ---- The descriptor -------------------------------------------------------------------------

/** Fills *pDesc from a parsed descriptor; on failure *pDesc stays as it was. */
std::optional<RTCString> readExtPackDescriptor(const xml::Document &rDoc, ExtPackDesc *pDesc);
/**
 * Reads "ExtPack.xml" of an installed pack's folder (which must be a regular file, not a
 * symbolic link); pObjInfo (optional) receives the file's information.
 */
std::optional<RTCString> loadExtPackDescriptor(const char *pszDir, ExtPackDesc *pDesc, PRTFSOBJINFO pObjInfo);
/** Reads the descriptor from a file (the pack member in memory), at most 1 MiB of it. */
std::optional<RTCString> loadExtPackDescriptorFromFile(RTVFSFILE hVfsFile, ExtPackDesc *pDesc, PRTFSOBJINFO pObjInfo);

// ---- Pack files -----------------------------------------------------------------------------

/** The members of the open pack file, read from its start (the file stays open). */
int openExtPackTarFsStream(RTFILEHANDLE hTarballFile, char *pszError, size_t cbError, PRTVFSFSSTREAM phTarFss) noexcept;
/** The rules of member names; VERR_INVALID_NAME or VERR_PATH_IS_NOT_RELATIVE. */
int validateExtPackMemberName(const char *pszName, char *pszError, size_t cbError) noexcept;
/** A member as a directory or a file (by its kind) that a pack may hold. */
int validateExtPackMember(const char *pszName, RTVFSOBJTYPE enmType, RTVFSOBJ hVfsObj, char *pszError,
                          size_t cbError) noexcept;
/**
 * A descriptor, manifest, signature or licence member: a UTF-8 file below 1 MiB, read into
 * memory. *phVfsObj is replaced by the in-memory file; phVfsFile (optional) is the member's
 * slot: filled already means a second such member, else it receives the file.
 */
int validateExtPackStandardMember(const char *pszName, RTVFSOBJTYPE enmType, PRTVFSOBJ phVfsObj, PRTVFSFILE phVfsFile,
                                  char *pszError, size_t cbError) noexcept;
/** The pack's manifest member against the manifest computed from the members. */
int validateExtPackManifest(RTMANIFEST hOurManifest, RTVFSFILE hManifestFile, char *pszError, size_t cbError) noexcept;
/** The descriptor member, and its name against pszExpectedName (optional, letter case ignored). */
int validateExtPackXml(RTVFSFILE hXmlFile, const char *pszExpectedName, char *pszError, size_t cbError) noexcept;
/**
 * The whole check of a pack file. On success hands out (when asked) the manifest computed from
 * the members and the descriptor member in memory; both are set to null first.
 */
int validateExtPackTarball(RTFILEHANDLE hTarballFile, const char *pszExpectedName, char *pszError, size_t cbError,
                           PRTMANIFEST phValidManifest, PRTVFSFILE phXmlFile) noexcept;

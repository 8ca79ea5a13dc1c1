// Manifests: per entry (a file name) its size and digests, computed from streams or read from
// the standard text form, and compared.
//
// The standard form has one line per entry and attribute, "<WORD> (<name>) = <value>", as
// "sha256sum --tag" writes it; "<WORD> (<name>)= <value>" reads too. A manifest is used by one
// thread at a time.
#pragma once

#include <rt/vfs.h>

struct RTMANIFESTINT;
using RTMANIFEST = RTMANIFESTINT *;
using PRTMANIFEST = RTMANIFEST *;
inline constexpr RTMANIFEST NIL_RTMANIFEST = nullptr;

// Attributes of an entry; the words of the standard form are "SIZE", "MD5", "SHA1", "SHA256"
// and "SHA512".
inline constexpr uint32_t RTMANIFEST_ATTR_SIZE = 0x01;
inline constexpr uint32_t RTMANIFEST_ATTR_MD5 = 0x02;
inline constexpr uint32_t RTMANIFEST_ATTR_SHA1 = 0x04;
inline constexpr uint32_t RTMANIFEST_ATTR_SHA256 = 0x08;
inline constexpr uint32_t RTMANIFEST_ATTR_SHA512 = 0x10;
inline constexpr uint32_t RTMANIFEST_ATTR_ALL = 0x1F;

/** RTManifestEqualsEx: an attribute that only one side has is not a difference. */
inline constexpr uint32_t RTMANIFEST_EQUALS_IGN_MISSING_ATTRS = 0x1;

/** An empty manifest; fFlags must be 0. */
int RTManifestCreate(uint32_t fFlags, PRTMANIFEST phManifest) noexcept;
/** The new count; UINT32_MAX for a null handle. */
uint32_t RTManifestRetain(RTMANIFEST hManifest) noexcept;
/** The remaining count (0: the manifest is gone); 0 for a null handle. */
uint32_t RTManifestRelease(RTMANIFEST hManifest) noexcept;

/**
 * Reads the stream to its end and adds pszEntry with the attributes fAttrs (SIZE and SHA256
 * are computed; other digests give VERR_NOT_SUPPORTED). VERR_ALREADY_EXISTS, before anything
 * is read, when the manifest has the entry; a read failure gives its status and adds nothing.
 */
int RTManifestEntryAddIoStream(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos, const char *pszEntry, uint32_t fAttrs) noexcept;
bool RTManifestEntryExists(RTMANIFEST hManifest, const char *pszEntry) noexcept;
/** Whether the manifest has the entry with every attribute in fAttrs (a SHA256 read from a file, say). */
bool RTManifestEntryHasAttrs(RTMANIFEST hManifest, const char *pszEntry, uint32_t fAttrs) noexcept;

/**
 * Adds the entries of a manifest in the standard form, read to the stream's end. Blank lines
 * and CR LF line ends are accepted, hexadecimal digits in either case. A malformed line, or an
 * entry given the same attribute twice, is VERR_MANIFEST_WRONG_FILE_FORMAT; an unknown word
 * VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE. On failure the manifest is left as it was.
 */
int RTManifestReadStandard(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos) noexcept;

/**
 * Compares two manifests, leaving out the entries named in papszIgnoreEntries (null-terminated,
 * optional). Entries are walked in byte order of their names and the first difference is
 * described in pszError (optional; cut to cbError): "'<name>' is only in the first manifest"
 * (or second), "'<name>': <WORD> differs", and without RTMANIFEST_EQUALS_IGN_MISSING_ATTRS
 * "'<name>': <WORD> is only in the first manifest" (or second). VINF_SUCCESS (with an empty
 * text) or VERR_NOT_EQUAL.
 */
int RTManifestEqualsEx(RTMANIFEST hManifest1, RTMANIFEST hManifest2, const char *const *papszIgnoreEntries,
                       uint32_t fFlags, char *pszError, size_t cbError) noexcept;

// ---- Manifests of (file, digest) pairs ------------------------------------------------------
// The form the appliances use: one line per file, "SHA1 (<file name>)= <digest>\n".

/** One file of a manifest: its path (only the file-name part is written and compared) and digest text. */
struct RTMANIFESTTEST
{
    const char *pszTestFile;
    const char *pszTestDigest;
};
using PRTMANIFESTTEST = RTMANIFESTTEST *;
using PCRTMANIFESTTEST = const RTMANIFESTTEST *;

/**
 * The manifest of cFiles pairs, in their order, in a new buffer (RTMemFree) of *pcbSize bytes
 * without a terminator. The digest text is written as given. VERR_INVALID_PARAMETER for a
 * path without a file name or a name or digest holding a line break.
 */
int RTManifestWriteFilesBuf(void **ppvBuf, size_t *pcbSize, PCRTMANIFESTTEST paFiles, size_t cFiles) noexcept;

/**
 * Checks the manifest text against cTests pairs, each matched to the line of its file-name
 * part. Every line is read first: a malformed line (blank lines and CR LF ends pass) gives
 * VERR_MANIFEST_WRONG_FILE_FORMAT, a digest word other than "SHA1"
 * VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE. Then, pair by pair: a pair without a line gives
 * VERR_MANIFEST_FILE_MISMATCH, a digest that differs (letter case aside)
 * VERR_MANIFEST_DIGEST_MISMATCH with the pair's index in *piFailed (optional); last, a line
 * that no pair took gives VERR_MANIFEST_FILE_MISMATCH.
 */
int RTManifestVerifyFilesBuf(const void *pvBuf, size_t cbSize, PCRTMANIFESTTEST paTests, size_t cTests,
                             size_t *piFailed) noexcept;

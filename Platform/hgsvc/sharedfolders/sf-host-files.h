// The shared-folders service's file functions on the host: every path the guest names is
// resolved beneath its share's folder, handles are the service's own numbers for file
// descriptors, and listings are taken once per handle and handed out in order.
#pragma once

#include <hgsvc/svc-parm.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sfhost {

/** A mapped share as the file functions see it. */
struct Share
{
    std::string hostPath;
    bool fWritable;
};

struct Handle;

/**
 * A counted UTF-16 string parameter (u16 size, u16 length, text). Strict, as the host's calls
 * are held to: the counts agree with each other and the parameter, and a zero character ends
 * the text and is its only one. Otherwise, as the guest's: the text lies inside the size and
 * the parameter.
 */
int CountedString(const QUILHGCMSVCPARM &parm, std::u16string *pText, bool fStrict);

/** UTF-16 text as UTF-8: VERR_NO_TRANSLATION for a lone surrogate, VERR_INVALID_NAME for a NUL. */
int ToUtf8(const std::u16string &text, std::string *pUtf8);

class Files
{
public:
    /** lookup: the share of a root, null when the root is not mapped. */
    explicit Files(std::function<const Share *(uint32_t)> lookup);
    ~Files();
    Files(const Files &) = delete;
    Files &operator=(const Files &) = delete;

    /** One of the file functions; VERR_NOT_SUPPORTED for any other number. */
    int call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    /** Closes what a client left open. */
    void dropClient(uint32_t idClient);
    /** Whether the guest may create symbolic links (links are never followed either way). */
    void allowSymlinks() { m_fSymlinks = true; }

private:
    int create(uint32_t idClient, const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int readWrite(const Share &share, bool fWrite, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int lock(uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int list(uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int information(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int remove(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int rename(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int readLink(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    int symlink(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    Handle *handleOf(const QUILHGCMSVCPARM &parm, uint32_t root);

    std::function<const Share *(uint32_t)> m_lookup;
    std::map<uint64_t, std::unique_ptr<Handle>> m_handles;
    uint64_t m_uNextHandle = 1;
    bool m_fSymlinks = false;
};

} // namespace sfhost

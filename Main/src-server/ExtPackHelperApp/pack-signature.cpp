// The pack signature's check with OpenSSL's CMS functions.
//
// Linux notes:
// - The certificate folder is checked as the loader checks module folders (owner root or the
//   user, nobody else may write, no links), and every certificate in its files is trusted as
//   it is: a signer's own certificate may be placed there as well as a CA's.
#include "pack-signature.h"

#include <win/fd.h>

#include <rt/err.h>
#include <rt/hardened-ldr.h>

#include <openssl/bio.h>
#include <openssl/pem.h> // before cms.h, which declares its PEM functions only after it
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/** No certificate file is this large. */
constexpr off_t kcbSignatureCertFileMax = 1024 * 1024;

struct SignatureBioFree
{
    void operator()(BIO *p) const noexcept { BIO_free(p); }
};
struct SignatureStoreFree
{
    void operator()(X509_STORE *p) const noexcept { X509_STORE_free(p); }
};
struct SignatureCmsFree
{
    void operator()(CMS_ContentInfo *p) const noexcept { CMS_ContentInfo_free(p); }
};
struct SignatureX509Free
{
    void operator()(X509 *p) const noexcept { X509_free(p); }
};
struct SignatureDirClose
{
    void operator()(DIR *p) const noexcept { ::closedir(p); }
};

/** What OpenSSL's queue says about the last failure, emptying it. */
std::string signatureOpenSslErrors()
{
    std::string strText;
    const char *pszData = nullptr;
    int fFlags = 0;
    while (unsigned long const uErr = ERR_get_error_all(nullptr, nullptr, nullptr, &pszData, &fFlags))
    {
        if (!strText.empty())
            strText += "; ";
        const char *pszReason = ERR_reason_error_string(uErr);
        strText += pszReason ? pszReason : "unknown error";
        if (pszData && *pszData && (fFlags & ERR_TXT_STRING))
            strText.append(" (").append(pszData).append(")");
    }
    return strText.empty() ? std::string("no reason given") : strText;
}

/** The whole file of the name in the folder; false when it is no regular file of a sane size. */
bool signatureReadCertFile(int fdDir, const char *pszName, std::string &rstrText)
{
    win::Fd File(::openat(fdDir, pszName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat St;
    if (File.get() < 0 || ::fstat(File.get(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_size > kcbSignatureCertFileMax)
        return false;
    rstrText.resize(static_cast<size_t>(St.st_size));
    size_t off = 0;
    while (off < rstrText.size())
    {
        ssize_t const cb = ::read(File.get(), rstrText.data() + off, rstrText.size() - off);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            break;
        off += static_cast<size_t>(cb);
    }
    rstrText.resize(off);
    return true;
}

/** Adds every PEM certificate of the folder's files to the store; how many there were. */
size_t signatureLoadCertificates(const char *pszCertDir, X509_STORE *pStore)
{
    std::unique_ptr<DIR, SignatureDirClose> const pDir(::opendir(pszCertDir));
    if (!pDir)
        return 0;
    size_t cCerts = 0;
    while (dirent *pEntry = ::readdir(pDir.get()))
    {
        std::string strText;
        if (!signatureReadCertFile(::dirfd(pDir.get()), pEntry->d_name, strText))
            continue;
        std::unique_ptr<BIO, SignatureBioFree> const pBio(BIO_new_mem_buf(strText.data(), static_cast<int>(strText.size())));
        while (pBio)
        {
            std::unique_ptr<X509, SignatureX509Free> const pCert(PEM_read_bio_X509(pBio.get(), nullptr, nullptr, nullptr));
            if (!pCert)
                break;
            if (X509_STORE_add_cert(pStore, pCert.get()) == 1)
                cCerts++;
        }
        // The end of a file's certificates leaves a "no start line" behind.
        ERR_clear_error();
    }
    return cCerts;
}

} // namespace

int extPackVerifySignature(const std::string &strManifest, const std::string &strSignature, const char *pszCertDir,
                           std::string &rstrError)
{
    // Whoever can put a certificate there decides what runs in the server.
    RTERRINFOSTATIC ErrInfo = {};
    ErrInfo.Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
    ErrInfo.Core.cbMsg = sizeof(ErrInfo.szMsg);
    ErrInfo.Core.pszMsg = ErrInfo.szMsg;
    int vrc = SUPR3HardenedVerifyDir(pszCertDir, true /*fRecursive*/, true /*fCheckFiles*/, &ErrInfo.Core);
    if (RT_FAILURE(vrc))
    {
        rstrError = std::string("The certificate folder cannot be trusted: ") + ErrInfo.szMsg;
        return vrc;
    }

    ERR_clear_error();
    std::unique_ptr<X509_STORE, SignatureStoreFree> const pStore(X509_STORE_new());
    if (!pStore)
    {
        rstrError = "Out of memory";
        return VERR_NO_MEMORY;
    }
    if (signatureLoadCertificates(pszCertDir, pStore.get()) == 0)
    {
        rstrError = std::string("There is no certificate in '") + pszCertDir + "'";
        return VERR_NOT_FOUND;
    }
    // A certificate of the folder is trusted as it is, whatever it is meant for.
    X509_STORE_set_flags(pStore.get(), X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_set_purpose(pStore.get(), X509_PURPOSE_ANY);

    std::unique_ptr<BIO, SignatureBioFree> const pSigBio(
        BIO_new_mem_buf(strSignature.data(), static_cast<int>(strSignature.size())));
    std::unique_ptr<CMS_ContentInfo, SignatureCmsFree> const pCms(
        pSigBio ? PEM_read_bio_CMS(pSigBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pCms)
    {
        ERR_clear_error();
        rstrError = "The pack's signature is not a PEM-encoded CMS signature";
        return VERR_PARSE_ERROR;
    }
    std::unique_ptr<BIO, SignatureBioFree> const pContent(
        BIO_new_mem_buf(strManifest.data(), static_cast<int>(strManifest.size())));
    // Binary: the manifest's bytes as they are, no line-end conversion.
    if (!pContent || CMS_verify(pCms.get(), nullptr, pStore.get(), pContent.get(), nullptr, CMS_BINARY) != 1)
    {
        rstrError = "The pack's signature does not verify: " + signatureOpenSslErrors();
        return VERR_ACCESS_DENIED;
    }
    return VINF_SUCCESS;
}

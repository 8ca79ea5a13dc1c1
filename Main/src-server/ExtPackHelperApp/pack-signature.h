// The signature of a pack: "ExtPack.signature" is a detached CMS signature in PEM form over the
// exact bytes of "ExtPack.manifest", made by a holder of a certificate in the certificate
// folder. The manifest lists every other member with its SHA-256 digest, so the one signature
// covers the whole pack.
#pragma once

#include <string>

/**
 * Checks the signature over the manifest against the PEM certificates in the files of
 * pszCertDir (its top level), a folder that only root or the user may change. A runtime status
 * with the reason in rstrError.
 */
int extPackVerifySignature(const std::string &strManifest, const std::string &strSignature, const char *pszCertDir,
                           std::string &rstrError);

// Signature version 4 of S3 requests: canonical request, string to sign, the key derived
// day by day from the secret, and the authorization header.
#include "s3-sign.h"

#include <rt/mem.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace rts3 {

namespace {

using S3Digest = std::array<unsigned char, 32>;

} // namespace

// Signs a request by reducing it to a text that both ends can rebuild, hashing that text and
// running the result through HMAC-SHA256 with a key derived from the secret. A sender enters
// through authorizationV4, which names the scope and the signed headers and takes the signature
// itself from signatureV4. The header list and the canonical text both get the headers from one
// sorting helper, so they agree on the order. No state is kept between calls.
std::string hexLower(const unsigned char *pb, size_t cb)
{
    static const char s_szHex[] = "0123456789abcdef";
    std::string str;
    str.reserve(cb * 2);
    for (size_t i = 0; i < cb; ++i)
    {
        str += s_szHex[pb[i] >> 4];
        str += s_szHex[pb[i] & 0xf];
    }
    return str;
}

namespace {

S3Digest s3SignHmac(const void *pvKey, size_t cbKey, std::string_view svData)
{
    S3Digest abMac{};
    unsigned cbMac = 0;
    // SHA-256 gives 32 bytes, exactly the size of S3Digest, so cbMac need not be read afterwards.
    HMAC(EVP_sha256(), pvKey, static_cast<int>(cbKey), reinterpret_cast<const unsigned char *>(svData.data()),
         svData.size(), abMac.data(), &cbMac);
    return abMac;
}

std::vector<std::pair<std::string, std::string>> s3SortedHeaders(const SignRequest &rReq)
{
    // Sorts a copy, so the caller's request keeps its own order.
    auto aHeaders = rReq.aHeaders;
    std::sort(aHeaders.begin(), aHeaders.end());
    return aHeaders;
}

} // namespace

std::string uriEncode(std::string_view sv, bool fKeepSlash)
{
    static const char s_szHexUpper[] = "0123456789ABCDEF";
    std::string str;
    str.reserve(sv.size());
    for (unsigned char ch : sv)
    {
        // With fKeepSlash off, "a b/c" becomes "a%20b%2Fc"; with it on, "a%20b/c".
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~' || (ch == '/' && fKeepSlash))
            str += static_cast<char>(ch);
        else
        {
            str += '%';
            str += s_szHexUpper[ch >> 4];
            str += s_szHexUpper[ch & 0xf];
        }
    }
    return str;
}

std::string sha256Hex(std::string_view sv)
{
    unsigned char abHash[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(sv.data()), sv.size(), abHash);
    return hexLower(abHash, sizeof(abHash));
}

std::string signedHeaders(const SignRequest &rReq)
{
    std::string str;
    for (const auto &[strName, strValue] : s3SortedHeaders(rReq))
    {
        // The separator goes before every name but the first, as in "host;x-amz-date".
        if (!str.empty())
            str += ';';
        str += strName;
    }
    return str;
}

std::string signatureV4(const SignRequest &rReq, std::string_view svSecretKey)
{
    std::string strCanonical = rReq.strMethod + '\n' + rReq.strCanonicalUri + '\n' + rReq.strCanonicalQuery + '\n';
    for (const auto &[strName, strValue] : s3SortedHeaders(rReq))
        strCanonical += strName + ':' + strValue + '\n';
    // Each header line already ends in a newline, so the one added here leaves the blank line that
    // closes the header block.
    strCanonical += '\n' + signedHeaders(rReq) + '\n' + rReq.strPayloadHash;

    // The first eight characters, YYYYMMDD, are the day the key is bound to.
    std::string const strDay = rReq.strAmzDate.substr(0, 8);
    std::string const strScope = strDay + '/' + rReq.strRegion + '/' + rReq.strService + "/aws4_request";
    std::string const strToSign = "AWS4-HMAC-SHA256\n" + rReq.strAmzDate + '\n' + strScope + '\n'
                                + sha256Hex(strCanonical);

    // The key is derived from the secret for the day, region and service; the copies of the
    // secret and the intermediate keys are wiped once used.
    std::string strSeed = "AWS4";
    strSeed.append(svSecretKey);
    S3Digest abKey = s3SignHmac(strSeed.data(), strSeed.size(), strDay);
    RTMemWipeThoroughly(strSeed.data(), strSeed.size(), 1);
    // Each round's result is the key of the next, so another order of the steps gives another
    // signature.
    abKey = s3SignHmac(abKey.data(), abKey.size(), rReq.strRegion);
    abKey = s3SignHmac(abKey.data(), abKey.size(), rReq.strService);
    abKey = s3SignHmac(abKey.data(), abKey.size(), "aws4_request");
    S3Digest const abSig = s3SignHmac(abKey.data(), abKey.size(), strToSign);
    RTMemWipeThoroughly(abKey.data(), abKey.size(), 1);
    return hexLower(abSig.data(), abSig.size());
}

std::string authorizationV4(const SignRequest &rReq, std::string_view svAccessKey, std::string_view svSecretKey)
{
    std::string strAuth = "AWS4-HMAC-SHA256 Credential=";
    strAuth.append(svAccessKey);
    // Has to spell the same scope as strScope in signatureV4, or the receiver derives a different
    // key.
    strAuth += '/' + rReq.strAmzDate.substr(0, 8) + '/' + rReq.strRegion + '/' + rReq.strService + "/aws4_request";
    strAuth += ", SignedHeaders=" + signedHeaders(rReq) + ", Signature=" + signatureV4(rReq, svSecretKey);
    return strAuth;
}

} // namespace rts3

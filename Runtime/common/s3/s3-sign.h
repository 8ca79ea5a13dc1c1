// Request signing of the S3 client (signature version 4): the canonical request, the string
// to sign, the derived key and the authorization header. Shared by the client and by the
// test service that checks what the client sends.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rts3 {

/** One request as it is signed; header names lower case, values trimmed, any order. */
struct SignRequest
{
    std::string strMethod;
    std::string strCanonicalUri;    ///< the path as sent (already escaped)
    std::string strCanonicalQuery;  ///< name=value pairs sorted by name, escaped, joined by '&'
    std::vector<std::pair<std::string, std::string>> aHeaders;
    std::string strPayloadHash;     ///< hex SHA-256 of the body
    std::string strAmzDate;         ///< "YYYYMMDDThhmmssZ"
    std::string strRegion = "us-east-1";
    std::string strService = "s3";
};

/** Escapes all but the unreserved characters (and '/' when fKeepSlash) as %XX, upper case. */
std::string uriEncode(std::string_view sv, bool fKeepSlash);
/** Lower-case hex text of bytes. */
std::string hexLower(const unsigned char *pb, size_t cb);
/** Lower-case hex SHA-256 of a buffer. */
std::string sha256Hex(std::string_view sv);
/** The hex signature of the request with the secret key. */
std::string signatureV4(const SignRequest &rReq, std::string_view svSecretKey);
/** The signed-header list: the header names sorted and joined by ';'. */
std::string signedHeaders(const SignRequest &rReq);
/** The value of the Authorization header. */
std::string authorizationV4(const SignRequest &rReq, std::string_view svAccessKey, std::string_view svSecretKey);

} // namespace rts3

// diag-digest: prints the checksum or digest of each file named, as the coreutils tools do
// ("<digest>  <path>"). The options act on the files that follow them.
#include <rt/crc.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/getopt.h>
#include <rt/initterm.h>
#include <rt/md5.h>
#include <rt/path.h>
#include <rt/process.h>
#include <rt/sha1.h>
#include <rt/sha256.h>
#include <rt/sha512.h>
#include <rt/stream.h>
#include <rt/format.h>
#include <rt/string.h>
#include <rt/utf8.h>
#include <rt/test.h>

#include <cstdarg>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace {

// None marks that no type has been chosen yet; digestFile refuses it.
enum class Digest
{
    None,
    Crc32,
    Crc64,
    Md5,
    Sha1,
    Sha256,
    Sha512
};

// Block reads the file here and feeds a Digester, File leaves the reading to the runtime, and Full
// is accepted on the command line but rejected by digestFile.
enum class Method
{
    Full,
    Block,
    File
};

/** Reports an error with the program's file name and ends the program with status 1. */
[[noreturn]] void fail(const char *pszFormat, ...)
{
    char szExec[4096];
    // Falls back to the fixed name when the executable's path cannot be obtained.
    const char *pszName = RTProcGetExecutablePath(szExec, sizeof(szExec)) ? RTPathFilename(szExec) : nullptr;
    RTStrmPrintf(g_pStdErr, "%s: error: ", pszName ? pszName : "diag-digest");
    va_list va;
    va_start(va, pszFormat);
    RTStrmPrintfV(g_pStdErr, pszFormat, va);
    va_end(va);
    // Digests already printed for earlier files are pushed out before the process ends.
    RTStrmFlush(g_pStdOut);
    RTStrmFlush(g_pStdErr);
    // Never returns, so callers need no return after a failure, but their local objects are not
    // destroyed either.
    exit(RTEXITCODE_FAILURE);
}

/** A digest fed block by block, whatever its kind. */
class Digester
{
public:
    // Sets up only the state of the chosen kind. The other contexts stay uninitialised, so update
    // and finish must switch on the same stored kind.
    explicit Digester(Digest enmDigest) : m_enmDigest(enmDigest)
    {
        switch (enmDigest)
        {
            case Digest::Crc32: m_uCrc32 = RTCrc32Start(); break;
            case Digest::Crc64: m_uCrc64 = RTCrc64Start(); break;
            case Digest::Md5: RTMd5Init(&m_md5); break;
            case Digest::Sha1: RTSha1Init(&m_sha1); break;
            case Digest::Sha256: RTSha256Init(&m_sha256); break;
            case Digest::Sha512: RTSha512Init(&m_sha512); break;
            case Digest::None: break;
        }
    }

    // Blocks must come in file order; how the data is split does not affect the result.
    void update(const void *pv, size_t cb)
    {
        switch (m_enmDigest)
        {
            // The CRC functions return the new state, which has to be stored back, while the hash
            // functions change their context in place.
            case Digest::Crc32: m_uCrc32 = RTCrc32Process(m_uCrc32, pv, cb); break;
            case Digest::Crc64: m_uCrc64 = RTCrc64Process(m_uCrc64, pv, cb); break;
            case Digest::Md5: RTMd5Update(&m_md5, pv, cb); break;
            case Digest::Sha1: RTSha1Update(&m_sha1, pv, cb); break;
            case Digest::Sha256: RTSha256Update(&m_sha256, pv, cb); break;
            case Digest::Sha512: RTSha512Update(&m_sha512, pv, cb); break;
            case Digest::None: break;
        }
    }

    /** The digest's text (the digest ends here). */
    void finish(char *pszText, size_t cchText)
    {
        // Sized for the longest hash, so one buffer serves all kinds.
        uint8_t abHash[RTSHA512_HASH_SIZE];
        switch (m_enmDigest)
        {
            // Zero-padded to the full width of the checksum, so 0x12 prints as 00000012.
            case Digest::Crc32: RTStrPrintf(pszText, cchText, "%08RX32", RTCrc32Finish(m_uCrc32)); break;
            case Digest::Crc64: RTStrPrintf(pszText, cchText, "%016RX64", RTCrc64Finish(m_uCrc64)); break;
            case Digest::Md5:
                // The hash comes first and the context second, the reverse of the SHA calls below.
                RTMd5Final(abHash, &m_md5);
                RTMd5ToString(abHash, pszText, cchText);
                break;
            case Digest::Sha1:
                RTSha1Final(&m_sha1, abHash);
                RTSha1ToString(abHash, pszText, cchText);
                break;
            case Digest::Sha256:
                RTSha256Final(&m_sha256, abHash);
                RTSha256ToString(abHash, pszText, cchText);
                break;
            case Digest::Sha512:
                RTSha512Final(&m_sha512, abHash);
                RTSha512ToString(abHash, pszText, cchText);
                break;
            case Digest::None:
                *pszText = '\0';
                break;
        }
    }

private:
    Digest m_enmDigest;
    uint32_t m_uCrc32 = 0;
    uint64_t m_uCrc64 = 0;
    RTMD5CONTEXT m_md5;
    RTSHA1CONTEXT m_sha1;
    RTSHA256CONTEXT m_sha256;
    RTSHA512CONTEXT m_sha512;
};

void digestFile(const char *pszFile, Digest enmDigest, Method enmMethod)
{
    // Options take effect in command-line order, so a file named before the first -t ends up here.
    if (enmDigest == Digest::None)
        fail("No digest type was specified\n");
    if (enmMethod == Method::Full)
        fail("Full file method is not implemented\n");
    if (enmMethod == Method::File)
    {
        if (enmDigest != Digest::Sha1)
            fail("The file method isn't implemented for this digest\n");
        char *pszDigest = nullptr;
        int const rc = RTSha1DigestFromFile(pszFile, &pszDigest, nullptr, nullptr);
        if (RT_FAILURE(rc))
            fail("RTSha1Digest(%s,) -> %Rrc\n", pszFile, rc);
        RTPrintf("%s  %s\n", pszDigest, pszFile);
        // The runtime allocated the string for this call, so it is released with the runtime's own
        // function.
        RTStrFree(pszDigest);
        return;
    }

    RTFILEHANDLE hFile;
    // Opens an existing file only, and asks that others be kept from writing while it is read.
    int rc = RTFileOpen(&hFile, pszFile, RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_WRITE);
    if (RT_FAILURE(rc))
        fail("RTFileOpen(,%s,) -> %Rrc\n", pszFile, rc);
    constexpr size_t s_cbBlock = 64 * 1024;
    std::unique_ptr<uint8_t[]> pabBuf(new uint8_t[s_cbBlock]);
    Digester digester(enmDigest);
    for (;;)
    {
        // Passing a count makes a short read a success. A file of 150000 bytes comes as 65536,
        // 65536 and 18928 bytes if each read fills the buffer where it can, and then 0 ends the
        // loop. An empty file ends at once and gets the digest of no data.
        size_t cbRead = 0;
        rc = RTFileRead(hFile, pabBuf.get(), s_cbBlock, &cbRead);
        if (RT_FAILURE(rc) || !cbRead)
            break;
        digester.update(pabBuf.get(), cbRead);
    }
    // Closed before the status is examined, because fail does not come back.
    RTFileClose(hFile);
    char szDigest[RTSHA512_DIGEST_LEN + 1];
    // Finished even after a read error, since the partial digest is printed too.
    digester.finish(szDigest, sizeof(szDigest));
    // An end-of-file status counts as a normal end. Any other failure prints the digest of the
    // bytes read so far, marked as partial, and ends the program, leaving later files untouched.
    if (RT_FAILURE(rc) && rc != VERR_EOF)
    {
        RTPrintf("Partial: %s  %s\n", szDigest, pszFile);
        fail("RTFileRead(%s) -> %Rrc\n", pszFile, rc);
    }
    RTPrintf("%s  %s\n", szDigest, pszFile);
}

} // namespace

int main(int argc, char **argv)
{
    int rc = RTR3Init();
    if (RT_FAILURE(rc))
        return RTEXITCODE_INIT;

    static const RTOPTIONDEF s_aOptions[] = {
        {"--type", 't', RTOPTION_REQ_STRING},
        {"--method", 'm', RTOPTION_REQ_STRING},
        {"--help", 'h', RTOPTION_REQ_NOTHING},
    };
    RTOPTIONSTATE state;
    RTGetOptInit(&state, argc, argv, s_aOptions, std::size(s_aOptions), 1, 0);
    Digest enmDigest = Digest::None;
    // Reading block by block is the default, so -m is optional while -t is not.
    Method enmMethod = Method::Block;
    RTOPTIONVALUE value;
    int ch;
    while ((ch = RTGetOpt(&state, &value)) != 0)
    {
        switch (ch)
        {
            case 't':
            {
                static const struct
                {
                    const char *pszName;
                    Digest enmDigest;
                } s_aTypes[] = {{"crc32", Digest::Crc32},   {"crc64", Digest::Crc64},   {"md5", Digest::Md5},
                                {"sha1", Digest::Sha1},     {"sha256", Digest::Sha256}, {"sha512", Digest::Sha512}};
                // Cleared first, so that an unknown name is noticed even when an earlier -t was
                // valid. Names match in either case, so SHA256 works as well as sha256.
                enmDigest = Digest::None;
                for (const auto &type : s_aTypes)
                    if (!RTStrICmp(value.psz, type.pszName))
                        enmDigest = type.enmDigest;
                if (enmDigest == Digest::None)
                    fail("Invalid digest type: %s\n", value.psz);
                break;
            }
            case 'm':
                if (!RTStrICmp(value.psz, "full"))
                    enmMethod = Method::Full;
                else if (!RTStrICmp(value.psz, "block"))
                    enmMethod = Method::Block;
                else if (!RTStrICmp(value.psz, "file"))
                    enmMethod = Method::File;
                else
                    fail("Invalid digest method: %s\n", value.psz);
                break;
            case 'h':
                RTPrintf("syntax: diag-digest -t <digest-type> file [file2 [..]]\n");
                return RTEXITCODE_FAILURE;
            case VINF_GETOPT_NOT_OPTION:
                // Handled as soon as it is met, with the options seen so far: "-t md5 a -t sha1 b"
                // gives the MD5 of a and the SHA-1 of b.
                digestFile(value.psz, enmDigest, enmMethod);
                break;
            default:
                return RTGetOptPrintError(ch, &value);
        }
    }
    // Also reached when no file was named, in which case nothing is printed.
    return RTEXITCODE_SUCCESS;
}

// Byte fixtures of the VFS tests: tar archives put together header by header (so that a test
// can write what no well-behaved tool writes: sizes without data, base-256 fields, any name),
// gzip streams made with zlib, and streams over such bytes.
#pragma once

#include <rt/err.h>
#include <rt/vfs.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace vfstest {

using Bytes = std::string;

/** A tar archive written block by block. */
class TarBuilder
{
public:
    /** One header block. cbSize goes in octal, or base-256 when fBase256. */
    TarBuilder &header(const std::string &strName, char chType, uint64_t cbSize, const std::string &strLink = "",
                       bool fBase256 = false, unsigned fMode = 0644)
    {
        char ab[512] = {};
        std::memcpy(ab, strName.data(), std::min<size_t>(strName.size(), 100));
        std::snprintf(ab + 100, 8, "%07o", fMode);
        std::snprintf(ab + 108, 8, "%07o", 1000);
        std::snprintf(ab + 116, 8, "%07o", 100);
        if (fBase256)
        {
            ab[124] = static_cast<char>(0x80);
            for (int i = 0; i < 8; i++)
                ab[135 - i] = static_cast<char>(cbSize >> (8 * i));
        }
        else
            std::snprintf(ab + 124, 12, "%011llo", static_cast<unsigned long long>(cbSize));
        std::snprintf(ab + 136, 12, "%011o", 1700000000);
        std::memset(ab + 148, ' ', 8);
        ab[156] = chType;
        std::memcpy(ab + 157, strLink.data(), std::min<size_t>(strLink.size(), 100));
        std::memcpy(ab + 257, "ustar", 6);
        std::memcpy(ab + 263, "00", 2);
        unsigned uSum = 0;
        for (unsigned char b : ab)
            uSum += b;
        std::snprintf(ab + 148, 8, "%06o", uSum);
        m_ab.append(ab, sizeof(ab));
        return *this;
    }

    /** Data padded to whole blocks. */
    TarBuilder &data(const Bytes &ab)
    {
        m_ab += ab;
        m_ab.append((512 - ab.size() % 512) % 512, '\0');
        return *this;
    }

    TarBuilder &file(const std::string &strName, const Bytes &ab) { return header(strName, '0', ab.size()).data(ab); }

    /** A pax extended header with "key=value" records for the next member. */
    TarBuilder &pax(const std::string &strKey, const std::string &strValue)
    {
        std::string strBody = " " + strKey + "=" + strValue + "\n";
        size_t cch = strBody.size() + 1;
        while (std::to_string(cch).size() + strBody.size() != cch)
            cch = std::to_string(cch).size() + strBody.size();
        strBody = std::to_string(cch) + strBody;
        return header("PaxHeader", 'x', strBody.size()).data(strBody);
    }

    /** A GNU long-name record for the next member. */
    TarBuilder &gnuLongName(const std::string &strName)
    {
        return header("././@LongLink", 'L', strName.size() + 1).data(strName + '\0');
    }

    /** The end: two zero blocks. */
    Bytes end() const { return m_ab + std::string(1024, '\0'); }
    /** The blocks so far, without an end. */
    const Bytes &bytes() const { return m_ab; }

private:
    Bytes m_ab;
};

/** ab as one gzip member. */
inline Bytes gzip(const Bytes &ab)
{
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    Bytes abOut(deflateBound(&zs, ab.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(ab.data()));
    zs.avail_in = static_cast<uInt>(ab.size());
    zs.next_out = reinterpret_cast<Bytef *>(abOut.data());
    zs.avail_out = static_cast<uInt>(abOut.size());
    deflate(&zs, Z_FINISH);
    abOut.resize(zs.total_out);
    deflateEnd(&zs);
    return abOut;
}

/** A stream over a copy of the bytes (the caller releases it). */
inline RTVFSIOSTREAM streamOf(const Bytes &ab)
{
    RTVFSFILE hFile = NIL_RTVFSFILE;
    RTVfsFileFromBuffer(RTFILE_O_READ, ab.data(), ab.size(), &hFile);
    RTVFSIOSTREAM hIos = RTVfsFileToIoStream(hFile);
    RTVfsFileRelease(hFile);
    return hIos;
}

/** Everything the stream has left, and the status that ended it (VINF_EOF when all went well). */
inline Bytes readAll(RTVFSIOSTREAM hIos, int *prc, size_t cbChunk = 4096)
{
    Bytes ab;
    std::string abBuf(cbChunk, '\0');
    for (;;)
    {
        size_t cbRead = 0;
        int rc = RTVfsIoStrmRead(hIos, abBuf.data(), cbChunk, &cbRead);
        ab.append(abBuf.data(), cbRead);
        if (rc != VINF_SUCCESS)
        {
            *prc = rc;
            return ab;
        }
    }
}

} // namespace vfstest

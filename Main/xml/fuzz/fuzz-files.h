// Files of the settings fuzz targets: a scratch folder per process and whole-file reads.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzfiles {

/** The file's bytes; a file that cannot be read is a finding. */
inline std::string readAll(const std::string &rPath)
{
    std::string str;
    FILE *pFile = fopen(rPath.c_str(), "rb");
    if (!pFile)
        abort();
    char ab[4096];
    size_t cb;
    while ((cb = fread(ab, 1, sizeof(ab), pFile)) > 0)
        str.append(ab, cb);
    fclose(pFile);
    return str;
}

/** A folder of this process's own under /tmp, made on first use. */
inline const std::string &scratchDir()
{
    static const std::string s_str = [] {
        char szTemplate[] = "/tmp/quilsettings-fuzz-XXXXXX";
        const char *psz = mkdtemp(szTemplate);
        if (!psz)
            abort();
        return std::string(psz);
    }();
    return s_str;
}

} // namespace fuzzfiles

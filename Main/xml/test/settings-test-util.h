// Helpers of the settings tests: a scratch folder and whole-file reads and writes.
#pragma once

#include <glue/utf8str.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// Gives each test a folder of its own under /tmp that is deleted with its contents when the object
// goes out of scope, plus helpers that build paths in it and read, write or look for files.
class ScratchDir
{
public:
    ScratchDir()
    {
        char szTemplate[] = "/tmp/quilsettings-XXXXXX";
        // mkdtemp returns a pointer into the local array, so the name is copied into the member.
        m_strPath = mkdtemp(szTemplate);
    }
    ~ScratchDir() { std::system(("rm -rf '" + m_strPath + "'").c_str()); }
    std::string path(const char *pszName) const { return m_strPath + "/" + pszName; }
    com::Utf8Str utf8(const char *pszName) const { return com::Utf8Str(path(pszName).c_str()); }
private:
    std::string m_strPath;
};

inline std::string readWhole(const std::string &rPath)
{
    // A missing file reads as an empty string.
    std::ifstream In(rPath, std::ios::binary);
    std::stringstream Ss;
    Ss << In.rdbuf();
    return Ss.str();
}

inline void writeWhole(const std::string &rPath, const std::string &rText)
{
    std::ofstream(rPath, std::ios::binary) << rText;
}

inline bool exists(const std::string &rPath)
{
    return access(rPath.c_str(), F_OK) == 0;
}

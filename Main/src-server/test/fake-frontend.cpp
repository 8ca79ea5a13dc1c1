// A stand-in for the VM front ends that the server launches, built under their three names into
// the tests' folder. Driven by its environment:
//   QUIL_FAKE_RECORD=<file>  writes its argument vector and environment there
//                            ("A <length>\n<text>\n" per argument, "E <length>\n<text>\n" per variable)
//   QUIL_FAKE_MODE=exit      ends at once (the default); hold: waits until it is killed
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

extern char **environ;

namespace {

void writeItem(FILE *pFile, char chKind, const char *psz)
{
    std::fprintf(pFile, "%c %zu\n", chKind, std::strlen(psz));
    std::fwrite(psz, 1, std::strlen(psz), pFile);
    std::fputc('\n', pFile);
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *pszRecord = std::getenv("QUIL_FAKE_RECORD"))
    {
        if (FILE *pFile = std::fopen(pszRecord, "w"))
        {
            for (int i = 0; i < argc; i++)
                writeItem(pFile, 'A', argv[i]);
            for (char **ppsz = environ; *ppsz; ppsz++)
                writeItem(pFile, 'E', *ppsz);
            std::fclose(pFile);
        }
    }
    const char *pszMode = std::getenv("QUIL_FAKE_MODE");
    if (pszMode && std::strcmp(pszMode, "hold") == 0)
        for (;;)
            pause();
    return 0;
}

// A process that takes named mutexes for the tests: "mutex-holder NAME...". It tries each
// mutex once and prints a line per name ("held", "busy" or the status); then "r" on its input
// releases them all (answered with "released") and the end of its input ends it. Killing it
// abandons whatever it holds.
#include <win/named-mutex.h>

#include <rt/err.h>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::unique_ptr<win::NamedMutex>> mutexes;
    for (int i = 1; i < argc; i++)
    {
        std::unique_ptr<win::NamedMutex> pMutex;
        int rc = win::NamedMutex::create(argv[i], pMutex);
        if (rc >= 0)
            rc = pMutex->tryAcquire();
        if (rc >= 0)
            std::printf("held\n");
        else if (rc == VERR_SEM_BUSY)
            std::printf("busy\n");
        else
            std::printf("%d\n", rc);
        mutexes.push_back(std::move(pMutex));
    }
    std::fflush(stdout);
    for (int ch; (ch = std::getchar()) != EOF;)
        if (ch == 'r')
        {
            for (auto &pMutex : mutexes)
                if (pMutex)
                    pMutex->release();
            std::printf("released\n");
            std::fflush(stdout);
        }
    return 0;
}

// QuilSVC: the API server.
#include <server/process/server-main.h>

int main(int argc, char **argv)
{
    return quilSvcMain(argc, argv);
}

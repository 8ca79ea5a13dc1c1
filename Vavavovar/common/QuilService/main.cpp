// The guest service program.
#include <QuilService/QuilService.h>

int main(int argc, char **argv)
{
    return QuilServiceMain(argc, argv);
}

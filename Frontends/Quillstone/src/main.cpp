// The program Quillstone: the manager of virtual machines or, with "--startvm", the window of
// one running machine. The entry's work lives with the global object (src/globals), where the
// tests run it too.
#include <globals/program-entry.h>

int main(int argc, char **argv, char **envp)
{
    return QuillstoneMain(argc, argv, envp);
}

// A shared object for the page sharing tests, with a version note whose text is 20 characters
// long ("4294967295.1.2.33333").
#define QUIL_NOTE_VERSION_MAJOR 4294967295
#define QUIL_NOTE_VERSION_MINOR 1
#define QUIL_NOTE_VERSION_BUILD 2
#define QUIL_NOTE_REVISION 33333
#include "../QuilServiceVersionNote.cpp"

extern "C" int quilServiceTestModuleAnswer()
{
    return 42;
}

// The version note every guest binary carries (section ".note.quil.version"): an ELF note named
// "Quil" of type 1 whose four 32-bit words are major, minor, build and revision. The build
// compiles this file into each guest binary with the numbers of the project.
#include <cstdint>

namespace {

struct QuilVersionNote
{
    uint32_t cbName;
    uint32_t cbDesc;
    uint32_t uType;
    char achName[8];
    uint32_t au[4];
};

[[gnu::used, gnu::section(".note.quil.version"), gnu::aligned(4)]] const QuilVersionNote g_QuilVersionNote = {
    5, 16, 1, "Quil", {QUIL_NOTE_VERSION_MAJOR, QUIL_NOTE_VERSION_MINOR, QUIL_NOTE_VERSION_BUILD, QUIL_NOTE_REVISION}};

} // namespace

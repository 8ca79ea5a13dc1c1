// The version note every guest binary carries (section ".note.quil.version"): an ELF note named
// "Quil" of type 1 whose four 32-bit words are major, minor, build and revision. The build
// compiles this file into each guest binary with the numbers of the project. Written in
// assembly so that no instrumentation pads or moves it.
#define QUIL_NOTE_STR2(x) #x
#define QUIL_NOTE_STR(x) QUIL_NOTE_STR2(x)

asm(".pushsection .note.quil.version,\"a\",@note\n"
    ".balign 4\n"
    ".long 5, 16, 1\n"
    ".asciz \"Quil\"\n"
    ".balign 4\n"
    ".long " QUIL_NOTE_STR(QUIL_NOTE_VERSION_MAJOR) ", " QUIL_NOTE_STR(QUIL_NOTE_VERSION_MINOR) ", "
    QUIL_NOTE_STR(QUIL_NOTE_VERSION_BUILD) ", " QUIL_NOTE_STR(QUIL_NOTE_REVISION) "\n"
    ".popsection\n");

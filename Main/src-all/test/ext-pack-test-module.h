// The test pack module's contract with its tests.
//
// The module reads "Control.txt" of its pack folder (through pfnGetFilePath) at registration,
// one setting a line:
//   tag <word>            the word that opens each of its log lines ("pack" when not given)
//   log <path>            where it appends a line per hook call, with the call's arguments
//   version <hex>         the registration version (0x00010000 when not given)
//   end-marker <hex>      the end marker (the version when not given)
//   message <text>        a message left in the error record while the entry succeeds
//   installed-message <text>  the message the installed hook leaves in its error record
//   bad-hook              pfnVMPowerOff at 0x10
//   fail <hook> <status>  the hook (installed, uninstall, configure, power-on) returns status
// The lines it logs:
//   <tag> Installed root=<0|1>         <tag> Uninstall root=<0|1>
//   <tag> ServerReady packs=<count of InstalledExtPacks read through the root, or -1>
//   <tag> ConsoleReady console=<pointer>
//   <tag> VMCreated <machine name>
//   <tag> VMConfigureVMM console=<pointer> vm=<pointer> (also VMPowerOn, VMPowerOff)
//   <tag> QueryObject <uuid>           <tag> ObjectEnd          <tag> Unload
#pragma once

/** The id of the one object pfnQueryObject answers. */
#define QUIL_EXTPACK_TEST_OBJECT_ID "6b2e5b1c-3f0a-4d8e-9a51-0c7d2e4f8a13"
/** An exported function that hands out the services table the module was given. */
#define QUIL_EXTPACK_TEST_HELPERS_ENTRY "quilExtPackTestHelpers"

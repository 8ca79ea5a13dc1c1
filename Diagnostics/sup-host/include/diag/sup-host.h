// The simulated machine a support-driver program runs on: sup-host owns main, boots the
// simulated kernel with the driver image beside the program, hands the client process to the
// support library and runs the program's entry; then it ends the process as the system ends
// one, unloads the driver and stops the kernel. What the kernel finds left behind goes to
// standard error as "diag-sup-host: <finding>" and turns a successful exit into 1.
//
// Linux notes:
// - There is no device node: each program process boots a simulated kernel of its own.
#pragma once

/** RTR3InitAndSUPLib with the support library's session opened as part of it; its status. */
int SupHostInitAndSUPLib();

/** The program's own entry, run on the machine; it returns, it never calls exit. */
int SupHostMain(int argc, char **argv);

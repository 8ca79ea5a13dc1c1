// The user-profile folder probe as a routine, so that tests run it in their own process too.
#pragma once

/** The program: the folders and the environment on standard output; its exit code. */
int diagUserInfoMain();

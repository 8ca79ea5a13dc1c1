// Whether the install helper must run itself again with administrator rights, and how it
// starts that copy. The program's forms are in helper-rights.cpp; the tests' build of the
// helper links fakes instead (test/helper-rights-fake.cpp), never the program itself.
#pragma once

namespace win {
class ProcessLauncher;
}

/** The helper runs as root already. */
bool extPackHelperIsRoot() noexcept;
/** The helper may write into the base folder (or, while that is missing, make it). */
bool extPackHelperCanWrite(const char *pszBaseDir) noexcept;
/** What starts the elevated copy. */
win::ProcessLauncher &extPackHelperLauncher() noexcept;

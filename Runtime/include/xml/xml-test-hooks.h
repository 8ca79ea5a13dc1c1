// Fault injection into the safe file write, for tests of what a failed save leaves behind.
#pragma once

namespace xml::testing {

/** The points of a safe write at which a test can make it fail. */
enum class SafeWriteStep
{
    TempWritten, ///< The temporary file is written and flushed.
    PrevLinked,  ///< The previous file is kept under its "-prev" name.
    BeforeRename ///< Just before the temporary file replaces the target.
};

/** When set, called at every step; a failure status it returns fails the write there. */
extern int (*g_pfnSafeWriteFault)(SafeWriteStep enmStep);

} // namespace xml::testing

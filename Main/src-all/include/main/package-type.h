// The kind of package this build is: the API server reports it, and the release logs of the
// server and of each VM process name it in their headers.
#pragma once

/** "<TARGET>_<bits>BITS_GENERIC" of the build's target, for example "LINUX_64BITS_GENERIC". */
const char *buildPackageType() noexcept;

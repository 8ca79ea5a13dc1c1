// The kind of package the server was built for.
#pragma once

/** "<TARGET>_<bits>BITS_GENERIC" of the build's target, for example "LINUX_64BITS_GENERIC". */
const char *serverPackageType() noexcept;

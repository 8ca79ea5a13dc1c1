// Added to std.h for the test binaries.
#include <gtest/gtest.h>

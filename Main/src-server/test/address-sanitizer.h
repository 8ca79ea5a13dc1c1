// Whether the test program is built with the address sanitizer, whose allocator keeps freed
// memory in quarantine and opens descriptors of its own: a test of a process's resident memory
// or descriptor limits does not hold there.
#pragma once

// Clang names its address sanitizer through __has_feature, gcc through __SANITIZE_ADDRESS__.
#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define QUIL_TEST_ADDRESS_SANITIZER 1
#  endif
#endif
#if !defined(QUIL_TEST_ADDRESS_SANITIZER) && defined(__SANITIZE_ADDRESS__)
#  define QUIL_TEST_ADDRESS_SANITIZER 1
#endif
#ifndef QUIL_TEST_ADDRESS_SANITIZER
#  define QUIL_TEST_ADDRESS_SANITIZER 0
#endif

// Conversions from platform error codes to status codes.
#include <rt/err.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// One table row. The native code is 64 bits wide because entries such as 0xFFFFFFFF do not fit an
// int, and a braced initialiser rejects a constant that would be narrowed.
struct Conversion
{
    int64_t iNative;
    int rcExpected;
};

// Several native codes share one status, for example 5 and 10013 both give VERR_ACCESS_DENIED, so
// the native code cannot be recovered from the result.
TEST(RTErrConvertFromWin32, ListedCodesAndTheRest)
{
    static const Conversion s_aCases[] = {
        { 0, VINF_SUCCESS },
        { 1, VERR_INVALID_FUNCTION },
        { 2, VERR_FILE_NOT_FOUND },
        { 5, VERR_ACCESS_DENIED },
        { 10013, VERR_ACCESS_DENIED },
        { 6, VERR_INVALID_HANDLE },
        { 130, VERR_INVALID_HANDLE },
        { 8, VERR_NO_MEMORY },
        { 1450, VERR_NO_MEMORY },
        { 32, VERR_SHARING_VIOLATION },
        { 39, VERR_DISK_FULL },
        { 10069, VERR_DISK_FULL },
        { 57, VERR_NET_IO_ERROR },
        { 87, VERR_INVALID_PARAMETER },
        { 10022, VERR_INVALID_PARAMETER },
        { 121, VERR_TIMEOUT },
        { 258, VERR_TIMEOUT },
        { 1053, VERR_TIMEOUT },
        { 1460, VERR_TIMEOUT },
        { 10060, VERR_TIMEOUT },
        { 183, VERR_ALREADY_EXISTS },
        { 1812, VERR_NO_DATA },
        { 995, VERR_INTERRUPTED },
        { 1705, VERR_INVALID_UUID_FORMAT },
        { 4390, VERR_NOT_SYMLINK },
        { 10035, VERR_TRY_AGAIN },
        { 10062, VERR_TOO_MANY_SYMLINKS },
        { 10065, VERR_NET_HOST_UNREACHABLE },
        // Not listed.
        { 7, VERR_UNRESOLVED_ERROR },
        { 0x80004005, VERR_UNRESOLVED_ERROR },
        { 0xFFFFFFFF, VERR_UNRESOLVED_ERROR },
    };
    // One assertion serves the whole table, so the native code is streamed to show which row
    // failed. EXPECT lets the remaining rows run after a failure.
    for (const Conversion &c : s_aCases)
        EXPECT_EQ(RTErrConvertFromWin32(static_cast<unsigned>(c.iNative)), c.rcExpected) << c.iNative;
}

// The rows use the errno macros because their numbers differ between platforms.
TEST(RTErrConvertFromErrno, MapsByName)
{
    // On Linux EAGAIN equals EWOULDBLOCK, so two rows test the same number. That is harmless in a
    // table, though equal values could not both be case labels of one switch.
    static const Conversion s_aCases[] = {
        { 0, VINF_SUCCESS },
        { EPERM, VERR_ACCESS_DENIED },
        { EACCES, VERR_ACCESS_DENIED },
        { ENOENT, VERR_FILE_NOT_FOUND },
        { ECHILD, VERR_PROCESS_NOT_FOUND },
        { ENXIO, VERR_DEV_IO_ERROR },
        { EOVERFLOW, VERR_TOO_MUCH_DATA },
        { EAGAIN, VERR_TRY_AGAIN },
        { EWOULDBLOCK, VERR_TRY_AGAIN },
        { ENOSYS, VERR_NOT_SUPPORTED },
        { ENOTSUP, VERR_NOT_SUPPORTED },
        { ERANGE, VERR_INVALID_PARAMETER },
        { EMFILE, VERR_TOO_MANY_OPEN_FILES },
        { EDEADLK, VERR_DEADLOCK },
        { EILSEQ, VERR_NO_TRANSLATION },
        { ENODATA, VERR_NO_DATA },
        { EHOSTUNREACH, VERR_NET_HOST_UNREACHABLE },
        { EPROTO, VERR_NET_PROTOCOL_ERROR },
        { ETIMEDOUT, VERR_TIMEOUT },
        { ETXTBSY, VERR_SHARING_VIOLATION },
        // Not listed.
        { ENOMSG, VERR_UNRESOLVED_ERROR },
        { 99999, VERR_UNRESOLVED_ERROR },
    };
    // The fallback is the same for ENOMSG, a real errno constant, and for 99999.
    for (const Conversion &c : s_aCases)
        EXPECT_EQ(RTErrConvertFromErrno(static_cast<unsigned>(c.iNative)), c.rcExpected) << c.iNative;
}

// EOPNOTSUPP and ENOTSUP may or may not be one number, so the expected status is chosen by
// comparing the macros on the host that builds the test.
TEST(RTErrConvertFromErrno, SharedValuesAreMappedOnce)
{
    // Where the C library gives EOPNOTSUPP its own number it is a network error; on Linux it
    // is ENOTSUP and so "not supported".
    int const rcExpected = EOPNOTSUPP == ENOTSUP ? VERR_NOT_SUPPORTED : VERR_NET_OPERATION_NOT_SUPPORTED;
    // On Linux both calls pass the same number and both must give VERR_NOT_SUPPORTED.
    EXPECT_EQ(RTErrConvertFromErrno(EOPNOTSUPP), rcExpected);
    EXPECT_EQ(RTErrConvertFromErrno(ENOTSUP), VERR_NOT_SUPPORTED);
}

// Only exact values are known. Neither 1, which is not negative, nor 0xC0000022 gets a status by
// its range: both end as VERR_UNRESOLVED_ERROR.
TEST(RTErrConvertFromNtStatus, FourKnownValues)
{
    static const Conversion s_aCases[] = {
        { 0, VINF_SUCCESS },
        { 0xC0, VERR_INTERRUPTED },
        { 0x101, VERR_INTERRUPTED },
        { 0xC0000034, VERR_FILE_NOT_FOUND },
        { 0xC0000022, VERR_UNRESOLVED_ERROR },
        { 1, VERR_UNRESOLVED_ERROR },
    };
    // The cast turns codes with the top bit set into negative numbers: 0xC0000034 is passed as
    // -1073741772.
    for (const Conversion &c : s_aCases)
        EXPECT_EQ(RTErrConvertFromNtStatus(static_cast<int32_t>(c.iNative)), c.rcExpected) << c.iNative;
}

} // namespace

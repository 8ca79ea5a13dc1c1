// The multiple UNC provider: redirectors register as providers of UNC names, and the provider
// asks each of them whether a path is theirs with the path-query control requests.
#pragma once

#include <nt/io.h>

#include <string>

/** The path-query control requests a UNC provider answers (method neither). */
inline constexpr ULONG IOCTL_REDIR_QUERY_PATH = 0x14018F;
inline constexpr ULONG IOCTL_REDIR_QUERY_PATH_EX = 0x140193;

/** The extended query's input: the path as a counted string behind the opener's records. */
struct QUERY_PATH_REQUEST_EX
{
    PVOID pSecurityContext;
    ULONG EaLength;
    PVOID pEaBuffer;
    UNICODE_STRING PathName;
};
#if UINTPTR_MAX == UINT32_MAX
static_assert(offsetof(QUERY_PATH_REQUEST_EX, PathName) == 12);
#endif
/** The answer: the bytes of the path the provider takes as its own. */
struct QUERY_PATH_RESPONSE
{
    ULONG LengthAccepted;
};

extern "C" {
NTSTATUS FsRtlRegisterUncProvider(PHANDLE MupHandle, PUNICODE_STRING RedirectorDeviceName,
                                  BOOLEAN MailslotsSupported) noexcept;
void FsRtlDeregisterUncProvider(HANDLE MupHandle) noexcept;
}

namespace mupsim {

/** What a provider answered a path query with. */
struct PathClaim
{
    NTSTATUS rc;
    ULONG cbAccepted;       // as the provider wrote it (0 when it wrote nothing)
};

/**
 * Sends a path query (the older form: length at offset 0, the path at offset 8; the extended
 * form with QUERY_PATH_REQUEST_EX) to the first registered provider, as from the requestor mode
 * given; without an output buffer when fOutput is false. Call on a kernel thread.
 */
PathClaim QueryPath(const std::u16string &path, bool fEx, KPROCESSOR_MODE mode, bool fOutput = true);
/** The same to the provider of the given device. */
PathClaim QueryProvider(const std::u16string &deviceName, const std::u16string &path, bool fEx, KPROCESSOR_MODE mode,
                        bool fOutput);
/** Providers registered now. */
size_t ProviderCount();
/** Sets the provider's device up ("\\Device\\Mup", reached through "\\??\\UNC"): an open of
 *  "\\\\server\\share\\..." goes to the provider that claims the path. Call after the simulated
 *  kernel started; it goes with the kernel. */
void Start();

} // namespace mupsim

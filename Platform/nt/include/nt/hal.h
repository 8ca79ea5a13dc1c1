// The hardware layer: port I/O dispatched to device models, interrupt objects, and the
// privileged processor state the fake processors answer from their scenario.
#pragma once

#include <nt/io.h>
#include <nt/pnp.h>

extern "C" {
UCHAR READ_PORT_UCHAR(PUCHAR Port) noexcept;
USHORT READ_PORT_USHORT(PUSHORT Port) noexcept;
ULONG READ_PORT_ULONG(PULONG Port) noexcept;
void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) noexcept;
void WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) noexcept;
void WRITE_PORT_ULONG(PULONG Port, ULONG Value) noexcept;
void READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) noexcept;
void READ_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count) noexcept;
void READ_PORT_BUFFER_ULONG(PULONG Port, PULONG Buffer, ULONG Count) noexcept;
void WRITE_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) noexcept;
void WRITE_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count) noexcept;
void WRITE_PORT_BUFFER_ULONG(PULONG Port, PULONG Buffer, ULONG Count) noexcept;
}

// Bus addresses.
extern "C" {
/** The address a bus address has for the processor; *AddressSpace (1 I/O space, 0 memory) is
 *  kept as it came. FALSE for an unknown interface type or one the simulation was told not to
 *  translate. */
BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE InterfaceType, ULONG BusNumber, PHYSICAL_ADDRESS BusAddress,
                               PULONG AddressSpace, PPHYSICAL_ADDRESS TranslatedAddress) noexcept;
}

// Interrupts.
struct _KINTERRUPT;
using PKINTERRUPT = _KINTERRUPT *;
using PKSERVICE_ROUTINE = BOOLEAN (*)(PKINTERRUPT Interrupt, PVOID ServiceContext);
using PKSYNCHRONIZE_ROUTINE = BOOLEAN (*)(PVOID SynchronizeContext);

enum KINTERRUPT_MODE
{
    LevelSensitive,
    Latched,
};

extern "C" {
NTSTATUS IoConnectInterrupt(PKINTERRUPT *InterruptObject, PKSERVICE_ROUTINE ServiceRoutine, PVOID ServiceContext,
                            PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
                            KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN FloatingSave) noexcept;
void IoDisconnectInterrupt(PKINTERRUPT InterruptObject) noexcept;
BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                               PVOID SynchronizeContext) noexcept;
KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT Interrupt) noexcept;
void KeReleaseInterruptSpinLock(PKINTERRUPT Interrupt, KIRQL OldIrql) noexcept;
}

// Privileged processor state, answered per fake processor from the scenario.
extern "C" {
void _disable() noexcept;
void _enable() noexcept;
/** The flags register with IF (bit 9) as the current thread has it (the compiler's intrinsic of
 *  the platform's name reads the real register). */
ULONG_PTR NtSimReadFlags() noexcept;
void NtSimWriteFlags(ULONG_PTR Value) noexcept;
ULONG64 __readmsr(ULONG Register);
void __writemsr(ULONG Register, ULONG64 Value);
ULONG_PTR __readcr0() noexcept;
ULONG_PTR __readcr4() noexcept;
/** CPUID and RDTSC under the simulation's names: the compiler's own intrinsics of those names
 *  run the real instructions. The time-stamp counter is the host's plus the processor's offset. */
void NtSimCpuid(int CpuInfo[4], int Function, int SubFunction) noexcept;
ULONG64 NtSimReadTsc() noexcept;
UCHAR __inbyte(USHORT Port) noexcept;
void __outbyte(USHORT Port, UCHAR Data) noexcept;
}
inline constexpr ULONG MSR_IA32_EFER = 0xC0000080;

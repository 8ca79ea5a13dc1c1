// Whether the processor offers hardware virtualization to this system.
#pragma once

/**
 * VINF_SUCCESS when hardware virtualization may be used; VERR_VMX_NO_VMX (VERR_SVM_NO_SVM on
 * an AMD processor) when the processor does not offer it, or the status of reading the
 * processor's facts.
 */
int SUPR3QueryVTxSupported() noexcept;

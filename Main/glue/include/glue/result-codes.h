// The API's own result codes, beside the platform's (com/hresult.h).
#pragma once

#include <com/hresult.h>

inline constexpr HRESULT QUIL_E_OBJECT_NOT_FOUND = static_cast<HRESULT>(0x80BB0001);
inline constexpr HRESULT QUIL_E_INVALID_VM_STATE = static_cast<HRESULT>(0x80BB0002);
inline constexpr HRESULT QUIL_E_VM_ERROR = static_cast<HRESULT>(0x80BB0003);
inline constexpr HRESULT QUIL_E_FILE_ERROR = static_cast<HRESULT>(0x80BB0004);
inline constexpr HRESULT QUIL_E_RUNTIME_ERROR = static_cast<HRESULT>(0x80BB0005);
inline constexpr HRESULT QUIL_E_PDM_ERROR = static_cast<HRESULT>(0x80BB0006);
inline constexpr HRESULT QUIL_E_INVALID_OBJECT_STATE = static_cast<HRESULT>(0x80BB0007);
inline constexpr HRESULT QUIL_E_HOST_ERROR = static_cast<HRESULT>(0x80BB0008);
inline constexpr HRESULT QUIL_E_NOT_SUPPORTED = static_cast<HRESULT>(0x80BB0009);
inline constexpr HRESULT QUIL_E_XML_ERROR = static_cast<HRESULT>(0x80BB000A);
inline constexpr HRESULT QUIL_E_INVALID_SESSION_STATE = static_cast<HRESULT>(0x80BB000B);
inline constexpr HRESULT QUIL_E_OBJECT_IN_USE = static_cast<HRESULT>(0x80BB000C);

// The scalar types and statuses of the network driver interface, on the simulated kernel's
// types: handles are opaque pointers, strings are the kernel's counted UTF-16 strings.
#pragma once

#include <nt/io.h>
#include <nt/status.h>

using UINT = unsigned int;
using PUINT = UINT *;
using INT = int;

using NDIS_STATUS = NTSTATUS;
using PNDIS_STATUS = NDIS_STATUS *;
using NDIS_HANDLE = void *;
using PNDIS_HANDLE = NDIS_HANDLE *;
using NDIS_STRING = UNICODE_STRING;
using PNDIS_STRING = NDIS_STRING *;
using NDIS_OID = ULONG;

inline constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = STATUS_SUCCESS;
inline constexpr NDIS_STATUS NDIS_STATUS_PENDING = STATUS_PENDING;
inline constexpr NDIS_STATUS NDIS_STATUS_FAILURE = STATUS_UNSUCCESSFUL;
inline constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = STATUS_INSUFFICIENT_RESOURCES;
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = static_cast<NDIS_STATUS>(0xC00000BB);
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_ACCEPTED = 0x00010003;
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = static_cast<NDIS_STATUS>(0xC0010014);
inline constexpr NDIS_STATUS NDIS_STATUS_MULTICAST_FULL = static_cast<NDIS_STATUS>(0xC0010009);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = static_cast<NDIS_STATUS>(0xC0010017);
inline constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = static_cast<NDIS_STATUS>(0xC0010019);
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;

enum NDIS_MEDIUM
{
    NdisMedium802_3 = 0,
    NdisMediumWan = 3,
};
using PNDIS_MEDIUM = NDIS_MEDIUM *;

/** The records that frames, requests and plug-and-play events travel in (declared where used). */
struct NDIS_PACKET;
using PNDIS_PACKET = NDIS_PACKET *;
struct NDIS_REQUEST;
using PNDIS_REQUEST = NDIS_REQUEST *;
struct NET_PNP_EVENT;
using PNET_PNP_EVENT = NET_PNP_EVENT *;

/** The interface generation the drivers register with: 5.0. */
inline constexpr UCHAR NDIS_DRIVER_MAJOR_VERSION = 5;
inline constexpr UCHAR NDIS_DRIVER_MINOR_VERSION = 0;

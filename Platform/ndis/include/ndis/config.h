// Configuration a protocol reads while binding: its per-binding section and the parameters in it.
#pragma once

#include <ndis/types.h>

enum NDIS_PARAMETER_TYPE
{
    NdisParameterInteger = 0,
    NdisParameterHexInteger = 1,
    NdisParameterString = 2,
    NdisParameterMultiString = 3,
};

struct NDIS_CONFIGURATION_PARAMETER
{
    NDIS_PARAMETER_TYPE ParameterType;
    union
    {
        ULONG IntegerData;
        NDIS_STRING StringData;
    } ParameterData;
};
using PNDIS_CONFIGURATION_PARAMETER = NDIS_CONFIGURATION_PARAMETER *;

extern "C" {
/** Opens the section a bind handler was given (its first system-specific argument). */
void NdisOpenProtocolConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                                   PNDIS_STRING ProtocolSection) noexcept;
/** A parameter of the section; the record lives until the configuration is closed. */
void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER *ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                           NDIS_PARAMETER_TYPE ParameterType) noexcept;
void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle) noexcept;
/** Opens a miniport adapter's configuration (the context its Initialize was given). */
void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext) noexcept;
/** Writes a string parameter; it is kept with the adapter across halts. */
void NdisWriteConfiguration(PNDIS_STATUS Status, NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                            PNDIS_CONFIGURATION_PARAMETER ParameterValue) noexcept;
/** The adapter's physical device object (and, unused here, its functional and next-lower ones). */
void NdisMGetDeviceProperty(NDIS_HANDLE MiniportAdapterHandle, PDEVICE_OBJECT *PhysicalDeviceObject,
                            PDEVICE_OBJECT *FunctionalDeviceObject, PDEVICE_OBJECT *NextDeviceObject,
                            PVOID AllocatedResources, PVOID AllocatedResourcesTranslated) noexcept;
}

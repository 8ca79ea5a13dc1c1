// The addresses an OVF descriptor names: the envelope and CIM namespaces, and the disk format
// identifiers of the VMDK images that appliances carry. Reader, interpretation, import and the
// descriptor builder all take them from here, so they cannot drift apart.
#pragma once

namespace ovf {

/** The envelope namespace of OVF 1.0 descriptors. */
inline constexpr const char *g_pcszNsOvf10 = "http://schemas.dmtf.org/ovf/envelope/1";
/** The envelope namespace of the older OVF 0.9 descriptors. */
inline constexpr const char *g_pcszNsOvf09 = "http://www.vmware.com/schema/ovf/1/envelope";
/** The children of Item (prefix "rasd"). */
inline constexpr const char *g_pcszNsRasd =
    "http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_ResourceAllocationSettingData";
/** The children of System (prefix "vssd"). */
inline constexpr const char *g_pcszNsVssd =
    "http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_VirtualSystemSettingData";
/** "xsi:type". */
inline constexpr const char *g_pcszNsXsi = "http://www.w3.org/2001/XMLSchema-instance";
/** The product's own extension elements (prefix "quil"). */
inline constexpr const char *g_pcszNsQuil = "http://www.quillstone.org/ovf/machine";

// VMDK disk formats.
inline constexpr const char *g_pcszVmdkSparse = "http://www.vmware.com/specifications/vmdk.html#sparse";
inline constexpr const char *g_pcszVmdkStreamOptimized =
    "http://www.vmware.com/interfaces/specifications/vmdk.html#streamOptimized";
inline constexpr const char *g_pcszVmdkCompressed = "http://www.vmware.com/specifications/vmdk.html#compressed";
inline constexpr const char *g_pcszVmdkCompressedInterfaces =
    "http://www.vmware.com/interfaces/specifications/vmdk.html#compressed";

/** The four VMDK identifiers, in the order above; import accepts exactly these. */
inline constexpr const char *g_apcszVmdkFormats[] = {
    g_pcszVmdkSparse,
    g_pcszVmdkStreamOptimized,
    g_pcszVmdkCompressed,
    g_pcszVmdkCompressedInterfaces,
};

} // namespace ovf

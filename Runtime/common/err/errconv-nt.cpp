// Conversion of NT status values to status codes.
#include <rt/err.h>

int RTErrConvertFromNtStatus(int32_t rcNt)
{
    switch (static_cast<uint32_t>(rcNt))
    {
        case 0x00000000: // STATUS_SUCCESS
            return VINF_SUCCESS;
        case 0x000000C0: // STATUS_USER_APC
        case 0x00000101: // STATUS_ALERTED
            return VERR_INTERRUPTED;
        case 0xC0000034: // STATUS_OBJECT_NAME_NOT_FOUND
            return VERR_FILE_NOT_FOUND;
        default:
            return VERR_UNRESOLVED_ERROR;
    }
}

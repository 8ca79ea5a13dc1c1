// "QuilSharedCrOpenGL": keeps what the console and the display hand the 3D service and
// answers their fast calls with success on the service's thread (see
// hgsvc/shared-cr-opengl-svc.h). It decodes and draws nothing; guests get VERR_NOT_SUPPORTED.
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-helpers.h>

#include <cstring>

namespace {

/** An 8-byte pointer block (console interface, VM handle): its value. */
int crglGetHandle(const QUILHGCMSVCPARM &parm, uint64_t *pu64)
{
    void *pv = nullptr;
    uint32_t cb = 0;
    int rc = hgsvc::getBuffer(parm, &pv, &cb, sizeof(uint64_t));
    if (RT_FAILURE(rc) || cb != sizeof(uint64_t))
        return VERR_INVALID_PARAMETER;
    std::memcpy(pu64, pv, sizeof(uint64_t));
    return VINF_SUCCESS;
}

class SharedCrOpenGLService final : public hgsvc::Service
{
public:
    using hgsvc::Service::Service;

    int call(QUILHGCMCALLHANDLE, uint32_t, void *, uint32_t, uint32_t, QUILHGCMSVCPARM *) override
    {
        return VERR_NOT_SUPPORTED;
    }
    int hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) override;

private:
    QUILCRGLTESTSTATE m_state{};
};

int SharedCrOpenGLService::hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    if (cParms != 1)
        return VERR_INVALID_PARAMETER;
    switch (uFunction)
    {
        case QUIL_CRGL_HOST_FN_SET_CONSOLE:
        {
            int rc = crglGetHandle(paParms[0], &m_state.u64Console);
            m_state.cSetConsole += RT_SUCCESS(rc);
            return rc;
        }

        case QUIL_CRGL_HOST_FN_SET_VM:
        {
            int rc = crglGetHandle(paParms[0], &m_state.u64VM);
            m_state.cSetVM += RT_SUCCESS(rc);
            return rc;
        }

        case QUIL_CRGL_HOST_FN_SCREEN_CHANGED:
        {
            int rc = hgsvc::getU32(paParms[0], &m_state.iLastScreen);
            m_state.cScreenChanged += RT_SUCCESS(rc);
            return rc;
        }

        case QUIL_CRGL_HOST_FN_CRCMD:
            ++m_state.cCrCmd;
            return VINF_SUCCESS;

        case QUIL_CRGL_HOST_FN_CRCTL:
            ++m_state.cCrCtl;
            return VINF_SUCCESS;

        case QUIL_CRGL_HOST_FN_SET_OUTPUT_REDIRECT:
        {
            void *pv = nullptr;
            uint32_t cb = 0;
            if (RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb, QUIL_CRGL_OUTPUT_REDIRECT_SIZE))
                || cb != QUIL_CRGL_OUTPUT_REDIRECT_SIZE)
                return VERR_INVALID_PARAMETER;
            std::memcpy(m_state.abOutputRedirect, pv, QUIL_CRGL_OUTPUT_REDIRECT_SIZE);
            ++m_state.cOutputRedirect;
            return VINF_SUCCESS;
        }

        case QUIL_CRGL_HOST_FN_TEST_STATE:
        {
            void *pv = nullptr;
            uint32_t cb = 0;
            if (RT_FAILURE(hgsvc::getBuffer(paParms[0], &pv, &cb, sizeof(m_state))))
                return VERR_INVALID_PARAMETER;
            std::memcpy(pv, &m_state, sizeof(m_state));
            return VINF_SUCCESS;
        }

        default:
            return VERR_NOT_SUPPORTED;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int QuilHGCMSvcLoad(QUILHGCMSVCFNTABLE *ptable)
{
    return hgsvc::load<SharedCrOpenGLService>(ptable, 0, hgsvc::kOmitState | hgsvc::kOmitExtension);
}

// A remote display library for the probe's tests: it supports two properties.
extern "C" __attribute__((visibility("default"))) const char *const *QRDESupportedProperties()
{
    static const char *const s_apsz[] = {"TCP/Ports", "TCP/Address", nullptr};
    return s_apsz;
}

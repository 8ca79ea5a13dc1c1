// A library named as the Direct3D-over-OpenGL library that turns the driver's viewport
// workaround on; it only has to be loaded.
extern "C" __attribute__((visibility("default"))) int quilTestWined3dLoaded()
{
    return 1;
}

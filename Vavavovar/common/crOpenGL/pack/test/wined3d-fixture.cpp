// A library named like a Direct3D-on-OpenGL translation layer; loading it is all it does.
extern "C" int packspuTestTranslationLayer()
{
    return 1;
}

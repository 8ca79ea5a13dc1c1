/*
 * The colour conversion every YUV fetch ends in (BT.601 video range): Y in g, U in r, V in a.
 * This part comes first in every program that converts, so it enables rectangle textures for
 * the parts after it (GL allows the directive only before the first declaration).
 */
#extension GL_ARB_texture_rectangle : enable

void quilCConvApplyAYUV(vec4 color)
{
    float y = 1.164 * (color.g - 0.0625);
    float u = color.r - 0.5;
    float v = color.a - 0.5;
    gl_FragColor = vec4(y + 1.596 * v, y - 0.813 * v - 0.391 * u, y + 2.018 * u, 1.0);
}

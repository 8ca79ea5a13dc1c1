/* AYUV source: one texel per pixel, converted as it is. */
uniform sampler2DRect uSrcTex;

void quilCConv()
{
    quilCConvApplyAYUV(texture2DRect(uSrcTex, gl_TexCoord[0].xy));
}

/* YUY2 source: a texel holds two pixels (Y0 U Y1 V); the fraction of x picks the luma. */
uniform sampler2DRect uSrcTex;

void quilCConv()
{
    vec2 coord = gl_TexCoord[0].xy;
    float p = floor(coord.x);
    vec4 texel = texture2DRect(uSrcTex, vec2(p + 0.5, coord.y));
    float y = coord.x - p < 0.5 ? texel.b : texel.r;
    quilCConvApplyAYUV(vec4(texel.g, y, 0.0, texel.a));
}

/* UYVY source: a texel holds two pixels (U Y0 V Y1); the fraction of x picks the luma. */
uniform sampler2DRect uSrcTex;

void quilCConv()
{
    vec2 coord = gl_TexCoord[0].xy;
    float p = floor(coord.x);
    vec4 texel = texture2DRect(uSrcTex, vec2(p + 0.5, coord.y));
    float y = coord.x - p < 0.5 ? texel.g : texel.a;
    quilCConvApplyAYUV(vec4(texel.b, y, 0.0, texel.r));
}

/*
 * YV12 source: three planes. A luma texel holds four pixels (coordinate set 0); a V and a U
 * texel hold four chroma samples of two pixels each (set 1). The fraction of x picks the byte.
 */
uniform sampler2DRect uSrcTex;
uniform sampler2DRect uVTex;
uniform sampler2DRect uUTex;

float quilCConvPickYV12(vec4 texel, float fraction)
{
    if (fraction < 0.25)
        return texel.b;
    if (fraction < 0.5)
        return texel.g;
    if (fraction < 0.75)
        return texel.r;
    return texel.a;
}

void quilCConv()
{
    vec2 lumaCoord = gl_TexCoord[0].xy;
    vec2 chromaCoord = gl_TexCoord[1].xy;
    float lumaTexel = floor(lumaCoord.x);
    float chromaTexel = floor(chromaCoord.x);
    float y = quilCConvPickYV12(texture2DRect(uSrcTex, vec2(lumaTexel + 0.5, lumaCoord.y)), lumaCoord.x - lumaTexel);
    float fraction = chromaCoord.x - chromaTexel;
    vec2 chroma = vec2(chromaTexel + 0.5, chromaCoord.y);
    float v = quilCConvPickYV12(texture2DRect(uVTex, chroma), fraction);
    float u = quilCConvPickYV12(texture2DRect(uUTex, chroma), fraction);
    quilCConvApplyAYUV(vec4(u, y, 0.0, v));
}

/*
 * An overlay that covers the whole drawing area: where the primary does not have
 * the key colour, the primary's own pixel is drawn instead of discarding the fragment.
 */
uniform sampler2DRect uDstTex;
uniform vec4 uDstClr;

void main()
{
    vec4 dst = texture2DRect(uDstTex, gl_TexCoord[1].xy);
    if (any(greaterThan(abs(dst.rgb - uDstClr.rgb), vec3(0.01))))
        gl_FragColor = dst;
    else
        quilCConv();
}

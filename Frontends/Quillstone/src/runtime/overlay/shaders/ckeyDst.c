/* Destination colour key: the overlay shows only where the primary has the key colour. */
uniform sampler2DRect uDstTex;
uniform vec4 uDstClr;

void quilCKeyDst()
{
    vec3 d = texture2DRect(uDstTex, gl_TexCoord[1].xy).rgb - uDstClr.rgb;
    if (any(greaterThan(abs(d), vec3(0.01))))
        discard;
}

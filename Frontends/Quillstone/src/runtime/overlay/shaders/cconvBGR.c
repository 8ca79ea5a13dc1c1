/* RGB source: the texel is the colour. First in its programs, it enables rectangle textures. */
#extension GL_ARB_texture_rectangle : enable
uniform sampler2DRect uSrcTex;

void quilCConv()
{
    gl_FragColor = texture2DRect(uSrcTex, gl_TexCoord[0].xy);
}

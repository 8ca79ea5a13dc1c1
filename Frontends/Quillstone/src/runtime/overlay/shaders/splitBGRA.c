/* One byte of a BGRA texel, picked by the fraction of a coordinate. */
float quilSplitBGRA(vec4 color, float coord)
{
    float fraction = fract(coord);
    if (fraction < 0.25)
        return color.b;
    if (fraction < 0.5)
        return color.g;
    if (fraction < 0.75)
        return color.r;
    return color.a;
}

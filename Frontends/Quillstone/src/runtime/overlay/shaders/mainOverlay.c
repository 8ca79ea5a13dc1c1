/* An overlay with destination colour key. */
void main()
{
    quilCKeyDst();
    quilCConv();
}

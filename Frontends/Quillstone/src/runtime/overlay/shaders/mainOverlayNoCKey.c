/* An overlay without colour key. */
void main()
{
    quilCConv();
}

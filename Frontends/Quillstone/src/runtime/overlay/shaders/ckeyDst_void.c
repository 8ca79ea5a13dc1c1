/* No destination colour key: every fragment is kept. */
void quilCKeyDst()
{
}

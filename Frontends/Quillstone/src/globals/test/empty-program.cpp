// A program with nothing of ours in it, built and linked like Quillstone: what it exports is
// what the toolchain adds to every program (a sanitizer runtime's entry points, for one).
int main()
{
    return 0;
}

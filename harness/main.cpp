// The image run as a program: the control panel of one node.

#include <cstdio>

#ifdef ORVALIN_INTERP
// The image is a shared object; this makes the kernel run it as a program too.
extern "C" const char orvalin_interp[] __attribute__((section(".interp"), used)) = ORVALIN_INTERP;
#endif

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Was not launched by Media Server.\n");
        return -1;
    }
    // FIXME: the control panel arrives with the application kits.
    return 0;
}

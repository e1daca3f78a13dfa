// The image run as a program: the control panel of one node.

#include <cstdint>
#include <cstdio>

#include "NodeHarness.h"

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
    // An argument that does not match leaves the ID at -1, which names no
    // node; so does an ID beyond the 32 bits of a node ID.
    long id = -1;
    std::sscanf(argv[1], "node=%ld", &id);
    if (id < INT32_MIN || id > INT32_MAX)
        id = -1;
    NodeHarnessApp app("application/x-vnd.orvalin_addon", static_cast<media_node_id>(id));
    app.Run();
    return 0;
}

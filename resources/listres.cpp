// listres IMAGE: prints the resources of an image, one line each.
// Exit status 0 on success, 1 when the image cannot be read or carries no
// resources, 2 for a wrong command line.

#include <cstdio>

#include "ResourceReader.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: listres IMAGE\n");
        return 2;
    }
    auto resources = resources::ReadImageResources(argv[1]);
    if (!resources) {
        std::fprintf(stderr, "listres: %s: %s\n", argv[1], resources.GetError().message.c_str());
        return 1;
    }
    if (resources.Value().empty()) {
        std::fprintf(stderr, "listres: %s: the image has no resources\n", argv[1]);
        return 1;
    }
    for (const resources::Resource& resource : resources.Value())
        std::printf("%s\n", resources::FormatResource(resource).c_str());
    return 0;
}

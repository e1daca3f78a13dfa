// listres [--full] IMAGE: prints the resources of an image, one line each.
// Exit status 0 on success (--help and --version included), 1 when the
// image cannot be read or carries no resources, 2 for a wrong command line.

#include <cstdio>
#include <string_view>

#include "ResourceReader.h"

namespace {

constexpr int kUsage = 2;
constexpr const char* kUsageLine = "usage: listres [--full] IMAGE\n";
constexpr const char* kHelp =
    "Prints the resources of an add-on image, one line each: type code, ID, name, size in\n"
    "bytes and value. Strings and integers are shown whole, other data as hex digits.\n"
    "\n"
    "  --full       show binary data whole (default: its first 16 bytes and its size)\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n";

struct Arguments {
    const char* image = nullptr;
    resources::BytesShown shown = resources::BytesShown::Abridged;
};

// Reads the command line into `out`; the exit status when listres stops
// here (help, the version, or a line it cannot take), -1 when it goes on.
int Parse(int argc, char** argv, Arguments* out)
{
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string_view argument = argv[i];
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--help" || argument == "-h")) {
            std::printf("%s\n%s", kUsageLine, kHelp);
            return 0;
        } else if (options && argument == "--version") {
            std::printf("listres (Orvalin) %s\n", ORVALIN_VERSION);
            return 0;
        } else if (options && argument == "--full") {
            out->shown = resources::BytesShown::Full;
        } else if (options && argument.size() > 1 && argument.front() == '-') {
            std::fprintf(stderr, "listres: unknown option %s (see listres --help)\n", argv[i]);
            return kUsage;
        } else if (out->image != nullptr) {
            std::fputs(kUsageLine, stderr);
            return kUsage;
        } else {
            out->image = argv[i];
        }
    }
    if (out->image == nullptr) {
        std::fputs(kUsageLine, stderr);
        return kUsage;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    if (int status = Parse(argc, argv, &arguments); status >= 0)
        return status;
    const char* image = arguments.image;
    auto resources = resources::ReadImageResources(image);
    if (!resources) {
        std::fprintf(stderr, "listres: %s: %s\n", image, resources.GetError().message.c_str());
        return 1;
    }
    if (resources.Value().empty()) {
        std::fprintf(stderr, "listres: %s: the image has no resources\n", image);
        return 1;
    }
    for (const resources::Resource& resource : resources.Value())
        std::printf("%s\n", resources::FormatResource(resource, arguments.shown).c_str());
    return 0;
}

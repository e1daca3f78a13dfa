#pragma once
// An add-on image loaded into this process: the shared object, and the
// add-on object that its make_media_addon returned.

#include <memory>
#include <string>

#include "kit/MediaAddOn.h"
#include "linux/ErrorOr.h"

namespace platform {

class ORVALIN_EXPORT AddOnImage {
public:
    // Opens the image at `path` and asks it for its add-on. Fails with
    // B_ENTRY_NOT_FOUND for a missing file, B_NOT_AN_EXECUTABLE for a file
    // that is no loadable image, B_MISSING_SYMBOL when make_media_addon is
    // not exported, and B_MEDIA_ADDON_FAILED when it returns no add-on.
    static ErrorOr<std::unique_ptr<AddOnImage>> Load(const std::string& path);

    // Deletes the add-on, then closes the image (unless KeepMapped was
    // called). Every node the add-on made must be gone by then: their code
    // lives in the image.
    ~AddOnImage();
    AddOnImage(const AddOnImage&) = delete;
    AddOnImage& operator=(const AddOnImage&) = delete;

    BMediaAddOn* AddOn() const { return fAddOn; }
    image_id ID() const { return fID; }
    // The absolute path the image was loaded from.
    const std::string& Path() const { return fPath; }
    // Leaves the image mapped when this object goes, for a process that ends
    // right after: its exit unmaps the image anyway, and an unload of its
    // own costs the munmaps and their TLB flushes a second time.
    void KeepMapped() { fKeepMapped = true; }

    // The path of the loaded image with `id`, or empty when no image of
    // this process has that ID. Any thread.
    static std::string PathOf(image_id id);

private:
    AddOnImage(void* handle, image_id id, std::string path);

    void* fHandle;
    image_id fID;
    std::string fPath;
    BMediaAddOn* fAddOn = nullptr;
    bool fKeepMapped = false;
};

}  // namespace platform

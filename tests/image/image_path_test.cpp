// The path of a loaded add-on image, as the control panel of its nodes
// needs it: known while the image is loaded, forgotten once it is closed.

#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include "linux/AddOnImage.h"
#include "linux/PanelLauncher.h"

namespace {

TEST(ImagePath, IsKnownForTheAddOnWhileItsImageIsLoaded)
{
    char image[PATH_MAX];
    ASSERT_NE(realpath(ORVALIN_BIN_DIR "/orvalin", image), nullptr);
    auto loaded = platform::AddOnImage::Load(image);
    ASSERT_FALSE(loaded.IsError()) << loaded.GetError().message;
    image_id id = loaded.Value()->ID();
    EXPECT_EQ(platform::AddOnImage::PathOf(id), image);
    EXPECT_EQ(platform::ImagePathOfAddOn(loaded.Value()->AddOn()), image);
    loaded.Value().reset();
    EXPECT_EQ(platform::AddOnImage::PathOf(id), "");
}

}  // namespace

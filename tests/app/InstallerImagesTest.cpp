// The built-in pictures: XPM headers, colour counts, and that the toolkit's
// loader turns them into pixbufs of the right size.
#include "app/InstallerImages.h"

#include <cstdio>
#include <set>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace {

// One row per built-in picture: the function giving its XPM lines, and the header values and
// transparency the picture must have.
struct ImageCase {
    const char* name;
    const char** (*xpm)();
    int width;
    int height;
    int colours;
    bool transparent;
};

const ImageCase kImages[] = {
    {"icon", &InstallerIconXpm, kInstallerIconWidth, kInstallerIconHeight, kInstallerIconColours, true},
    {"banner", &InstallerBannerXpm, kInstallerBannerWidth, kInstallerBannerHeight, kInstallerBannerColours, false},
};

TEST(InstallerImagesTest, EveryDeclaredColourIsDistinctAndUsed) {
    for (const ImageCase& image : kImages) {
        SCOPED_TRACE(image.name);
        const char** lines = image.xpm();
        int width = 0, height = 0, colours = 0, perPixel = 0;
        // The XPM header reads "width height colours characters-per-pixel", and all four must
        // parse before any other line is read.
        ASSERT_EQ(std::sscanf(lines[0], "%d %d %d %d", &width, &height, &colours, &perPixel), 4);
        EXPECT_EQ(width, image.width);
        EXPECT_EQ(height, image.height);
        EXPECT_EQ(colours, image.colours);
        // Codes are cut two characters at a time below, so a picture of any other code width stops
        // here.
        ASSERT_EQ(perPixel, 2);

        std::set<std::string> codes;
        std::set<std::string> values;
        // Colour lines sit at indexes 1 to colours. The code is the first two characters, and the
        // value is the text after the last space, such as "None".
        for (int i = 1; i <= colours; ++i) {
            std::string line = lines[i];
            codes.insert(line.substr(0, 2));
            values.insert(line.substr(line.rfind(' ') + 1));
        }
        EXPECT_EQ(codes.size(), static_cast<size_t>(colours));
        EXPECT_EQ(values.size(), static_cast<size_t>(colours));
        EXPECT_EQ(values.count("None"), image.transparent ? 1u : 0u);

        std::set<std::string> used;
        for (int row = 0; row < height; ++row) {
            // Pixel rows start right after the colour lines, at index 1 + colours.
            std::string pixels = lines[1 + colours + row];
            ASSERT_EQ(pixels.size(), static_cast<size_t>(2 * width)) << "row " << row;
            for (size_t x = 0; x < pixels.size(); x += 2) {
                used.insert(pixels.substr(x, 2));
            }
        }
        // Set equality holds both ways: every pixel code is declared, and every declared code
        // appears in some pixel.
        EXPECT_EQ(used, codes);
    }
}

TEST(InstallerImagesTest, LoaderBuildsPixbufsOfTheDeclaredSize) {
    for (const ImageCase& image : kImages) {
        SCOPED_TRACE(image.name);
        // The loader returns null on data it cannot parse; otherwise the reference is released
        // below.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_xpm_data(image.xpm());
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), image.width);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), image.height);
        EXPECT_EQ(gdk_pixbuf_get_has_alpha(pixbuf) != FALSE, image.transparent);
        g_object_unref(pixbuf);
    }
}

}  // namespace

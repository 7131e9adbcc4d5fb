// Every text of every language table can be drawn with the fonts that the
// machine has: laid out by the toolkit, no character falls back to the box
// that stands for a missing glyph.
#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "localization/LanguageRegistry.h"
#include "tests/app/GuiTestSupport.h"

namespace {

auto* const toolkit = app_testing::AddToolkitEnvironment();

TEST(TextGlyphsTest, EveryTextOfEveryTableHasAGlyphForEachCharacter) {
    // A label in a window takes the theme's font, as the installer's do; the
    // buttons may use its condensed face, so both faces are laid out.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_container_add(GTK_CONTAINER(window), label);
    gtk_widget_ensure_style(label);
    PangoFontDescription* condensed = pango_font_description_copy(label->style->font_desc);
    pango_font_description_set_stretch(condensed, PANGO_STRETCH_CONDENSED);

    for (const auto& [id, entry] : GetLanguageRegistry()) {
        SCOPED_TRACE(entry.code.Data());
        for (const auto& [key, text] : entry.texts) {
            const std::string bytes(text.Data(), text.Length());
            PangoLayout* layout = gtk_widget_create_pango_layout(label, bytes.c_str());
            EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << key.Data() << ": " << bytes;
            pango_layout_set_font_description(layout, condensed);
            EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0)
                << key.Data() << " (condensed): " << bytes;
            g_object_unref(layout);
        }
    }
    pango_font_description_free(condensed);
    gtk_widget_destroy(window);
}

}  // namespace

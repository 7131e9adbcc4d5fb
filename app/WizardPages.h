// The wizard pages of the installer window: the welcome and error page, the
// success page with its check button, the directory page and the progress page.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "core/WideString.h"

// Every page operation runs on the user-interface thread and reports no
// failure: a missing text shows as an empty label. A page builds its widgets
// once, hidden, at fixed places in the window's GtkFixed; the dialog shows the
// widgets of the current page in list order and hides those of the others.
// Pages and their widgets live until the process ends.

// A text from the language tables in the form the toolkit takes: UTF-8,
// whatever the locale's encoding.
NarrowString LoadNarrowText(const char* key);

// The base of all pages: the container it fills and its widgets in the order
// in which they were created.
class WizardDialogPage {
public:
    explicit WizardDialogPage(GtkFixed* parent);
    virtual ~WizardDialogPage() = default;
    WizardDialogPage(const WizardDialogPage&) = delete;
    WizardDialogPage& operator=(const WizardDialogPage&) = delete;

    // Called by the dialog right after the page's widgets were shown; the
    // base does nothing.
    virtual void OnSetActive();

    GtkFixed* Parent() const { return parent; }
    // Every widget of the page, in the order of creation.
    const std::vector<GtkWidget*>& Widgets() const { return widgets; }

protected:
    // Appends a newly created widget to the page's list and returns it.
    GtkWidget* AddWidget(GtkWidget* widget);

    GtkFixed* parent;  // not owned
    std::vector<GtkWidget*> widgets;
};

// The wrapped text label of the message and directory pages: an empty label
// of 330x250 with line wrapping, its text starting at the top-left, put at
// (170,10) in `parent`. The caller adds it to its page's list.
GtkWidget* CreatePageTextLabel(GtkFixed* parent);

// The banner and one wrapped text: the welcome page and the error page.
class MessagePage : public WizardDialogPage {
public:
    // `banner` may be null (an empty image); it stays owned by the caller.
    MessagePage(GtkFixed* parent, GdkPixbuf* banner, const WideString& text);

    // Replaces the text of the label; the constructor's one use.
    void SetText(const WideString& text);

    GtkWidget* BannerImage() const { return bannerImage; }
    GtkWidget* TextLabel() const { return textLabel; }

protected:
    GtkWidget* bannerImage;
    GtkWidget* textLabel;
};

// A message page with the check button that asks to open the kit's
// description document; the button starts ticked.
class SuccessFinalPage : public MessagePage {
public:
    SuccessFinalPage(GtkFixed* parent, GdkPixbuf* banner, const WideString& text);

    bool IsOpenDescriptionChecked() const;
    GtkWidget* OpenDescriptionCheck() const { return openDescriptionCheck; }

private:
    GtkWidget* openDescriptionCheck;
};

// The banner, a prompt, a caption, the entry of the target directory and the
// "..." button that opens a folder chooser.
class DirSelectPage : public WizardDialogPage {
public:
    DirSelectPage(GtkFixed* parent, GdkPixbuf* banner);

    void OnSetActive() override;

    // The path in the entry (no trimming, no separator handling): the path
    // last set with SetPath or picked in the chooser while the entry still
    // shows it unchanged, else the entry's text turned into the file
    // system's encoding and decoded under the locale; empty when the toolkit
    // gives no text or the text has no such encoding.
    WideString GetPath() const;
    // The entry shows `path`'s bytes as the toolkit displays file names.
    void SetPath(const WideString& path);
    // The entry shows `text`'s bytes unchanged (UTF-8).
    void SetPathText(const NarrowString& text);

    // "clicked" handler of the browse button; `page` is the DirSelectPage.
    // Returns 0.
    static gint OnBrowseClicked(GtkWidget* button, gpointer page);
    // Runs a modal folder chooser; an accepted folder replaces the entry's
    // whole text with its file name, byte for byte. Any other answer, or an
    // accepted chooser without a file name, leaves the entry unchanged.
    void BrowseForFolder();

    GtkWidget* BannerImage() const { return bannerImage; }
    GtkWidget* PathEntry() const { return pathEntry; }
    GtkWidget* PromptLabel() const { return promptLabel; }
    GtkWidget* CatalogLabel() const { return catalogLabel; }
    GtkWidget* BrowseButton() const { return browseButton; }

private:
    GtkWidget* bannerImage;
    GtkWidget* pathEntry;
    GtkWidget* promptLabel;
    GtkWidget* catalogLabel;
    GtkWidget* browseButton;

    // Shows the file name `bytes` (the narrow form of `path`) and remembers
    // that the entry, while unchanged, stands for `path`.
    void ShowPathBytes(const WideString& path, const NarrowString& bytes);

    WideString shownPath;
    std::string shownText;  // the entry's text when it showed shownPath
    bool shownPathValid = false;
};

// One status line and a progress bar, without the banner.
class ProgressPage : public WizardDialogPage {
public:
    // The bar is `barWidth` x 20 pixels.
    ProgressPage(GtkFixed* parent, int32_t barWidth);

    // The bar shows percent / 100; the status line shows the finish text at
    // exactly 100 and the start text for every other value. A widget whose
    // content would stay the same is not touched, so that no redraw is
    // queued while the progress stands still.
    void SetProgress(int32_t percent);

    GtkWidget* StatusLabel() const { return statusLabel; }
    GtkWidget* ProgressBar() const { return progressBar; }

private:
    GtkWidget* statusLabel;
    GtkWidget* progressBar;
    // The two status texts, already in the form given to the toolkit.
    NarrowString startText;
    NarrowString finishText;
    // The percent the widgets show; kNothingShown before the first.
    static constexpr int32_t kNothingShown = INT32_MIN;
    int32_t shownPercent = kNothingShown;
};

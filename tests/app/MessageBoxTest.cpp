// The message box: icon and buttons from the flags word, the text shown as it
// stands, the owner's title, and the answer mapping; boxes are answered from
// the test under a private X server.
#include "app/MessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/TextConversion.h"
#include "tests/app/GuiTestSupport.h"

namespace {

using app_testing::BoxAnswerer;

auto* const toolkit = app_testing::AddToolkitEnvironment();

class TitledWindow : public CWnd {
public:
    WideString GetTitle() override { return title; }
    WideString title;
};

TEST(MessageBoxTest, FlagsPickIconAndButtons) {
    const struct {
        MessageBoxFlags flags;
        GtkMessageType type;
        std::vector<gint> buttons;
    } cases[] = {
        {kErrorBoxFlags, GTK_MESSAGE_ERROR, {GTK_RESPONSE_OK}},
        {kQuestionBoxFlags, GTK_MESSAGE_QUESTION, {GTK_RESPONSE_NO, GTK_RESPONSE_YES}},
        {kNoticeBoxFlags, GTK_MESSAGE_OTHER, {GTK_RESPONSE_OK}},
        {0x03000002, GTK_MESSAGE_OTHER, {GTK_RESPONSE_NO, GTK_RESPONSE_YES}},  // the top byte is compared whole
        {0x01FFFF00, GTK_MESSAGE_ERROR, {GTK_RESPONSE_OK}},                      // bits 8 to 23 are not read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        BoxAnswerer boxes;
        ShowMessageBox(nullptr, MakeWideString(u"text"), c.flags);
        ASSERT_EQ(boxes.Seen().size(), 1u);
        EXPECT_EQ(boxes.Seen()[0].type, c.type);
        std::vector<gint> buttons = boxes.Seen()[0].buttons;
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, c.buttons);
    }
}

TEST(MessageBoxTest, AnswersMapToResults) {
    const struct {
        gint response;
        int32_t result;
    } cases[] = {
        {GTK_RESPONSE_YES, kBoxYes},     {GTK_RESPONSE_NO, kBoxNo},        {GTK_RESPONSE_OK, kBoxOk},
        {GTK_RESPONSE_CANCEL, kBoxClosed}, {GTK_RESPONSE_CLOSE, kBoxClosed}, {GTK_RESPONSE_DELETE_EVENT, kBoxClosed},
        {GTK_RESPONSE_APPLY, kBoxClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        EXPECT_EQ(ResultForResponse(c.response), c.result);
    }
    // The same through a live box answered by the test.
    BoxAnswerer boxes;
    boxes.Queue(GTK_RESPONSE_YES);
    boxes.Queue(GTK_RESPONSE_NO);
    EXPECT_EQ(ShowMessageBox(nullptr, MakeWideString(u"?"), kQuestionBoxFlags), kBoxYes);
    EXPECT_EQ(ShowMessageBox(nullptr, MakeWideString(u"?"), kQuestionBoxFlags), kBoxNo);
    EXPECT_EQ(ShowMessageBox(nullptr, MakeWideString(u"?"), kQuestionBoxFlags), kBoxClosed);  // window manager
}

TEST(MessageBoxTest, ShowsTextAsItStandsWithTheOwnersTitle) {
    TitledWindow owner;
    owner.title = NarrowToWide(MakeNarrowString("Installer \xc3\xa9"));
    BoxAnswerer boxes;
    ShowMessageBox(&owner, NarrowToWide(MakeNarrowString("100% done, %s %d")), kNoticeBoxFlags);
    owner.title = MakeWideString(u"Renamed");  // read at the moment of each call
    ShowMessageBox(&owner, MakeWideString(u"second"), kNoticeBoxFlags);
    ShowMessageBox(nullptr, MakeWideString(u"third"), kNoticeBoxFlags);

    ASSERT_EQ(boxes.Seen().size(), 3u);
    EXPECT_EQ(boxes.Seen()[0].text, "100% done, %s %d");
    EXPECT_EQ(boxes.Seen()[0].title, "Installer \xc3\xa9");
    EXPECT_EQ(boxes.Seen()[1].title, "Renamed");
    EXPECT_EQ(boxes.Seen()[2].title, "");  // no owner: the toolkit's default
}

}  // namespace

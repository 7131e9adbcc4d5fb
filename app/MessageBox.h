// ShowMessageBox: the installer's one modal message box, with the flags word
// that picks its icon and buttons and the mapping of its answer.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "app/CWnd.h"
#include "core/WideString.h"

// The flags word: the top byte picks the icon (0x01 error, 0x02 question, any
// other value none), the low byte the buttons (2 Yes and No, any other value
// one OK button). Bits 8 to 23 are not read.
using MessageBoxFlags = uint32_t;

constexpr MessageBoxFlags kErrorBoxFlags = 0x01000001;     // error icon, OK
constexpr MessageBoxFlags kQuestionBoxFlags = 0x02000002;  // question icon, Yes and No
constexpr MessageBoxFlags kNoticeBoxFlags = 0x00000001;    // no icon, OK

// The answers; a box closed without a button (window manager, Escape) gives
// kBoxClosed, which no caller takes as consent.
constexpr int32_t kBoxClosed = 0;
constexpr int32_t kBoxYes = 1;
constexpr int32_t kBoxNo = 2;
constexpr int32_t kBoxOk = 3;

GtkMessageType MessageTypeForFlags(MessageBoxFlags flags);
GtkButtonsType ButtonsForFlags(MessageBoxFlags flags);
// kBoxYes, kBoxNo or kBoxOk for those responses, kBoxClosed for every other.
int32_t ResultForResponse(gint response);

// Shows `text` (shown as it stands, "%" included) in a modal box without a
// parent window, titled with owner->GetTitle() when an owner is given, and
// waits for the answer. User-interface thread only; reports nothing else.
int32_t ShowMessageBox(CWnd* owner, const WideString& text, MessageBoxFlags flags);

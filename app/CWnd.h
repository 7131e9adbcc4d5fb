// CWnd: the abstract base of the installer's window object, through which a
// message box learns the title of the window that owns it.
#pragma once

#include "core/WideString.h"

class CWnd {
public:
    // The window's title; a message box owned by the window carries it too.
    virtual WideString GetTitle() = 0;

protected:
    CWnd() = default;
    CWnd(const CWnd&) = default;
    CWnd& operator=(const CWnd&) = default;
    // Not virtual: a window object is never destroyed through this base.
    ~CWnd() = default;
};

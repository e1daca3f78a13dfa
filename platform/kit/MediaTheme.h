#pragma once
// Media themes turn a node's parameter web into a view of controls. The
// platform's default theme shows the top groups as titled frames, nested
// groups as boxes, continuous parameters as labelled sliders with their value
// and unit, discrete ones as a drop-down of their items, and null ones as
// labels. Moving a control sets the value on the node through the media
// roster; a value that the node broadcasts moves the control.

#include <string>

#include "kit/Rect.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BParameterWeb;
class BView;

class BMediaTheme {
public:
    virtual ~BMediaTheme();
    BMediaTheme(const BMediaTheme&) = delete;
    BMediaTheme& operator=(const BMediaTheme&) = delete;

    const char* Name() const { return fName.c_str(); }
    const char* Info() const { return fInfo.c_str(); }
    int32 ID() const { return fID; }

    // A new view of `web` made by `usingTheme` (null: the preferred theme);
    // the caller owns it. Its bounds are the size the controls want. With a
    // `hintRect`, the view's frame starts at its left top corner. The web is
    // not kept: it may be deleted once the view is made. Null for a null
    // web, or when the process has no application object to show views.
    // On the application's thread.
    static BView* ViewFor(BParameterWeb* web, const BRect* hintRect = nullptr,
                          BMediaTheme* usingTheme = nullptr);
    // The platform's default theme; it lives as long as the process.
    static BMediaTheme* PreferredTheme();

    // The hook behind ViewFor, on the application's thread.
    virtual BView* MakeViewFor(BParameterWeb* web, const BRect* hintRect = nullptr) = 0;

protected:
    BMediaTheme(const char* name, const char* info, int32 id = 0);

private:
    std::string fName;
    std::string fInfo;
    int32 fID;
};

#pragma GCC visibility pop

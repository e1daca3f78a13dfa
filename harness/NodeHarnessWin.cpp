/*
 * Ties the application's life to its window: closing the window posts a quit to the application's
 * loop.
 */
#include "NodeHarness.h"

NodeHarnessWin::NodeHarnessWin(BRect frame, const char* title)
    : BWindow(frame, title, B_TITLED_WINDOW, B_ASYNCHRONOUS_CONTROLS, B_CURRENT_WORKSPACE)
{
}

NodeHarnessWin::~NodeHarnessWin() = default;

bool NodeHarnessWin::QuitRequested()
{
    be_app->PostMessage(B_QUIT_REQUESTED);
    return true;
}

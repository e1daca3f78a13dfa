#pragma once
// The image's application side: the control panel of one running node.

#include "kit/Application.h"
#include "kit/MediaDefs.h"
#include "kit/Rect.h"
#include "kit/Window.h"

class NodeHarnessApp : public BApplication {
public:
    NodeHarnessApp(const char* signature, media_node_id id);
    ~NodeHarnessApp() override;

    // On the application's thread: looks the node up, fetches its web and
    // shows the theme's view of it in a window sized to fit. A failed step
    // writes one "error: " line to standard error and leaves the window
    // unshown; the loop goes on until asked to quit.
    void ReadyToRun() override;

private:
    media_node_id nodeID;
};

class NodeHarnessWin : public BWindow {
public:
    NodeHarnessWin(BRect frame, const char* title);
    ~NodeHarnessWin() override;

    // On the window's thread: asks the application to quit and lets the
    // window close.
    bool QuitRequested() override;
};

#include <cstdio>

#include "NodeHarness.h"
#include "kit/MediaRoster.h"
#include "kit/MediaTheme.h"
#include "kit/View.h"

namespace {

void ReportError(const char* call, status_t status)
{
    std::fprintf(stderr, "error: %s - %s\n", call, status_text(status));
}

}  // namespace

NodeHarnessApp::NodeHarnessApp(const char* signature, media_node_id id)
    : BApplication(signature), nodeID(id)
{
}

NodeHarnessApp::~NodeHarnessApp() = default;

void NodeHarnessApp::ReadyToRun()
{
    // The window belongs to the application object from here on, shown or
    // not.
    NodeHarnessWin* window = new NodeHarnessWin(BRect(50, 50, 50, 50), "Orvalin");

    BMediaRoster* roster = BMediaRoster::Roster();
    if (roster == nullptr) {
        ReportError("BMediaRoster::Roster()", B_MEDIA_SYSTEM_FAILURE);
        return;
    }
    media_node node;
    status_t status = roster->GetNodeFor(nodeID, &node);
    if (status != B_OK) {
        ReportError("BMediaRoster::GetNodeFor()", status);
        return;
    }
    // The web stays the application's for as long as it runs.
    BParameterWeb* web = nullptr;
    status = roster->GetParameterWebFor(node, &web);
    if (status != B_OK) {
        ReportError("BMediaRoster::GetParameterWebFor()", status);
        return;
    }
    BView* view = BMediaTheme::ViewFor(web, NULL, NULL);
    if (view == nullptr) {
        ReportError("BMediaTheme::ViewFor()", B_ERROR);
        return;
    }
    window->AddChild(view, NULL);
    BRect bounds = view->Bounds();
    window->ResizeTo(bounds.right - bounds.left, bounds.bottom - bounds.top);
    window->Show();
}

#pragma once
// The media server's one run: load the images, make their nodes and an
// output, stream, and take everything down again.

#include <memory>
#include <string>
#include <vector>

#include "ipc/MediaServerHandler.h"
#include "ipc/Server.h"
#include "linux/AddOnImage.h"
#include "linux/FollowingTimeSource.h"
#include "outputs/AudioSink.h"
#include "outputs/OutputNode.h"
#include "server/Console.h"
#include "server/ParameterSettings.h"
#include "server/ServerOptions.h"
#include "server/SignalWatch.h"
#include "server/StatusLine.h"

class BMediaEventLooper;

namespace platform {

class MediaServer {
public:
    explicit MediaServer(ServerOptions options);
    // Releases the nodes before their images are closed.
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Runs to the end on the calling thread, which must be the process's
    // only thread so far; answers the exit status.
    int Run();

private:
    struct LoadedNode {
        BMediaNode* node;
        const AddOnImage* image;
    };

    // Everything up to the start of the stream; false once a failure is said.
    bool SetUp();
    // Stops, says what reached the output, and answers the exit status.
    int Finish();
    bool ChooseOutput();
    void ChooseDefaultOutput();
    // Sends the nodes' trace where --trace says; false once a failure is said.
    bool WritesMayWait() const;
    bool RouteTrace();
    BTimeSource* Clock();
    bool LoadImages();
    bool InstantiateNodes();
    bool MakeOutput();
    // One line per node, and where its output goes.
    void ShowNodes();
    // Resolves the --set settings on the nodes' webs.
    bool ResolveSettings();
    bool Configure();
    bool Connect();
    // Opens the socket for control clients.
    bool Listen();
    void StopListening();
    void Stream();
    void StreamRealTime();
    void StreamOffline();
    void ShowProgress(bigtime_t startedAt, bool last);
    void ShowStatus();
    void Stop();
    // Stops one node and waits until it has handled its stop.
    void StopAndWait(BMediaNode* node);
    // Lets stepped nodes handle what waits at their ports, events not yet.
    void PumpStepped();
    void ReleaseNodes();
    // Writes one line of the server's own, whole.
    void Say(const std::string& line);
    // Writes a line of the server's own that --quiet leaves out: the start's
    // lines, and the summary of a run that lost nothing.
    void Inform(const std::string& line);
    // Writes the one line of a failed run, abandons the output, answers 1.
    int Fail(const std::string& message);
    bool TraceWritten();

    ServerOptions fOptions;
    std::unique_ptr<SignalWatch> fSignals;
    std::unique_ptr<AudioSink> fSink;
    // Declared before the nodes that run on it, so that it outlives them.
    std::unique_ptr<FollowingTimeSource> fClock;
    std::vector<std::unique_ptr<AddOnImage>> fImages;
    std::vector<LoadedNode> fNodes;
    // What ResolveSettings found; each change's `web` indexes fNodes.
    std::vector<ParameterChange> fChanges;
    std::unique_ptr<OutputNode> fOutput;
    bool fProgress = false;  // an offline render on a terminal
    bool fStatus = false;  // a real-time run on a terminal
    ShownPeak fShownPeak;
    // The terminal's one writer while the status line is on.
    std::unique_ptr<Console> fConsole;
    BMediaNode* fProducer = nullptr;  // the connected producer
    media_output fConnectedOutput;
    media_input fConnectedInput;
    bool fConnected = false;
    bigtime_t fStartTime = 0;  // performance time of the stream's first frame
    std::unique_ptr<ipc::MediaServerHandler> fHandler;
    std::unique_ptr<ipc::Server> fServer;
};

// The sink that `output` names; the default must be chosen first. A file
// on standard output writes to `standardOutput`, which the sink then owns.
std::unique_ptr<AudioSink> MakeSink(const OutputTarget& output, bool offline,
                                    int standardOutput = -1);

}  // namespace platform

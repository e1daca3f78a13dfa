#pragma once
// The connection sequence of this process's nodes, as the roster runs it:
// each step is a request to a node's control port, answered on that node's
// control thread, and the sequence waits for each answer in turn. A node
// registered stepped (no control thread) has its requests handled at once
// on the calling thread instead, so that tests which drive their nodes from
// one thread stay deterministic; all the stepped nodes of a process must be
// driven from one thread. Requests are handled ahead of anything already
// waiting at a stepped node's port.
//
// A source's port and a destination's port are the control ports of the
// producer and of the consumer they belong to.
//
// None of these calls may be made on the control thread of a node they send
// to: the request would wait behind the call and time out.

#include <string>

#include "kit/MediaDefs.h"

class BBufferGroup;

namespace platform {

struct RequestOptions {
    // How long each request waits for its answer, in microseconds of the
    // monotonic clock, whatever clock the nodes run on.
    bigtime_t timeout = 5000000;
    // Receives one line saying what failed and where, when a call fails.
    std::string* error = nullptr;
};

// Connects the first free output of `producer` to the first free input of
// `consumer`: the producer's FormatProposal of `requested`, the consumer's
// AcceptFormat, the producer's PrepareToConnect, the consumer's Connected,
// and the producer's Connect told the consumer's verdict. B_OK with both
// ends described, or the first refusal; a producer that gives up in Connect
// (no memory) leaves the consumer disconnected again and gives B_ERROR.
// B_TIMED_OUT when a node does not answer.
ORVALIN_EXPORT status_t Connect(const media_node& producer, const media_node& consumer,
                                const media_format& requested, media_output* outOutput,
                                media_input* outInput, const RequestOptions& options = {});
// The same for a given source and destination.
ORVALIN_EXPORT status_t Connect(const media_source& from, const media_destination& to,
                                const media_format& requested, media_output* outOutput,
                                media_input* outInput, const RequestOptions& options = {});
// The producer's Disconnect, then the consumer's Disconnected. B_OK when
// both answered.
ORVALIN_EXPORT status_t Disconnect(const media_source& from, const media_destination& to,
                                   const RequestOptions& options = {});

// The producer's EnableOutput for `source`.
ORVALIN_EXPORT status_t EnableOutput(const media_source& source, bool enabled,
                                     const RequestOptions& options = {});
// The producer's SetBufferGroup: its answer. On B_OK the producer owns
// `group`; on a refusal the caller still does. After B_TIMED_OUT the request
// may still be handled, so the caller must neither use nor delete the group.
ORVALIN_EXPORT status_t SetBufferGroup(const media_source& source, BBufferGroup* group,
                                       const RequestOptions& options = {});

// The outputs and inputs of a node, by cookie from 0: B_BAD_INDEX past the
// last. The cookie is disposed of when the enumeration ends.
status_t GetNextOutput(const media_node& producer, int32* cookie, media_output* outOutput,
                       const RequestOptions& options = {});
status_t DisposeOutputCookie(const media_node& producer, int32 cookie,
                             const RequestOptions& options = {});
status_t GetNextInput(const media_node& consumer, int32* cookie, media_input* outInput,
                      const RequestOptions& options = {});
status_t DisposeInputCookie(const media_node& consumer, int32 cookie,
                            const RequestOptions& options = {});

// The consumer's GetLatencyFor `destination`: what BBufferProducer's
// FindLatencyFor answers.
ORVALIN_EXPORT status_t FindLatency(const media_destination& destination, bigtime_t* outLatency,
                                    media_node_id* outTimeSource,
                                    const RequestOptions& options = {});

}  // namespace platform

/*
 * Sends requests to the control ports of media nodes and waits for each reply, and holds the
 * helpers that write such replies. Each public call that passes its argument checks makes one
 * Exchange, which owns the reply port and keeps the first failure; the steps below share it by
 * reference. A connection goes from format negotiation to the producer's reservation, the
 * consumer's verdict and the producer's confirmation, each step using what the one before it
 * answered. Once the reservation is made, the producer must be told the verdict before the
 * sequence returns.
 */
#include "linux/Connection.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit/BufferConsumer.h"
#include "kit/BufferProducer.h"
#include "kit/FrameTime.h"
#include "linux/Clock.h"
#include "linux/ConnectionProtocol.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"

namespace platform {

// The kits' view of a node that the sequence needs: whether it was
// registered for stepping.
struct ConnectionSequence {
    // The producer side is asked first, so a node that is both producer and consumer answers by
    // its producer registration. A node that is neither counts as not stepped, and its requests
    // then go through its port.
    static bool IsStepped(BMediaNode* node)
    {
        if (auto* producer = dynamic_cast<BBufferProducer*>(node))
            return producer->IsStepped();
        if (auto* consumer = dynamic_cast<BBufferConsumer*>(node))
            return consumer->IsStepped();
        return false;
    }
};

void ReplyMalformed(const void* data, size_t size, status_t status)
{
    // Relies on the reply port being the first member of a request, since only the leading bytes
    // are read. Data too short to hold even that gets no reply at all, and the asker finds out by
    // its timeout. The copy is made with memcpy because `data` need not be aligned.
    port_id replyPort;
    if (data == nullptr || size < sizeof(replyPort))
        return;
    std::memcpy(&replyPort, data, sizeof(replyPort));
    // Receive recognises this refusal by its size, so it has to stay a bare StatusReply whatever
    // reply the asker expects.
    WriteReply(replyPort, StatusReply{status});
}

namespace {

template <typename Endpoint>
void WriteEndpoint(port_id port, status_t status, int32 cookie, const Endpoint& endpoint)
{
    // The reply has two parts on success and one on failure: the head, then the format. Readers
    // ask for the second part only when the head says B_OK, so the order of the writes and the
    // condition on the second must match NextEndpoint and ConnectConsumer. On failure the zeroed
    // head carries just the status and the cookie.
    EndpointReply head{};
    head.status = status;
    head.cookie = cookie;
    if (status == B_OK) {
        head.node = endpoint.node;
        head.source = endpoint.source;
        head.destination = endpoint.destination;
        std::memcpy(head.name, endpoint.name, sizeof(head.name));
    }
    WriteReply(port, head);
    if (status == B_OK)
        WriteReply(port, FormatReply{B_OK, endpoint.format});
}

}  // namespace

void WriteEndpointReply(port_id port, status_t status, int32 cookie, const media_output& output)
{
    WriteEndpoint(port, status, cookie, output);
}

void WriteEndpointReply(port_id port, status_t status, int32 cookie, const media_input& input)
{
    WriteEndpoint(port, status, cookie, input);
}

namespace {

const char* MessageName(int32 code)
{
    // These names go into failure messages and nowhere else; a code without a case still gives a
    // readable line, such as "does not handle a request".
    switch (code) {
    case PRODUCER_FORMAT_PROPOSAL:
        return "FormatProposal";
    case PRODUCER_PREPARE_TO_CONNECT:
        return "PrepareToConnect";
    case PRODUCER_CONNECT:
        return "Connect";
    case PRODUCER_DISCONNECT:
        return "Disconnect";
    case PRODUCER_ENABLE_OUTPUT:
        return "EnableOutput";
    case PRODUCER_SET_BUFFER_GROUP:
        return "SetBufferGroup";
    case PRODUCER_GET_NEXT_OUTPUT:
        return "GetNextOutput";
    case PRODUCER_DISPOSE_OUTPUT_COOKIE:
        return "DisposeOutputCookie";
    case CONSUMER_ACCEPT_FORMAT:
        return "AcceptFormat";
    case CONSUMER_CONNECTED:
        return "Connected";
    case CONSUMER_DISCONNECTED:
        return "Disconnected";
    case CONSUMER_GET_LATENCY_FOR:
        return "GetLatencyFor";
    case CONSUMER_GET_NEXT_INPUT:
        return "GetNextInput";
    case CONSUMER_DISPOSE_INPUT_COOKIE:
        return "DisposeInputCookie";
    default:
        return "a request";
    }
}

// The registered node whose control port is `port`, or null.
BMediaNode* NodeAt(port_id port)
{
    for (const media_node& node : NodeRegistry::List()) {
        if (node.port == port)
            return NodeRegistry::Find(node.node);
    }
    return nullptr;
}

// One caller's requests and their replies, one request at a time, on a reply
// port of its own. A failure keeps its status and a message saying what
// failed.
class Exchange {
public:
    // The reply port may come out null; Send tests for that before it sends anything, so the
    // constructor itself reports no failure.
    explicit Exchange(const RequestOptions& options)
        : fOptions(options), fReplies(Port::Create("connection reply", 4))
    {
    }
    ~Exchange()
    {
        // The message is handed over once, at the end of the call, so the caller's string is left
        // alone when no failure was recorded.
        if (fStatus != B_OK && fOptions.error != nullptr)
            *fOptions.error = fMessage;
    }

    status_t Status() const { return fStatus; }

    // Sends `request` to the node at `port` and reads the first part of its
    // reply. B_OK when a reply came: the hook's own status is in `reply`.
    template <typename Request, typename Reply>
    status_t Ask(port_id port, int32 code, Request& request, Reply* reply)
    {
        // Send writes the reply port into `request`, which is why the request is not const and why
        // callers may fill that member with -1. Only the first part of a reply is read here; a
        // second one needs its own Receive before the next Ask, or it would be taken for the
        // answer to that request.
        status_t status = Send(port, code, request);
        return status == B_OK ? Receive(reply) : status;
    }

    // Reads the next part of the last request's reply.
    template <typename Reply>
    status_t Receive(Reply* reply)
    {
        alignas(8) unsigned char buffer[Port::kMaxMessageSize];
        int32 code = 0;
        // A stepped node has already replied by now, so its reply is read without waiting: the
        // calling thread is the one that would have to produce it, and a wait could only run out.
        ssize_t size = fDirect ? fReplies->TryRead(&code, buffer, sizeof(buffer))
                               : ReadWithin(&code, buffer, sizeof(buffer));
        // ReadWithin turns an empty port into a wait or B_TIMED_OUT, so this status comes up only
        // after a direct call: HandleMessage returned and left no reply.
        if (size == B_WOULD_BLOCK)
            return Fail(B_ERROR, "the node at port %" PRId32 " does not handle %s", fPort,
                        MessageName(fCode));
        if (size == B_TIMED_OUT)
            return Fail(B_TIMED_OUT,
                        "no answer from the node at port %" PRId32 " to %s within %" PRId64 " usec",
                        fPort, MessageName(fCode), fOptions.timeout);
        if (size < 0)
            return Fail(static_cast<status_t>(size), "no reply port for %s", MessageName(fCode));
        // The refusal is told apart by its size alone. When the caller expects a reply as small as
        // a StatusReply, the two cannot be distinguished, and the status simply arrives in `reply`
        // for the caller to look at.
        if (code == REPLY && static_cast<size_t>(size) == sizeof(StatusReply) &&
            sizeof(Reply) != sizeof(StatusReply)) {
            // The node could not read the request and said so.
            StatusReply refusal{};
            ReadPayload(buffer, sizeof(refusal), &refusal);
            return Fail(refusal.status, "the node at port %" PRId32 " could not read %s", fPort,
                        MessageName(fCode));
        }
        if (code != REPLY || !ReadPayload(buffer, static_cast<size_t>(size), reply))
            return Fail(B_BAD_DATA, "a malformed reply to %s from the node at port %" PRId32,
                        MessageName(fCode), fPort);
        return B_OK;
    }

    // Keeps the first failure; answers `status`.
    status_t Fail(status_t status, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        // Later failures are often consequences of the first, so they do not replace its message.
        // The answer is still the `status` passed in, not the one kept, which lets a caller return
        // it directly. A message longer than 255 characters is cut. In the format attribute the
        // numbers 3 and 4 count the implicit `this` as the first argument.
        if (fStatus == B_OK) {
            char line[256];
            va_list args;
            va_start(args, format);
            std::vsnprintf(line, sizeof(line), format, args);
            va_end(args);
            fStatus = status;
            fMessage = line;
        }
        return status;
    }

private:
    template <typename Request>
    status_t Send(port_id port, int32 code, Request& request)
    {
        // A request travels as a single message, so one that grows past the limit has to stop the
        // build here.
        static_assert(sizeof(Request) <= Port::kMaxMessageSize);
        fPort = port;
        fCode = code;
        if (!fReplies)
            return Fail(B_NO_MEMORY, "no reply port for %s", MessageName(code));
        request.replyPort = fReplies->ID();
        // A stepped node's requests are handled right here; its reply is
        // waiting at the reply port when HandleMessage returns.
        BMediaNode* node = NodeAt(port);
        // Kept beyond this request's sending, because each Receive for its reply chooses between
        // reading at once and waiting by it.
        fDirect = node != nullptr && ConnectionSequence::IsStepped(node);
        if (fDirect) {
            node->HandleMessage(code, &request, sizeof(request));
            return B_OK;
        }
        // The shared pointer keeps the Port object alive through the loop below, even if its node
        // goes away during a wait.
        std::shared_ptr<Port> target = FindPort(port);
        if (!target)
            return Fail(B_BAD_PORT_ID, "no node at port %" PRId32 " for %s", port,
                        MessageName(code));
        // The deadline is on the monotonic clock and not on system_time(), which may be a manual
        // clock that stands still and would never let the wait end. The sum is a saturating one
        // because a very large timeout added to the current time could overflow.
        bigtime_t deadline = SaturatingAdd(clock::Monotonic(), fOptions.timeout);
        for (;;) {
            // Room seen by a wait may be taken by another sender before this thread runs, so the
            // write is tried again and may have to wait once more. Each wait gets only what is
            // left: with a timeout of 5000000, a wake after 1200000 leaves 3800000 for the next
            // one.
            status_t status = target->Write(code, &request, sizeof(request));
            if (status == B_OK)
                return B_OK;
            if (status != B_WOULD_BLOCK)
                return Fail(status, "no node at port %" PRId32 " for %s", port, MessageName(code));
            // A full port has room again once its node takes a message,
            // which wakes this wait.
            if (!target->WaitForRoom(deadline - clock::Monotonic()))
                return Fail(B_TIMED_OUT, "the port of the node at %" PRId32 " stayed full", port);
        }
    }

    ssize_t ReadWithin(int32* code, void* buffer, size_t capacity)
    {
        // This deadline starts when the reading starts, apart from the one in Send. With a timeout
        // of 5 seconds, a request may thus spend up to 5 seconds finding room and up to 5 more
        // waiting for the first part of its reply.
        bigtime_t deadline = SaturatingAdd(clock::Monotonic(), fOptions.timeout);
        for (;;) {
            // The port is read before the time is checked, so a reply that arrived during the last
            // wait is still taken. A wake without a message, such as the one a change of the
            // manual clock causes, just goes round again with the time that is left.
            ssize_t size = fReplies->TryRead(code, buffer, capacity);
            if (size != B_WOULD_BLOCK)
                return size;
            bigtime_t left = deadline - clock::Monotonic();
            if (left <= 0)
                return B_TIMED_OUT;
            fReplies->WaitFor(left);
        }
    }

    // Held by reference, so the options must outlive the Exchange. A defaulted `options` argument
    // does: the temporary lives until the caller's full expression ends, after the Exchange on the
    // callee's stack is gone.
    const RequestOptions& fOptions;
    std::shared_ptr<Port> fReplies;
    // This and the next two members describe the last request sent: how its reply is to be read,
    // and which port and code a failure message names.
    bool fDirect = false;
    port_id fPort = -1;
    int32 fCode = 0;
    status_t fStatus = B_OK;
    std::string fMessage;
};

template <typename Endpoint>
void FillEndpoint(const EndpointReply& head, const FormatReply& format, Endpoint* out)
{
    out->node = head.node;
    out->source = head.source;
    out->destination = head.destination;
    out->format = format.format;
    std::memcpy(out->name, head.name, sizeof(out->name));
    // The name came in a message from another node, so it is terminated here and not assumed to
    // be.
    out->name[sizeof(out->name) - 1] = '\0';
}

// One step of an enumeration: the endpoint at `*cookie`, B_BAD_INDEX past
// the last.
template <typename Endpoint>
status_t NextEndpoint(Exchange& exchange, port_id port, int32 code, int32* cookie, Endpoint* out)
{
    // The caller's cookie and endpoint are written only after both parts of the reply have been
    // read, so a failed step leaves both as they were.
    CookieRequest request{-1, *cookie};
    EndpointReply head{};
    status_t status = exchange.Ask(port, code, request, &head);
    if (status != B_OK)
        return status;
    // The hook's own status is returned without Fail. B_BAD_INDEX is how an enumeration normally
    // ends, and recording it would make FindEndpoint skip disposing of the cookie.
    if (head.status != B_OK)
        return head.status;
    FormatReply format{};
    if ((status = exchange.Receive(&format)) != B_OK)
        return status;
    FillEndpoint(head, format, out);
    *cookie = head.cookie;
    return B_OK;
}

status_t DisposeCookie(Exchange& exchange, port_id port, int32 code, int32 cookie)
{
    CookieRequest request{-1, cookie};
    StatusReply reply{};
    // Two statuses are in play: whether a reply came, and what the hook answered in it. The second
    // means something only when the first is B_OK.
    status_t status = exchange.Ask(port, code, request, &reply);
    return status == B_OK ? reply.status : status;
}

// The first endpoint that `isFree` accepts, enumerated from cookie 0.
template <typename Endpoint, typename Predicate>
status_t FindEndpoint(Exchange& exchange, port_id port, int32 nextCode, int32 disposeCode,
                      Predicate isFree, Endpoint* out)
{
    // Each endpoint is read into `out` before it is judged. With a first output in use and a
    // second one free, the loop runs twice and ends with the second in `out`; with both in use, a
    // third step gives B_BAD_INDEX and `out` still holds the second. Callers must therefore go by
    // the status.
    int32 cookie = 0;
    status_t status;
    for (;;) {
        status = NextEndpoint(exchange, port, nextCode, &cookie, out);
        if (status != B_OK || isFree(*out))
            break;
    }
    // Running past the last endpoint is no failure of the exchange, so the cookie is disposed of
    // in that case too. After a real failure it is not, since a node that did not answer could
    // cost another full timeout.
    if (exchange.Status() == B_OK)
        DisposeCookie(exchange, port, disposeCode, cookie);
    return status;
}

// Tells the consumer that a connection it accepted did not come about.
void UndoConnected(Exchange& exchange, const media_source& source, const media_destination& to)
{
    // The answer is not looked at: the caller is already giving the connection up and has its own
    // status to return.
    DisconnectRequest request{-1, source, to};
    StatusReply reply{};
    exchange.Ask(to.port, CONSUMER_DISCONNECTED, request, &reply);
}

// The producer's Connect with `verdict`; B_OK once it has run.
status_t TellProducer(Exchange& exchange, status_t verdict, const PrepareReply& prepared,
                      const media_source& from, const media_destination& to, ConnectReply* reply)
{
    // Source, format and name come from the producer's answer to PrepareToConnect, which may
    // differ from what was asked for; `from` only supplies the port. The same request serves for
    // acceptance and refusal, with `verdict` telling them apart.
    ConnectRequest request{};
    request.verdict = verdict;
    request.source = prepared.source;
    request.destination = to;
    request.format = prepared.format;
    std::memcpy(request.name, prepared.name, sizeof(request.name));
    return exchange.Ask(from.port, PRODUCER_CONNECT, request, reply);
}

// The format the consumer is offered: what the requester asked for, with
// each member it left open taken from the producer's counter-proposal.
media_format SettleWildcards(const media_format& requested, const media_format& proposed)
{
    // A type other than raw audio has no members that are merged here, so the producer's proposal
    // is taken whole.
    if (requested.type != B_MEDIA_RAW_AUDIO && requested.type != B_MEDIA_UNKNOWN_TYPE)
        return proposed;
    media_format format = requested;
    format.type = proposed.type;
    if (proposed.type != B_MEDIA_RAW_AUDIO)
        return format;
    media_raw_audio_format& raw = format.u.raw_audio;
    const media_raw_audio_format& offer = proposed.u.raw_audio;
    const media_raw_audio_format& open = media_raw_audio_format::wildcard;
    // With an unknown type the requester's audio members say nothing, so all are opened and then
    // filled from the proposal.
    if (requested.type == B_MEDIA_UNKNOWN_TYPE)
        raw = open;
    // A member the requester did set stays, even where the producer proposed another value. For
    // example, a request for 48000 Hz with the channel count open, answered by 44100 Hz and 2
    // channels, is offered to the consumer as 48000 Hz and 2 channels.
    if (raw.frame_rate == open.frame_rate)
        raw.frame_rate = offer.frame_rate;
    if (raw.channel_count == open.channel_count)
        raw.channel_count = offer.channel_count;
    if (raw.format == open.format)
        raw.format = offer.format;
    if (raw.byte_order == open.byte_order)
        raw.byte_order = offer.byte_order;
    if (raw.buffer_size == open.buffer_size)
        raw.buffer_size = offer.buffer_size;
    return format;
}

// The format both ends agree on: the producer's counter-proposal to
// `requested`, with what the requester left open taken from it, as the
// consumer accepted it.
status_t NegotiateFormat(Exchange& exchange, const media_source& from, const media_destination& to,
                         const media_format& requested, media_format* outFormat)
{
    // No reservation has been asked for at this stage, so each failure here can return at once
    // with nothing to take back.
    FormatProposalRequest proposal{-1, from, requested};
    FormatReply proposed{};
    status_t status = exchange.Ask(from.port, PRODUCER_FORMAT_PROPOSAL, proposal, &proposed);
    if (status != B_OK)
        return status;
    if (proposed.status != B_OK)
        return exchange.Fail(proposed.status, "the producer refused the format (FormatProposal)");

    // The consumer's reply carries a format as well as a status, and it is that format, not the
    // one offered here, that goes on to PrepareToConnect.
    AcceptFormatRequest accept{-1, to, SettleWildcards(requested, proposed.format)};
    FormatReply accepted{};
    if ((status = exchange.Ask(to.port, CONSUMER_ACCEPT_FORMAT, accept, &accepted)) != B_OK)
        return status;
    if (accepted.status != B_OK)
        return exchange.Fail(accepted.status, "the consumer refused the format (AcceptFormat)");
    *outFormat = accepted.format;
    return B_OK;
}

// The producer's PrepareToConnect. On B_OK the producer holds a reservation,
// described by `prepared`, until it is told the connection's outcome.
status_t ReserveOutput(Exchange& exchange, const media_source& from, const media_destination& to,
                       const media_format& format, PrepareReply* prepared)
{
    PrepareRequest prepare{-1, from, to, format};
    status_t status = exchange.Ask(from.port, PRODUCER_PREPARE_TO_CONNECT, prepare, prepared);
    if (status != B_OK)
        return status;
    if (prepared->status != B_OK)
        return exchange.Fail(prepared->status,
                             "the producer refused the connection (PrepareToConnect)");
    // TellProducer sends this name back to the producer later, so it is terminated as soon as it
    // arrives.
    prepared->name[sizeof(prepared->name) - 1] = '\0';
    return B_OK;
}

// The consumer's Connected: its verdict, B_OK when it took the connection,
// with its input described in `input` and `inputFormat`.
status_t ConnectConsumer(Exchange& exchange, const PrepareReply& prepared,
                         const media_destination& to, EndpointReply* input,
                         FormatReply* inputFormat)
{
    // Uses the source and format the producer answered with, so that both ends are told of the
    // same connection. Three outcomes end up in one verdict: no usable reply, a refusal by the
    // hook, and a missing second part.
    ConnectedRequest connected{-1, prepared.source, to, prepared.format};
    status_t verdict = exchange.Ask(to.port, CONSUMER_CONNECTED, connected, input);
    if (verdict == B_OK)
        verdict = input->status;
    // The second part is sent only with a B_OK head, so it must not be waited for after a refusal.
    if (verdict == B_OK && exchange.Receive(inputFormat) != B_OK)
        verdict = exchange.Status();
    // When Ask or Receive already recorded why it failed, that more exact message stays and this
    // one is dropped.
    if (verdict != B_OK)
        exchange.Fail(verdict, "the consumer refused the connection (Connected)");
    return verdict;
}

// The producer's Connect told the consumer's `verdict`. When the consumer took
// the connection, the producer's output then says whether the producer kept it
// (it may give it up for want of memory); if it did not, the consumer is told.
status_t ConfirmWithProducer(Exchange& exchange, status_t verdict, const PrepareReply& prepared,
                             const media_source& from, const media_destination& to,
                             media_output* outOutput)
{
    ConnectReply told{};
    status_t status = TellProducer(exchange, verdict, prepared, from, to, &told);
    // After a refusal the producer was told only so that it releases its reservation; how it
    // answered does not change the result, which is the consumer's verdict.
    if (verdict != B_OK)
        return verdict;
    // The consumer has accepted, but the producer's Connect gave no usable reply, so the consumer
    // must be told to let go again.
    if (status != B_OK) {
        UndoConnected(exchange, prepared.source, to);
        return status;
    }

    media_output output;
    // The reply to Connect is not taken as proof that the connection was kept. The output with the
    // reserved source is looked up instead: if it still names `to` as its destination, the
    // producer kept the connection; if it is gone or names something else, the producer did not.
    status = FindEndpoint(
        exchange, from.port, PRODUCER_GET_NEXT_OUTPUT, PRODUCER_DISPOSE_OUTPUT_COOKIE,
        [&](const media_output& o) { return o.source == prepared.source; }, &output);
    if (status != B_OK || output.destination != to) {
        UndoConnected(exchange, prepared.source, to);
        return exchange.Fail(B_ERROR, "the producer gave the connection up (Connect)");
    }
    told.name[sizeof(told.name) - 1] = '\0';
    // The name in the reply to Connect replaces the one from the enumeration.
    std::memcpy(output.name, told.name, sizeof(output.name));
    *outOutput = output;
    return B_OK;
}

// The whole handshake between one output and one input, in the order the
// public Connect describes; both ends are written only on B_OK.
status_t RunConnectSequence(Exchange& exchange, const media_source& from,
                            const media_destination& to, const media_format& requested,
                            media_output* outOutput, media_input* outInput)
{
    media_format format;
    status_t status = NegotiateFormat(exchange, from, to, requested, &format);
    if (status != B_OK)
        return status;
    PrepareReply prepared{};
    if ((status = ReserveOutput(exchange, from, to, format, &prepared)) != B_OK)
        return status;

    // From here on the producer holds a reservation: whatever happens, it is
    // told the outcome so that it can let go.
    EndpointReply input{};
    FormatReply inputFormat{};
    // A refusal is deliberately not returned here: the verdict goes on to ConfirmWithProducer,
    // which tells the producer first and then returns it.
    status_t verdict = ConnectConsumer(exchange, prepared, to, &input, &inputFormat);
    if ((status = ConfirmWithProducer(exchange, verdict, prepared, from, to, outOutput)) != B_OK)
        return status;
    // Done last, because the consumer's description is of use only once the producer has
    // confirmed. ConfirmWithProducer writes the output as its own final step, so a failure leaves
    // both of the caller's structures untouched.
    FillEndpoint(input, inputFormat, outInput);
    return B_OK;
}

}  // namespace

status_t Connect(const media_source& from, const media_destination& to,
                 const media_format& requested, media_output* outOutput, media_input* outInput,
                 const RequestOptions& options)
{
    // Checked before the Exchange exists, so a bad call creates no port and sends nothing.
    if (outOutput == nullptr || outInput == nullptr)
        return B_BAD_VALUE;
    Exchange exchange(options);
    return RunConnectSequence(exchange, from, to, requested, outOutput, outInput);
}

status_t Connect(const media_node& producer, const media_node& consumer,
                 const media_format& requested, media_output* outOutput, media_input* outInput,
                 const RequestOptions& options)
{
    if (outOutput == nullptr || outInput == nullptr)
        return B_BAD_VALUE;
    Exchange exchange(options);
    media_output output;
    // An output counts as free when its destination is null. Finding it does not reserve it:
    // another caller may take it before PrepareToConnect, and the answers to the handshake then
    // decide.
    status_t status = FindEndpoint(
        exchange, producer.port, PRODUCER_GET_NEXT_OUTPUT, PRODUCER_DISPOSE_OUTPUT_COOKIE,
        [](const media_output& o) { return o.destination == media_destination::null; }, &output);
    // Running out of outputs becomes the error a caller of Connect can act on. A producer that has
    // no outputs at all gives the same answer as one whose outputs are all in use.
    if (status == B_BAD_INDEX)
        return exchange.Fail(B_MEDIA_ALREADY_CONNECTED, "the producer has no free output");
    if (status != B_OK)
        return status;
    media_input input;
    status = FindEndpoint(
        exchange, consumer.port, CONSUMER_GET_NEXT_INPUT, CONSUMER_DISPOSE_INPUT_COOKIE,
        [](const media_input& i) { return i.source == media_source::null; }, &input);
    if (status == B_BAD_INDEX)
        return exchange.Fail(B_MEDIA_ALREADY_CONNECTED, "the consumer has no free input");
    if (status != B_OK)
        return status;
    return RunConnectSequence(exchange, output.source, input.destination, requested, outOutput,
                              outInput);
}

status_t Disconnect(const media_source& from, const media_destination& to,
                    const RequestOptions& options)
{
    Exchange exchange(options);
    // The producer first, so that no buffer follows the consumer's goodbye.
    DisconnectRequest request{-1, from, to};
    StatusReply producer{};
    status_t status = exchange.Ask(from.port, PRODUCER_DISCONNECT, request, &producer);
    // The consumer is told even when the producer could not be reached, so that one dead end does
    // not leave the other connected. The first failure is the one returned.
    DisconnectRequest notice{-1, from, to};
    StatusReply consumer{};
    status_t told = exchange.Ask(to.port, CONSUMER_DISCONNECTED, notice, &consumer);
    return status != B_OK ? status : told;
}

status_t EnableOutput(const media_source& source, bool enabled, const RequestOptions& options)
{
    Exchange exchange(options);
    EnableOutputRequest request{-1, source, enabled};
    StatusReply reply{};
    status_t status = exchange.Ask(source.port, PRODUCER_ENABLE_OUTPUT, request, &reply);
    return status == B_OK ? reply.status : status;
}

status_t SetBufferGroup(const media_source& source, BBufferGroup* group,
                        const RequestOptions& options)
{
    Exchange exchange(options);
    // The message carries the pointer itself and not a copy of the group, so this works only
    // between nodes of one process.
    SetBufferGroupRequest request{-1, source, group};
    StatusReply reply{};
    status_t status = exchange.Ask(source.port, PRODUCER_SET_BUFFER_GROUP, request, &reply);
    return status == B_OK ? reply.status : status;
}

status_t GetNextOutput(const media_node& producer, int32* cookie, media_output* outOutput,
                       const RequestOptions& options)
{
    if (cookie == nullptr || outOutput == nullptr)
        return B_BAD_VALUE;
    // Each call has its own Exchange and reply port; the cookie is all that links one step of the
    // enumeration to the next.
    Exchange exchange(options);
    return NextEndpoint(exchange, producer.port, PRODUCER_GET_NEXT_OUTPUT, cookie, outOutput);
}

status_t DisposeOutputCookie(const media_node& producer, int32 cookie,
                             const RequestOptions& options)
{
    Exchange exchange(options);
    return DisposeCookie(exchange, producer.port, PRODUCER_DISPOSE_OUTPUT_COOKIE, cookie);
}

status_t GetNextInput(const media_node& consumer, int32* cookie, media_input* outInput,
                      const RequestOptions& options)
{
    if (cookie == nullptr || outInput == nullptr)
        return B_BAD_VALUE;
    Exchange exchange(options);
    return NextEndpoint(exchange, consumer.port, CONSUMER_GET_NEXT_INPUT, cookie, outInput);
}

status_t DisposeInputCookie(const media_node& consumer, int32 cookie, const RequestOptions& options)
{
    Exchange exchange(options);
    return DisposeCookie(exchange, consumer.port, CONSUMER_DISPOSE_INPUT_COOKIE, cookie);
}

status_t FindLatency(const media_destination& destination, bigtime_t* outLatency,
                     media_node_id* outTimeSource, const RequestOptions& options)
{
    if (outLatency == nullptr || outTimeSource == nullptr)
        return B_BAD_VALUE;
    Exchange exchange(options);
    GetLatencyForRequest request{-1, destination};
    LatencyReply reply{};
    status_t status = exchange.Ask(destination.port, CONSUMER_GET_LATENCY_FOR, request, &reply);
    if (status != B_OK)
        return status;
    // Both results are written together and only on the consumer's B_OK, so after a refusal the
    // caller's values are unchanged.
    if (reply.status == B_OK) {
        *outLatency = reply.latency;
        *outTimeSource = reply.timeSource;
    }
    return reply.status;
}

}  // namespace platform

/*
 * Builds the JSON documents that the commands write, from the server's replies and the parameters
 * of a node's web. The builders only return a value; Print alone writes to standard output.
 * Parameter bytes pass through PutValue wherever they come from, so a value read, a change and a
 * broadcast show them in the same form. Times appear twice, as the server's microseconds and as
 * "seconds". A web is a flat list of described parameters beside a tree of groups that refers to
 * them by ID.
 */
#include "tools/mediactl/JsonOutput.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "kit/ParameterGroup.h"
#include "linux/ParameterText.h"
#include "tools/mediactl/ParameterText.h"

namespace mediactl::json {

using platform::ipc::NodeInfo;

namespace {

constexpr double kMicrosecondsPerSecond = 1'000'000.0;

// The float as the double of its shortest decimal form, so that the JSON
// shows what a person wrote (0.1) and still reads back as the same float.
double ExactNumber(float value)
{
    // A plain cast of the float 0.1 would print as 0.10000000149011612; going through the text
    // "0.1" gives the double that prints as 0.1.
    std::string text = platform::FormatNumber(value);
    // Stands as the result if the text does not parse, since from_chars then leaves `number`
    // untouched.
    double number = value;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

// The level of a gain in dB as a number; null for silence (-inf dB), which
// JSON has no number for.
Json Level(float gain)
{
    std::optional<double> level = platform::LevelOf(gain);
    // A gain without a level and one whose level is not finite both become null.
    return level && std::isfinite(*level) ? Json(*level) : Json(nullptr);
}

Json Seconds(bigtime_t when)
{
    return static_cast<double>(when) / kMicrosecondsPerSecond;
}

// Sets "value" from the bytes by the parameter's type, and "db" beside it
// for a gain; when they do not fit it (or there is no parameter), or hold a
// float that JSON has no number for (NaN, infinity), "value" is null and
// "raw" holds the bytes.
void PutValue(Json& object, const BParameter* parameter, const void* bytes, size_t size)
{
    // Set first, so that the key is there on every path, also on those that end in "raw".
    object["value"] = nullptr;
    // Both types read below take exactly 4 bytes, a float or an int32; any other size goes to
    // "raw".
    if (parameter != nullptr && size == 4) {
        if (parameter->Type() == BParameter::B_CONTINUOUS_PARAMETER) {
            float value;
            // Copied, not read through a cast pointer, as the bytes need not be aligned for a
            // float.
            std::memcpy(&value, bytes, 4);
            if (platform::TakesLevel(*parameter))
                object["db"] = Level(value);
            // NaN or infinity falls through to "raw" at the end; a gain has its "db" by then, so
            // that key is there either way.
            if (std::isfinite(value)) {
                object["value"] = ExactNumber(value);
                return;
            }
        }
        if (parameter->Type() == BParameter::B_DISCRETE_PARAMETER) {
            int32 value;
            std::memcpy(&value, bytes, 4);
            object["value"] = value;
            return;
        }
    }
    object["raw"] = platform::HexText(bytes, size);
}

// The bits are independent, so a node may have several names. They come in the table's order; a
// bit that the table lacks is left out, and no known bit at all gives [].
Json Kinds(uint64 kind)
{
    static const struct {
        uint64 bit;
        const char* name;
    } kKinds[] = {
        {B_BUFFER_PRODUCER, "buffer_producer"}, {B_BUFFER_CONSUMER, "buffer_consumer"},
        {B_TIME_SOURCE, "time_source"},         {B_CONTROLLABLE, "controllable"},
        {B_FILE_INTERFACE, "file_interface"},   {B_ENTITY_INTERFACE, "entity_interface"},
        {B_PHYSICAL_INPUT, "physical_input"},   {B_PHYSICAL_OUTPUT, "physical_output"},
        {B_SYSTEM_MIXER, "system_mixer"},
    };
    Json names = Json::array();
    for (const auto& entry : kKinds) {
        if (kind & entry.bit)
            names.push_back(entry.name);
    }
    return names;
}

// The parameter's description: what `mediactl params` shows before the
// value.
Json Description(const BParameter& parameter)
{
    Json object = {{"id", parameter.ID()},        {"name", parameter.Name()},
                   {"type", TypeName(parameter)}, {"kind", parameter.Kind()},
                   {"unit", parameter.Unit()},    {"group", nullptr}};
    // "group" stays null for a parameter outside any group, so the key can be relied on.
    if (parameter.Group() != nullptr)
        object["group"] = parameter.Group()->Name();
    if (parameter.Type() == BParameter::B_CONTINUOUS_PARAMETER) {
        // The type just tested is what makes this cast valid, as does the test for the discrete
        // branch below.
        auto& continuous = static_cast<const BContinuousParameter&>(parameter);
        object["minimum"] = ExactNumber(continuous.MinValue());
        object["maximum"] = ExactNumber(continuous.MaxValue());
        object["step"] = ExactNumber(continuous.ValueStep());
    } else if (parameter.Type() == BParameter::B_DISCRETE_PARAMETER) {
        auto& discrete = static_cast<const BDiscreteParameter&>(parameter);
        // An explicit array, so that a discrete parameter without items shows [] and not null.
        Json items = Json::array();
        for (int32 i = 0; i < discrete.CountItems(); i++)
            items.push_back({{"value", discrete.ItemValueAt(i)}, {"name", discrete.ItemNameAt(i)}});
        object["items"] = std::move(items);
    }
    return object;
}

// The description with the current value, or with null and "error" when
// the value could not be read; a null parameter has no value.
Json ParameterObject(const BParameter& parameter, const ValueSource& values)
{
    Json object = Description(parameter);
    // Such an object has none of the keys for a value or its time, and no request is made for it.
    if (parameter.Type() == BParameter::B_NULL_PARAMETER)
        return object;
    auto reply = values(parameter);
    if (!reply) {
        // A failed read keeps the keys of a successful one, as nulls, and adds "error"; the other
        // parameters of the web are still listed.
        object["value"] = nullptr;
        if (platform::TakesLevel(parameter))
            object["db"] = nullptr;
        object.update(
            {{"changed_at", nullptr}, {"seconds", nullptr}, {"error", reply.GetError().message}});
        return object;
    }
    const auto& value = reply.Value().value;
    PutValue(object, &parameter, value.data, value.size);
    object["changed_at"] = reply.Value().lastChange;
    object["seconds"] = Seconds(reply.Value().lastChange);
    return object;
}

// Lists its parameters by ID alone, because WebObject describes each parameter of the web in its
// own list. Subgroups nest to whatever depth the web has.
Json GroupObject(const BParameterGroup& group)
{
    Json parameters = Json::array();
    for (int32 i = 0; i < group.CountParameters(); i++)
        parameters.push_back(group.ParameterAt(i)->ID());
    Json groups = Json::array();
    for (int32 i = 0; i < group.CountGroups(); i++)
        groups.push_back(GroupObject(*group.GroupAt(i)));
    return {{"name", group.Name()}, {"parameters", parameters}, {"groups", groups}};
}

// The fields that name a parameter of a node.
Json ParameterHead(media_node_id node, const BParameter& parameter)
{
    return {{"node", node}, {"parameter", parameter.ID()}, {"name", parameter.Name()}};
}

}  // namespace

Json NodeObject(const NodeInfo& node)
{
    Json image = nullptr;
    if (!node.imagePath.empty())
        image = node.imagePath;
    return {{"id", node.node.node},
            {"name", node.name},
            {"kinds", Kinds(node.node.kind)},
            {"image", image},
            {"port", node.node.port}};
}

// Calls `values` for each parameter in turn, leaving out those of the null type, so the values are
// read one after another and not at a single moment.
Json WebObject(const NodeInfo& node, const BParameterWeb& web, const ValueSource& values)
{
    Json parameters = Json::array();
    for (int32 i = 0; i < web.CountParameters(); i++)
        parameters.push_back(ParameterObject(*web.ParameterAt(i), values));
    Json groups = Json::array();
    for (int32 i = 0; i < web.CountGroups(); i++)
        groups.push_back(GroupObject(*web.GroupAt(i)));
    return {{"node", node.node.node},
            {"name", node.name},
            {"parameters", parameters},
            {"groups", groups}};
}

Json ValueObject(media_node_id node, const BParameter& parameter,
                 const platform::ipc::ParameterValueReply& reply)
{
    Json object = ParameterHead(node, parameter);
    PutValue(object, &parameter, reply.value.data, reply.value.size);
    object["changed_at"] = reply.lastChange;
    object["seconds"] = Seconds(reply.lastChange);
    return object;
}

// `value` holds the bytes that were sent, not a value read back from the node.
Json ChangeObject(media_node_id node, const BParameter& parameter, const void* value, size_t size,
                  const platform::ipc::SetParameterValueReply& reply)
{
    Json object = ParameterHead(node, parameter);
    PutValue(object, &parameter, value, size);
    // The rule of the text output: with `when` 1500000 and `now` 2000000 the change is due
    // already, so "when" and "seconds" are null; with `now` 1000000 they are 1500000 and 1.5.
    bool atOnce = reply.when <= reply.now;
    object["when"] = atOnce ? Json(nullptr) : Json(reply.when);
    object["now"] = reply.now;
    object["seconds"] = atOnce ? Json(nullptr) : Seconds(reply.when);
    return object;
}

// A null `parameter` means that the web has none with the broadcast's ID: "name" is then null and
// the value goes out as "raw", while "parameter" still holds the ID.
Json BroadcastObject(const BParameter* parameter,
                     const platform::ipc::ParameterBroadcast& broadcast)
{
    Json object = {{"node", broadcast.node},
                   {"parameter", broadcast.parameter},
                   {"name", parameter ? Json(parameter->Name()) : Json(nullptr)}};
    PutValue(object, parameter, broadcast.value.data, broadcast.value.size);
    object["when"] = broadcast.when;
    object["seconds"] = Seconds(broadcast.when);
    return object;
}

Json PanelObject(const NodeInfo& node, int32 pid)
{
    return {{"node", node.node.node}, {"name", node.name}, {"pid", pid}};
}

void Print(const Json& document, Layout layout)
{
    // An indent of -1 puts the whole document on one line, as a watch needs. Text that is not
    // valid UTF-8, in a node's name for example, gets replacement characters; by default dump
    // would throw.
    std::string text = document.dump(layout == Layout::kIndented ? 2 : -1, ' ', false,
                                     Json::error_handler_t::replace);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Sends each document on at once, so that a script reading a watch through a pipe sees every
    // broadcast as it comes.
    std::fflush(stdout);
}

}  // namespace mediactl::json

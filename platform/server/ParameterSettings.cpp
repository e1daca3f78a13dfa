#include "server/ParameterSettings.h"

#include <algorithm>

#include "linux/ParameterCheck.h"
#include "linux/ParameterText.h"

namespace platform {

namespace {

const BParameter* FindByName(const BParameterWeb& web, const std::string& name)
{
    for (int32 i = 0; i < web.CountParameters(); i++) {
        if (SameParameterName(name, web.ParameterAt(i)->Name()))
            return web.ParameterAt(i);
    }
    return nullptr;
}

// "Cut Off, Level": every name that a setting could give a value to, each
// once, for the line that says a name was not found.
std::string SettableNames(const std::vector<const BParameterWeb*>& webs)
{
    std::vector<std::string> names;
    for (const BParameterWeb* web : webs) {
        for (int32 i = 0; web != nullptr && i < web->CountParameters(); i++) {
            const BParameter* parameter = web->ParameterAt(i);
            if (parameter->Type() != BParameter::B_NULL_PARAMETER &&
                std::find(names.begin(), names.end(), parameter->Name()) == names.end())
                names.push_back(parameter->Name());
        }
    }
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

Error NotFound(const ParameterSetting& setting, const std::vector<const BParameterWeb*>& webs)
{
    std::string names = SettableNames(webs);
    std::string line = "--set " + setting.name + "=" + setting.value +
        ": no node has a parameter named \"" + setting.name + "\"";
    line += names.empty() ? " (the nodes have no parameters)" : " (they have " + names + ")";
    return Error{B_NAME_NOT_FOUND, line};
}

// The bytes of the setting's value for `parameter`, as mediactl's set makes
// and checks them.
ErrorOr<std::vector<uint8>> ValueFor(const BParameter& parameter, const ParameterSetting& setting)
{
    auto refused = [&](const Error& error) {
        return Error{B_BAD_VALUE,
                     "--set " + setting.name + "=" + setting.value + ": " + error.message};
    };
    auto bytes = ParseValue(parameter, setting.value);
    if (!bytes)
        return refused(bytes.GetError());
    auto allowed = CheckParameterValue(parameter, bytes.Value().data(), bytes.Value().size());
    if (allowed.IsError())
        return refused(allowed.GetError());
    return bytes.ReleaseValue();
}

// Adds `change`, or puts its value in place of an earlier change of the same
// parameter, so that the node takes one value: the last one given.
void Keep(std::vector<ParameterChange>* changes, ParameterChange change)
{
    for (ParameterChange& earlier : *changes) {
        if (earlier.web == change.web && earlier.id == change.id) {
            earlier.value = std::move(change.value);
            return;
        }
    }
    changes->push_back(std::move(change));
}

}  // namespace

ErrorOr<std::vector<ParameterChange>>
ResolveParameterSettings(const std::vector<ParameterSetting>& settings,
                         const std::vector<const BParameterWeb*>& webs)
{
    std::vector<ParameterChange> changes;
    for (const ParameterSetting& setting : settings) {
        bool found = false;
        for (size_t i = 0; i < webs.size(); i++) {
            const BParameter* parameter =
                webs[i] != nullptr ? FindByName(*webs[i], setting.name) : nullptr;
            if (parameter == nullptr)
                continue;
            auto value = ValueFor(*parameter, setting);
            if (!value)
                return value.GetError();
            Keep(&changes, {i, parameter->ID(), parameter->Name(), value.ReleaseValue()});
            found = true;
        }
        if (!found)
            return NotFound(setting, webs);
    }
    return changes;
}

}  // namespace platform

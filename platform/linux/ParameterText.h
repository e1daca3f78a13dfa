#pragma once
// Parameters as text: the one way a name that a user types finds a
// parameter, a value that a user types becomes its bytes, and a value
// becomes the number that every program prints (the media server's --set
// and messages, mediactl's text and JSON, the control panel's labels). A
// number printed here reads back as the same float.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ParameterWeb.h"
#include "linux/ErrorOr.h"

namespace platform {

// True when `a` and `b` name one parameter: case is ignored, and a space, a
// hyphen and an underscore are alike, so that "cut-off" and "Cut_Off" both
// name "Cut Off".
ORVALIN_EXPORT bool SameParameterName(std::string_view a, std::string_view b);

// The parameter that `text` names in `web`: its ID in decimal, or its name
// as SameParameterName compares names (the first of that name).
// B_NAME_NOT_FOUND otherwise.
ORVALIN_EXPORT ErrorOr<BParameter*> FindParameter(const BParameterWeb& web, std::string_view text);

// The shortest text that reads back (strtof) as the same float: "0.1",
// "0.1234567", "1.0000001", "1e-07"; "nan", "inf" and "-inf" for what is
// not finite.
ORVALIN_EXPORT std::string FormatNumber(float value);

// True for a parameter whose value is a linear gain (a continuous
// parameter of the kind B_GAIN), which also takes and shows a level in dB.
ORVALIN_EXPORT bool TakesLevel(const BParameter& parameter);

// The linear gain of a level in dB: 10^(dB/20) as a float; 0 for -inf dB.
ORVALIN_EXPORT float GainOfLevel(double decibels);

// The level of a linear gain in dB, as the shortest decimal that GainOfLevel
// turns back into the same gain: -6.0206 for 0.5, -20 for 0.1f; -inf for 0.
// None for a gain below 0 or one that is not a number, which have no level.
ORVALIN_EXPORT std::optional<double> LevelOf(float gain);

// The level of a linear gain for a human: "-6.0206 dB", "-inf dB"; empty
// when it has none.
ORVALIN_EXPORT std::string FormatLevel(float gain);

// The bytes of `text` as a value of `parameter`: a float for a continuous
// parameter, and for a gain a level too ("-6dB", "-6 dBFS", "-inf dB",
// which must give a gain within its range); an int32 for a discrete one (a
// number, or an item's name with case ignored). B_BAD_VALUE with one line
// for text that does not parse, or a parameter that has no value.
ORVALIN_EXPORT ErrorOr<std::vector<uint8>> ParseValue(const BParameter& parameter,
                                                      const std::string& text);

// The value in `bytes` as ParseValue reads it back: "0.5", "16"; the bytes
// in hex when their size does not fit the parameter's type.
ORVALIN_EXPORT std::string FormatValue(const BParameter& parameter, const void* bytes, size_t size);

// `size` bytes in hex, "0x0a1b"; "" for none.
ORVALIN_EXPORT std::string HexText(const void* bytes, size_t size);

}  // namespace platform

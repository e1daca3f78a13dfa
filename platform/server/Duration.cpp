#include "server/Duration.h"

namespace platform {

namespace {

constexpr uint64 kMaxCount = INT64_MAX;
constexpr uint64 kMicrosecondsPerSecond = 1000000;

// What a form reads to before the checks: a duration, or why there is none.
enum class Verdict { Ok, Garbage, TooLong };

struct Reading {
    Verdict verdict = Verdict::Ok;
    Duration duration;
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t LeadingDigits(std::string_view text)
{
    size_t count = 0;
    while (count < text.size() && IsDigit(text[count]))
        count++;
    return count;
}

// Reads text from the front, one piece at a time.
class Cursor {
public:
    explicit Cursor(std::string_view text) : fText(text) {}

    bool AtEnd() const { return fText.empty(); }
    std::string_view Rest() const { return fText; }
    bool Take(char c)
    {
        if (fText.empty() || fText.front() != c)
            return false;
        fText.remove_prefix(1);
        return true;
    }
    // Decimal digits into `value`; false when there are none. A value past
    // kMaxCount stops at kMaxCount + 1 and sets `tooLong`.
    bool Digits(uint64* value, bool* tooLong, size_t* count = nullptr)
    {
        size_t digits = LeadingDigits(fText);
        *value = 0;
        for (char c : fText.substr(0, digits)) {
            uint64 digit = static_cast<uint64>(c - '0');
            if (*value > (kMaxCount - digit) / 10) {
                *tooLong = true;
                *value = kMaxCount + 1;
            } else {
                *value = *value * 10 + digit;
            }
        }
        fText.remove_prefix(digits);
        if (count != nullptr)
            *count = digits;
        return digits > 0;
    }

private:
    std::string_view fText;
};

// The digits after a decimal point as a count of `places` decimal places:
// "5" at 6 places is 500000. Digits past `places` are dropped, which
// truncates toward zero.
uint64 FractionOf(std::string_view digits, int places)
{
    uint64 value = 0;
    for (int i = 0; i < places; i++)
        value = value * 10 + (static_cast<size_t>(i) < digits.size() ? digits[i] - '0' : 0);
    return value;
}

// whole × scale + fraction, or kMaxCount + 1 past kMaxCount.
uint64 Scaled(uint64 whole, uint64 scale, uint64 fraction)
{
    uint64 product = 0;
    uint64 sum = 0;
    if (__builtin_mul_overflow(whole, scale, &product) ||
        __builtin_add_overflow(product, fraction, &sum) || sum > kMaxCount)
        return kMaxCount + 1;
    return sum;
}

// The places of a unit's fraction and its microseconds: a second has six
// decimal places of microseconds, a millisecond three.
struct TimeUnit {
    std::string_view suffix;
    int places;
    uint64 microseconds;
};

constexpr TimeUnit kTimeUnits[] = {
    {"", 6, kMicrosecondsPerSecond},
    {"s", 6, kMicrosecondsPerSecond},
    {"ms", 3, 1000},
    {"us", 0, 1},
};

// "90", "2.5s", ".5", "1500ms", "250us", "44100f".
Reading ReadNumber(std::string_view text)
{
    Cursor cursor(text);
    uint64 whole = 0;
    bool tooLong = false;
    bool hasWhole = cursor.Digits(&whole, &tooLong);
    bool point = cursor.Take('.');
    std::string_view fraction = cursor.Rest().substr(0, point ? LeadingDigits(cursor.Rest()) : 0);
    std::string_view unit = cursor.Rest().substr(fraction.size());
    if (!hasWhole && fraction.empty())
        return {Verdict::Garbage, {}};
    if (unit == "f") {
        if (point)
            return {Verdict::Garbage, {}};
        return {tooLong ? Verdict::TooLong : Verdict::Ok, Duration::Frames(whole)};
    }
    for (const TimeUnit& timeUnit : kTimeUnits) {
        if (unit != timeUnit.suffix)
            continue;
        uint64 count = Scaled(whole, timeUnit.microseconds, FractionOf(fraction, timeUnit.places));
        bool over = tooLong || count > kMaxCount;
        return {over ? Verdict::TooLong : Verdict::Ok, Duration::Microseconds(count)};
    }
    return {Verdict::Garbage, {}};
}

// "M:SS" and "H:MM:SS", each with an optional fraction of a second; every
// field after the first has two digits and stays below 60.
Reading ReadClock(std::string_view text)
{
    Cursor cursor(text);
    bool tooLong = false;
    uint64 fields[3] = {};
    int count = 0;
    if (!cursor.Digits(&fields[count++], &tooLong))
        return {Verdict::Garbage, {}};
    while (cursor.Take(':')) {
        size_t digits = 0;
        if (count == 3 || !cursor.Digits(&fields[count], &tooLong, &digits) || digits != 2 ||
            fields[count] >= 60)
            return {Verdict::Garbage, {}};
        count++;
    }
    std::string_view fraction;
    if (cursor.Take('.')) {
        fraction = cursor.Rest();
        if (fraction.empty() || LeadingDigits(fraction) != fraction.size())
            return {Verdict::Garbage, {}};
    } else if (!cursor.AtEnd()) {
        return {Verdict::Garbage, {}};
    }
    if (count < 2)
        return {Verdict::Garbage, {}};
    uint64 seconds = 0;
    for (int i = 0; i < count; i++)
        seconds = Scaled(seconds, i == 0 ? 1 : 60, fields[i]);
    uint64 microseconds = Scaled(seconds, kMicrosecondsPerSecond, FractionOf(fraction, 6));
    bool over = tooLong || microseconds > kMaxCount;
    return {over ? Verdict::TooLong : Verdict::Ok, Duration::Microseconds(microseconds)};
}

Error Refusal(std::string_view option, const std::string& what, std::string_view text)
{
    return Error{B_BAD_VALUE,
                 std::string(option) + " takes " + what + ", not '" + std::string(text) + "'"};
}

}  // namespace

double Duration::SecondsAt(double frameRate) const
{
    if (!IsFrames())
        return static_cast<double>(count) / static_cast<double>(kMicrosecondsPerSecond);
    return frameRate > 0 ? static_cast<double>(count) / frameRate : 0;
}

ErrorOr<Duration> ParseDuration(std::string_view text, std::string_view option)
{
    if (text.starts_with('-'))
        return Refusal(option, "a duration above 0", text);
    Reading reading = text.find(':') != std::string_view::npos ? ReadClock(text) : ReadNumber(text);
    switch (reading.verdict) {
    case Verdict::Garbage:
        return Refusal(option,
                       "seconds (90, 90s, 2.5), milliseconds (1500ms), microseconds (250us), a "
                       "clock time (1:30, 1:02:03.5) or frames (44100f)",
                       text);
    case Verdict::TooLong:
        if (reading.duration.IsFrames())
            return Refusal(option, "at most 9223372036854775807 frames", text);
        return Refusal(option, "at most 9223372036854.775807 seconds (about 292,000 years)", text);
    case Verdict::Ok:
        break;
    }
    if (reading.duration.count == 0) {
        // A time above 0 but below a microsecond counts no microsecond.
        bool someTime = text.find_first_of("123456789") != std::string_view::npos;
        return Refusal(option, someTime ? "at least 1 microsecond" : "a duration above 0", text);
    }
    return reading.duration;
}

}  // namespace platform

#pragma once
// Numbers in files and logs use the classic locale whatever the user's
// locale is: these helpers never consult the global locale.
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// Shortest round-trip text of a double ("%.17g"-like but minimal), '.' as
// decimal point.
std::string FormatClassic(double value);
// printf-style fixed notation with the given number of decimals.
std::string FormatFixedClassic(double value, int decimals);

// Whole text must be a number in the classic form.
std::optional<double> ParseDoubleClassic(std::string_view text);
std::optional<long long> ParseIntClassic(std::string_view text);

}  // namespace Platform

#pragma once
// The feedback kit's catalogue of feature ids, and the concept that lets the
// records facade take any feature enumeration whose cases have text values
// (the application passes its own).
#include <array>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

enum class DrovixFeature {
    signin,
    onboarding,
    open,
    sync,
    save,
    share,
    search,
    ai,
    capture,
    playback,
    settings,
    permission,
    network,
    other,
    importing,
    exporting,
};

// Every case in declaration order.
const std::array<DrovixFeature, 16>& allDrovixFeatures();
// The id sent for a case ("import" for importing, "export" for exporting).
std::string_view rawValue(DrovixFeature feature);
// The case with this id, or nothing for any other text.
std::optional<DrovixFeature> drovixFeature(std::string_view raw);

// A feature enumeration: rawValue(f), found by argument-dependent lookup,
// gives its id as text.
template <class F>
concept RawValueFeature = std::is_enum_v<F> && requires(F f) {
    { rawValue(f) } -> std::convertible_to<std::string_view>;
};

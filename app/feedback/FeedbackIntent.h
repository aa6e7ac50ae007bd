#pragma once
// The kind of a report: an idea, a bug or praise, with the texts every
// feedback surface shows for it.
#include <array>
#include <optional>
#include <string_view>

enum class FeedbackIntent { idea, bug, praise };

struct FeedbackIntentTexts {
    std::string_view label;      // "Share an idea"
    std::string_view shortLabel; // "Idea"
    std::string_view icon;       // symbol name, mapped to an icon by the views
    std::string_view prompt;     // the composer's placeholder question
    std::string_view noun;       // "idea", "report", "feedback"
};

// Every case in order: idea, bug, praise.
const std::array<FeedbackIntent, 3> &allFeedbackIntents();
// "idea", "bug" or "praise"; also the intent's id.
std::string_view rawValue(FeedbackIntent intent);
// The intent with exactly this raw value (case-sensitive), or nothing.
std::optional<FeedbackIntent> feedbackIntent(std::string_view raw);
const FeedbackIntentTexts &texts(FeedbackIntent intent);

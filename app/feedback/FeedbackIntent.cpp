/*
 * Keeps the raw value and texts of each feedback intent in one constant table and answers lookups
 * from it in both directions. row() finds the entry for rawValue() and texts(), while
 * feedbackIntent() searches by raw value. The table has static storage, so the returned references
 * and views stay valid for the whole run.
 */
#include "app/feedback/FeedbackIntent.h"

namespace {

struct Row {
    FeedbackIntent intent;
    std::string_view raw;
    FeedbackIntentTexts texts;
};

constexpr std::array<Row, 3> kRows{{
    {FeedbackIntent::idea,
     "idea",
     {"Share an idea", "Idea", "lightbulb.fill", "What would make this better for you?", "idea"}},
    {FeedbackIntent::bug,
     "bug",
     {"Report a bug", "Bug", "ladybug.fill",
      "What went wrong? What did you expect to happen instead?", "report"}},
    {FeedbackIntent::praise,
     "praise",
     {"Send feedback", "Feedback", "text.bubble.fill", "What's on your mind? We read every word.",
      "feedback"}},
}};

const Row &row(FeedbackIntent intent) {
    for (const Row &r : kRows)
        if (r.intent == intent)
            return r;
    // A value without a row gets the idea row, so there is something to refer to whatever is
    // passed in.
    return kRows[0];
}

} // namespace

const std::array<FeedbackIntent, 3> &allFeedbackIntents() {
    static constexpr std::array<FeedbackIntent, 3> all{FeedbackIntent::idea, FeedbackIntent::bug,
                                                       FeedbackIntent::praise};
    return all;
}

std::string_view rawValue(FeedbackIntent intent) {
    return row(intent).raw;
}

std::optional<FeedbackIntent> feedbackIntent(std::string_view raw) {
    for (const Row &r : kRows)
        if (r.raw == raw)
            return r.intent;
    return std::nullopt;
}

const FeedbackIntentTexts &texts(FeedbackIntent intent) {
    return row(intent).texts;
}

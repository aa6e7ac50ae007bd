#pragma once
// Which of the functions the View and Go commands call a window's page
// defines. After each load the window asks its page once; until the answer
// comes the window counts as defining none, so its items stay disabled and
// no command sends that page a script. The menus name the functions they
// call (setProbedNames) when they are installed. Main thread.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class ReviewWC;

namespace PageFunctions {

// The names of page functions to ask about, in order; none until set.
void setProbedNames(std::vector<std::string> names);

// The script that answers the names, of those set, that the page defines: a
// function or object on `window`, or for "#id" an element with that id.
std::string probeScript();
// The answer read back; none when it is not a list of names.
std::optional<std::set<std::string>> parse(const nlohmann::json &answer);

// Forgets what the page said before and asks it afresh. The answer is kept
// only while the same page is still shown (a later load asks again).
void ask(ReviewWC &wc);

// Run after each answer (the menu bar revalidates); may be empty.
void setLearnedHandler(std::function<void()> handler);

// Whether `wc`'s page answered that it defines the function `name`.
bool defines(const ReviewWC &wc, const std::string &name);

} // namespace PageFunctions

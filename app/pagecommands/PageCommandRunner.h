#pragma once
// Page commands are never carried out the moment they are understood: a plan
// reads the document, checks the command against it, says in words what will
// happen and which new file or folder will appear, and is stored for ten
// minutes under a fresh id. Only execute with that id writes anything, only
// once, and only when the document is still exactly what the plan saw. The
// document itself is never changed.
//
// Everything here is synchronous and may run on any thread (callers keep it
// off the main queue); nothing throws: every refusal is a Failure with a
// sentence for the person.
#include "app/pagecommands/PageCommand.h"
#include "platform/Clock.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct PagePlan {
    std::string id;                   // random UUID, upper case
    std::string summary;              // what will happen, in sentences
    std::vector<std::string> outputs; // exactly one: the new file, or folder for split and toImages
    std::string fingerprint;          // ties the plan to the exact bytes it was made for
    std::string detail;               // the size change of a compress, else empty
    PageCommand command;              // canonical
    std::vector<std::string> parts;   // file names inside the output folder (split, toImages)
    std::optional<std::string> payload; // compress: the finished smaller PDF

    friend bool operator==(const PagePlan&, const PagePlan&) = default;
};

namespace PageCommandRunner {

struct Failure {
    std::string message;
    friend bool operator==(const Failure&, const Failure&) = default;
};

template <typename T>
using Result = std::variant<T, Failure>;

struct Snapshot {
    std::string path;
    std::string data; // the whole file
    std::string sha;  // SHA-256 of data, lower-case hex
    platform::pdf::PdfDocumentRef doc;
};

// The process-wide store of plans waiting to be confirmed.
class Store {
public:
    struct Entry {
        PagePlan plan;
        std::string path;
        platform::MonoTime expires;
    };
    static Store& shared();
    static constexpr double ttl = 600.0; // seconds

    // Drops every expired entry, then stores the plan for the path.
    void put(const PagePlan& plan, const std::string& path);
    // Removes and returns the entry, expired or not.
    std::optional<Entry> take(const std::string& id);

private:
    std::mutex lock_;
    std::map<std::string, Entry> items_;
};

Result<PagePlan> plan(const PageCommand& command, const std::string& path);
Result<PagePlan> plan(const PageCommand& command, const Snapshot& src, const std::vector<Snapshot>& others);
Result<Snapshot> snapshot(const std::string& path);
std::string fingerprint(const PageCommand& command, const Snapshot& src, const std::vector<Snapshot>& others,
                        const std::vector<std::string>& outputs);
std::vector<std::string> outputs(const PageCommand& command, const std::string& path, int pageCount);
std::vector<std::string> splitPartNames(const PageCommand& command, const std::string& path, int pageCount);
std::vector<std::string> imagePartNames(const PageCommand& command, const std::string& path, int pageCount);
std::string stem(const std::string& path);

// The sentence for a new order when it is one move, one swap or one reversed
// run; nothing otherwise.
std::optional<std::string> describeMove(const std::vector<int>& order);

// Carries out a stored plan; the created path (one entry) or a Failure. Two
// executions for one document path never run at the same time.
Result<std::vector<std::string>> execute(const std::string& id, const std::string& path);

} // namespace PageCommandRunner

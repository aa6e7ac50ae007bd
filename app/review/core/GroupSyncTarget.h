#pragma once
// Where a review tab's group goes once it is named: the group sync bridge by
// default. Tests put a recording target in its place.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct GroupSyncTarget {
    using ThumbItem = std::map<std::string, std::string>; // "id", "b64"
    std::function<void(const std::string &name, const std::vector<std::string> &ids,
                       const std::string &code, const std::string &lib, const std::string &groupId,
                       bool deleted)>
        write;
    std::function<void(const std::vector<ThumbItem> &items, const std::string &code,
                       const std::string &lib)>
        publishThumbs;
    std::function<void(const std::vector<std::pair<std::string, std::string>> &members,
                       const std::string &code, const std::string &lib)>
        publishDocs;
    // Whether the bridge already published the thumbnail of a document id.
    std::function<bool(const std::string &id)> thumbAlreadyPublished;
    // Page one of the PDF as base64 JPEG text, or nothing.
    std::function<std::optional<std::string>(const std::string &path)> pageOneThumbnail;
};

// The process's target (the bridge unless replaced); safe from any thread.
GroupSyncTarget groupSyncTarget();
// Replaces the target; an empty one restores the bridge.
void setGroupSyncTarget(GroupSyncTarget target);

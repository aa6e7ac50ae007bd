#pragma once
// One agent request, read from its head, and the bytes of an answer. Pure
// functions of the bytes and the launch token; only the "+" repair of paths
// asks the file system. Nothing here logs: targets, query values and tokens
// never reach the log.
#include "app/agent/AgentBridgeHost.h"

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct AgentBridgeRequest {
    enum class Outcome { accepted, badRequest, unauthorized };

    Outcome outcome = Outcome::badRequest;
    // The target's path, percent-decoded (set when accepted).
    std::string path;
    // The query items, with "path" and "paths" repaired (set when accepted).
    AgentQuery query;

    // Reads a head as the transport hands it over (the bytes before the blank
    // line, any encoding) and checks it against the launch token, in this
    // order: the request line must be "GET" and a target that parses (else
    // badRequest); the "token" query item or else the Authorization header
    // must carry `launchToken` (else unauthorized). An empty launch token
    // accepts nothing. The path is not looked at: unknown paths are the
    // router's. The file system is asked only for accepted requests.
    static AgentBridgeRequest parse(std::string_view head, std::string_view launchToken);

    // The bytes as UTF-8, each ill-formed sequence (its longest start that
    // could still have become a character, or a single byte) replaced by
    // U+FFFD.
    static std::string repairUtf8(std::string_view bytes);

    // The token of the first header line whose lower-cased form begins with
    // "authorization:": the last non-empty run between blanks on that line, as
    // sent ("Bearer T" and "T" both give "T"; a line with no value gives its own
    // name). Empty when there is no such line.
    static std::string headerToken(const std::vector<std::string> &headerLines);

    // Equal length, then a comparison whose time does not depend on where the
    // texts differ.
    static bool sameToken(std::string_view given, std::string_view launchToken);

    // A client that writes blanks as "+" still reaches its file: each
    // "|"-separated piece (empty pieces kept) that names nothing on disk as
    // written, but does with every "+" read as a blank, becomes that blank
    // form. "~" is expanded for the checks only. Values without "+" come back
    // unchanged without a look at the disk.
    static std::string repairPlusPaths(const std::string &value);

    // The body text: compact JSON with sorted keys and every "/" written "\/";
    // "{}" when the value cannot be serialised (text that is not UTF-8).
    static std::string bodyText(const nlohmann::json &body);

    // The whole answer: status line ("OK", "Unauthorized", "Not Found", else
    // "Bad Request"), Content-Type, Content-Length, "Connection: close", the
    // blank line and the body.
    static std::string answer(int status, const nlohmann::json &body);

    // {"ok": false, "error": text}.
    static nlohmann::json failure(const std::string &text);
};

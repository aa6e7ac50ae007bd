#include "tools/model/ChatServerBackend.h"

#include "platform/http/Http.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace qmrfm {
namespace {

using nlohmann::json;
namespace http = platform::http;

// The size a server that does not report its window is taken to have.
constexpr std::int64_t kAssumedContextSize = 4096;

// Status probes are short: the caller gives the whole status check about 10 s.
constexpr auto kProbeTimeout = std::chrono::seconds(4);
constexpr auto kTokenizeTimeout = std::chrono::seconds(30);
// Answers take as long as they take; the caller bounds the run.
constexpr auto kAnswerTimeout = std::chrono::hours(24);

http::Response call(const std::string &method, const std::string &url, const std::string &body,
                    platform::Duration timeout) {
    http::Request request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.timeout = timeout;
    request.followRedirects = false; // a redirect could lead off this machine
    if (!body.empty())
        request.headers.push_back(http::jsonContentType());
    return http::perform(request);
}

json parseObject(const std::string &body) {
    json value = json::parse(body, nullptr, false);
    return value.is_object() ? value : json();
}

std::string encode(const json &value) {
    // Instructions from the command line need not be valid UTF-8; never throw on them.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::int64_t> positiveInteger(const json &object, const char *key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    auto value = it->get<std::int64_t>();
    return value > 0 ? std::optional(value) : std::nullopt;
}

std::string stringMember(const json &object, const char *key) {
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

ChatServerBackend::ChatServerBackend(std::string address) : base_(std::move(address)) {
    while (!base_.empty() && base_.back() == '/')
        base_.pop_back();
}

ChatServerBackend ChatServerBackend::fromEnvironment() {
    const char *value = std::getenv(kServerVariable);
    return ChatServerBackend(value ? value : "");
}

ModelAvailability ChatServerBackend::availability() {
    ModelAvailability result;
    if (base_.empty()) {
        result.reason = UnusableReason::NotEnabled;
        result.reasonText = std::string("no local model server is set; put its address, such as "
                                        "http://127.0.0.1:8080, in ") +
                            kServerVariable;
        return result;
    }
    if (!http::isLoopbackUrl(base_)) {
        // The address itself is not repeated: it may carry a password.
        result.reason = UnusableReason::Other;
        result.reasonText = std::string(kServerVariable) +
                            " must name a server on this machine (127.0.0.1, ::1 or localhost)";
        return result;
    }

    http::Response models = call("GET", base_ + "/v1/models", "", kProbeTimeout);
    if (!models.ok) {
        result.reason = UnusableReason::ModelNotReady;
        result.reasonText =
            "the model server at " + base_ + " does not answer (" + models.error + ")";
        return result;
    }
    if (models.status == 503) {
        result.reason = UnusableReason::ModelNotReady;
        result.reasonText = "the model server at " + base_ + " is still loading its model";
        return result;
    }
    if (!models.isSuccess()) {
        result.reason = UnusableReason::Other;
        result.reasonText = "the model server at " + base_ + " answered HTTP " +
                            std::to_string(models.status) + " when asked for its models";
        return result;
    }

    json list = parseObject(models.body);
    json first;
    if (list.is_object() && list.contains("data") && list["data"].is_array() &&
        !list["data"].empty()) {
        first = list["data"][0];
    }
    modelId_ = stringMember(first, "id");

    std::optional<std::int64_t> context;
    http::Response props = call("GET", base_ + "/props", "", kProbeTimeout);
    if (props.isSuccess()) {
        json p = parseObject(props.body);
        if (p.is_object()) {
            context = positiveInteger(p.value("default_generation_settings", json()), "n_ctx");
            if (!context)
                context = positiveInteger(p, "n_ctx");
        }
    }
    if (!context)
        context = positiveInteger(first, "max_model_len");

    result.usable = true;
    result.contextSize = context.value_or(kAssumedContextSize);
    return result;
}

std::optional<std::int64_t> ChatServerBackend::tokenCount(const std::string &text) {
    if (base_.empty() || !http::isLoopbackUrl(base_))
        return std::nullopt;
    http::Response response =
        call("POST", base_ + "/tokenize", encode(json{{"content", text}}), kTokenizeTimeout);
    if (!response.isSuccess())
        return std::nullopt;
    json body = parseObject(response.body);
    if (!body.is_object() || !body.contains("tokens") || !body["tokens"].is_array()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(body["tokens"].size());
}

Generation ChatServerBackend::respond(const std::string &instructions, const std::string &prompt,
                                      std::optional<std::int64_t> maxTokens) {
    Generation result;
    if (base_.empty() || !http::isLoopbackUrl(base_)) {
        result.text = "no local model server is usable";
        return result;
    }
    json request = {
        {"messages", json::array({{{"role", "system"}, {"content", instructions}},
                                  {{"role", "user"}, {"content", prompt}}})},
        {"stream", false},
    };
    if (!modelId_.empty())
        request["model"] = modelId_;
    if (maxTokens)
        request["max_tokens"] = *maxTokens;

    http::Response response =
        call("POST", base_ + "/v1/chat/completions", encode(request), kAnswerTimeout);
    if (!response.ok) {
        result.text = "the model server did not answer (" + response.error + ")";
        return result;
    }
    json body = parseObject(response.body);

    if (!response.isSuccess()) {
        json error = body.is_object() ? body.value("error", json()) : json();
        std::string message =
            error.is_string() ? error.get<std::string>() : stringMember(error, "message");
        if (message.empty()) {
            message = "the model server answered HTTP " + std::to_string(response.status);
        }
        std::string type = stringMember(error, "type");
        std::string code = stringMember(error, "code");
        bool tooLong = type == "exceed_context_size_error" || code == "context_length_exceeded";
        result.kind = tooLong ? Generation::Kind::ContextExceeded : Generation::Kind::Failed;
        result.text = message;
        return result;
    }

    json choice;
    if (body.is_object() && body.contains("choices") && body["choices"].is_array() &&
        !body["choices"].empty()) {
        choice = body["choices"][0];
    }
    if (stringMember(choice, "finish_reason") == "content_filter") {
        result.text = "guardrail: the model server withheld the answer";
        return result;
    }
    json message = choice.is_object() ? choice.value("message", json()) : json();
    if (!message.is_object() || !message.contains("content") || !message["content"].is_string()) {
        result.text = "the model server sent no answer text";
        return result;
    }
    result.kind = Generation::Kind::Answer;
    result.text = message["content"].get<std::string>();
    return result;
}

} // namespace qmrfm

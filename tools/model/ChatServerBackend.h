#pragma once
// The model behind qmr-fm on Linux: a local model server on this machine that
// speaks the common chat-completions HTTP API ("/v1/models",
// "/v1/chat/completions"), found at the address in QMR_FM_SERVER, such as
// "http://127.0.0.1:8080". Only loopback addresses are used and redirects are
// never followed, so no prompt leaves the machine.
//
// Where the server offers them, "/props" gives the context window ("n_ctx")
// and "/tokenize" counts tokens; without them the window is taken as 4096
// tokens and the size check is left to the server.
#include "tools/model/ModelBackend.h"

#include <string>

namespace qmrfm {

inline constexpr const char *kServerVariable = "QMR_FM_SERVER";

class ChatServerBackend : public ModelBackend {
public:
    // `address` is the server's root URL; empty means no server is set.
    explicit ChatServerBackend(std::string address);
    // The server named by QMR_FM_SERVER.
    static ChatServerBackend fromEnvironment();

    ModelAvailability availability() override;
    std::optional<std::int64_t> tokenCount(const std::string &text) override;
    Generation respond(const std::string &instructions, const std::string &prompt,
                       std::optional<std::int64_t> maxTokens) override;

private:
    std::string base_;
    // The model the server lists first, named in each chat request for servers
    // that want one; empty when the server lists none.
    std::string modelId_;
};

} // namespace qmrfm

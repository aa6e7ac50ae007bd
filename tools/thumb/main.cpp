// qelthumb: PNG thumbnails for the request lines on standard input, one answer
// line each on standard output. Arguments are ignored.
#include "tools/thumb/DocumentThumbRenderer.h"
#include "tools/thumb/ThumbTool.h"

#include <csignal>

int main() {
    // A caller that stops reading must not kill the requests still being written.
    std::signal(SIGPIPE, SIG_IGN);
    DocumentThumbRenderer renderer;
    return ThumbTool(renderer).run(stdin, stdout);
}

// qelthumb: PNG thumbnails for the request lines on standard input, one answer
// line each on standard output. Arguments are ignored.
#include "tools/thumb/ThumbTool.h"
#include "tools/thumb/WorkerThumbRenderer.h"

#include <csignal>

int main() {
    // A caller that stops reading must not kill the requests still being written.
    std::signal(SIGPIPE, SIG_IGN);
    WorkerThumbRenderer renderer(WorkerThumbRenderer::besideThisProgram());
    return ThumbTool(renderer).run(stdin, stdout);
}

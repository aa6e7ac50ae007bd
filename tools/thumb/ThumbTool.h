#pragma once
// The qelthumb loop: reads request lines until the input ends, answers each with
// "<source>\tOK" or "<source>\tFAIL", waits for every request and returns 0.
//
// A destination that already exists (file or folder) is answered "OK" at once
// and left alone; the source is not looked at. Other requests are rendered on
// threads of their own, at most `limit` at a time: reading stops while that many
// are in flight. Answers come in completion order and each is flushed as it is
// written, so a caller reading line by line is never left waiting. A thumbnail
// is written to a temporary file in the destination folder and renamed into
// place, so "OK" never stands for a half-written file and "FAIL" leaves nothing.
#include "tools/thumb/ThumbRenderer.h"

#include <cstdio>

class ThumbTool {
public:
    static constexpr int kInFlight = 6;
    // Pixels per point: there is no screen to ask, so the high-density factor.
    static constexpr double kScale = 2;

    explicit ThumbTool(ThumbRenderer &renderer, int limit = kInFlight, double scale = kScale);

    // Blocks until `in` ends and every answer is written. Always returns 0:
    // failures are answered per request.
    int run(std::FILE *in, std::FILE *out);

private:
    ThumbRenderer &renderer_;
    int limit_;
    double scale_;
};

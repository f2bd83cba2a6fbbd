// The USB 1.1 still picture thread: the last live picture, kept and served.
#pragma once

#include "viewer/pipeline/still_grabber.h"

#include <cstdint>

namespace output {

// StillCapture, run on the calling thread (started by ChunkRenderer's stop
// hook at normal priority). Copies the width x height picture (bottom-up
// 24-bit rows), then Sets stillStarted once, after which pixels is not
// touched. While stillMode stays set it repaints the copy at the view's
// place (scaled into the view's size when "AlwaysFull" read 1024 x 768 for
// a smaller view, else one to one), serves saveRequest (savePicture) and
// printRequest (printPicture) with the six Cap, Save and Print buttons
// disabled meanwhile, and sends one status request about every 60 ms. A
// print asked for before the stop is dropped. Never a Quick Save. Shows
// nothing of its own.
void StillCapture(const pipeline::StillContext &context, const uint8_t *pixels, int width,
                  int height, uint8_t resolutionKind, platform::AutoResetEvent &stillStarted);

} // namespace output

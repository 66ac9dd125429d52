// The host's loop: requests are read and answered one after the other, in order, until
// the browser closes the stream (the page is gone) or stops reading answers.
#pragma once

#include "bridge/dispatch.h"
#include "bridge/framing.h"

// Serves until the input ends; returns the number of requests answered.
int bridge_serve(const ByteSource& requests, const ByteSink& answers,
                 const BridgeSettings& settings);

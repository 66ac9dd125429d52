/*
 * Pairs each frame with one answer frame. An oversized body gets a refusal that has no id, while a
 * stream ending mid-frame or a failing write stops the loop.
 */
#include "bridge/serve.h"

#include <string>

int bridge_serve(const ByteSource& requests, const ByteSink& answers,
                 const BridgeSettings& settings) {
    int answered = 0;
    std::string message;
    for (;;) {
        const FrameRead read = frame_read(requests, &message);
        if (read == FrameRead::ended) break;
        const std::string answer = read == FrameRead::too_long
                                       ? bridge_refusal(BridgeError::too_long)
                                       : bridge_answer(message, settings);
        if (!frame_write(answers, answer)) break;
        ++answered;
    }
    return answered;
}

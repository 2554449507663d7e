// Sends a response on a connection, framed as the controls ask.
#pragma once

#include "Controls.h"
#include "HttpResponse.h"
#include "StopFlag.h"
#include "Stream.h"

namespace AssistantServer {

// What the connection does after a response.
enum class AfterResponse {
  KeepOpen,  // ready for the next request
  Close,     // end the stream orderly and close
  Drop,      // close at once, without an orderly end
};

AfterResponse WriteResponse(Stream& stream, const HttpRequest& request, HttpResponse& response,
                            const Controls& controls, StopFlag& stop);

}  // namespace AssistantServer

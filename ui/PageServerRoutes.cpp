#include "ui/PageServerRoutes.h"

#include <json/json.h>

#include "common/Deployment.h"

namespace Kavrel::UI {

void AddPageServerRoutes(ScriptBridgeServer::Handlers& handlers) {
  // Only what the page needs: the key. The server's address stays with the relay.
  handlers.serverSettings = [] {
    Json::Value settings(Json::objectValue);
    settings["token_key"] = Deployment().tokenKey;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, settings);
  };
  handlers.serverRelay = [](const Network::RelayRequest& request) {
    return Network::RelayServerRequest(Deployment().serverBase, request);
  };
  handlers.serverPicture = [](std::string_view url) {
    return Network::RelayServerPicture(Deployment().serverBase, url);
  };
}

}  // namespace Kavrel::UI

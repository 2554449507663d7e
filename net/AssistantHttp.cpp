#include "net/AssistantHttp.h"

#include <curl/curl.h>

#include "common/Deployment.h"

namespace Kavrel::Network {

AssistantHttp::AssistantHttp() : CWinHttpAgent(u"Mozilla/5.0") {
  curl_global_init(CURL_GLOBAL_ALL);
  // The deployment's authorities are trusted from the first request on.
  Deployment();
}

AssistantHttp::~AssistantHttp() { curl_global_cleanup(); }

}  // namespace Kavrel::Network

Kavrel::Network::AssistantHttp g_assistantHttp;
